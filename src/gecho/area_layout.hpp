// AREAFILE.GE and its index AREAFILE.GEX (integers little-endian).
//
// AREAFILE.GE header, the first 6 bytes:
//   offset  size  field
//   0       2     header size, unsigned; at least 6
//   2       2     record size, unsigned; at least 244
//   4       2     not interpreted
//
// AREAFILE.GEX: 10-byte entries; bytes 6..9 hold the unsigned 32-bit byte
// position of the area's record in AREAFILE.GE. A trailing partial entry is
// ignored.
//
// An area record; only its first 244 bytes are read:
//   offset  size  field
//   0       51    tag, NUL-ended
//   51      61    comment, NUL-ended
//   112     51    path, NUL-ended
//   163     61    origin text
//   224     2     board number, unsigned
//   226     1     group letter, "A".."Z"
//   227     2     options; bit 2 (value 4) set: the area is not carried over
//   229     1     origin index
//   230     1     address index
//   231     4     not interpreted
//   235     2     carried word 1
//   237     2     carried word 2
//   239     2     carried word 3
//   241     1     area type
//   242     1     base kind
//   243     1     not interpreted
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarno::AreaLayout {

constexpr std::size_t HeaderSize = 0;
constexpr std::size_t RecordSize = 2;
constexpr std::size_t HeaderBytes = 6;
constexpr std::uint16_t MinimumHeaderSize = 6;
constexpr std::uint16_t MinimumRecordSize = 244;

constexpr std::size_t IndexEntrySize = 10;
constexpr std::size_t IndexOffset = 6;
constexpr std::size_t MaxIndexEntries = 6500;

constexpr std::size_t Tag = 0;
constexpr std::size_t Comment = 51;
constexpr std::size_t Path = 112;
constexpr std::size_t PathSize = 51;
constexpr std::size_t Origin = 163;
constexpr std::size_t Board = 224;
constexpr std::size_t GroupLetter = 226;
constexpr std::size_t Options = 227;
constexpr std::uint16_t OptionNotCarried = 0x0004;
constexpr std::size_t OriginIndex = 229;
constexpr std::size_t AkaIndex = 230;
constexpr std::size_t Carry1 = 235;
constexpr std::size_t Carry2 = 237;
constexpr std::size_t Carry3 = 239;
constexpr std::size_t AreaType = 241;
constexpr std::size_t BaseKind = 242;
constexpr std::size_t RecordBytes = 244;

// Areas numbered up to this board have no path of their own in ProBoard.
constexpr std::uint16_t LastBoardWithoutPath = 200;

}  // namespace tarno::AreaLayout
