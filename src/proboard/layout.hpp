// ProBoard's message group and message area records (integers little-endian).
// tarno writes them and tarno-show reads them through these constants.
#pragma once

#include <cstddef>

namespace tarno::GroupRecordLayout {

// MGROUPS.PB: 100-byte records, record k (from 1) is message group k.
//   offset  size  field
//   0       80    name, NUL-ended
//   80      2     access level, unsigned
//   82      4     access flags (A = bit 31 ... Z = bit 6, 1 = bit 5 ... 6 = bit 0)
//   86      14    unused, zero
constexpr std::size_t Name = 0;
constexpr std::size_t NameSize = 80;
constexpr std::size_t Level = 80;
constexpr std::size_t Flags = 82;
constexpr std::size_t RecordSize = 100;
static_assert(Name + NameSize == Level);

}  // namespace tarno::GroupRecordLayout

namespace tarno::AreaRecordLayout {

// MSGAREAS.PB: 300-byte records, record k (from 0) is message area k + 1.
//   offset  size  field
//   0       2     area number, signed
//   2       31    name, NUL-ended
//   33      1     group mode (0..3)
//   34      1     area type
//   35      1     base kind
//   36      51    path, NUL-ended
//   87      30    unused
//   117     2     read level, unsigned       119  4  read flags
//   123     2     write level                125  4  write flags
//   129     2     sysop level                131  4  sysop flags
//   135     62    origin, NUL-ended
//   197     2     address number, unsigned (index into AKA.PRO; 255: none)
//   199     2     carried word 3, signed
//   201     2     carried word 2, signed
//   203     2     carried word 1, signed
//   205     36    group text, NUL-ended
//   241     2     unused
//   243     21    echo tag, NUL-ended
//   264     13    short tag, NUL-ended
//   277     4     groups: byte 277 the message group number, 278..280 zero
//   281     19    unused
constexpr std::size_t AreaNumber = 0;
constexpr std::size_t Name = 2;
constexpr std::size_t NameLength = 30;  // characters before the NUL
constexpr std::size_t GroupMode = 33;
constexpr std::size_t AreaType = 34;
constexpr std::size_t BaseKind = 35;
constexpr std::size_t Path = 36;
constexpr std::size_t PathLength = 50;
constexpr std::size_t Level1 = 117;
constexpr std::size_t Flags1 = 119;
constexpr std::size_t Level2 = 123;
constexpr std::size_t Flags2 = 125;
constexpr std::size_t Level3 = 129;
constexpr std::size_t Flags3 = 131;
constexpr std::size_t Origin = 135;
constexpr std::size_t OriginLength = 61;
constexpr std::size_t AddressNumber = 197;
constexpr std::size_t CarriedWord3 = 199;
constexpr std::size_t CarriedWord2 = 201;
constexpr std::size_t CarriedWord1 = 203;
constexpr std::size_t GroupText = 205;
constexpr std::size_t GroupTextLength = 35;
constexpr std::size_t Tag = 243;
constexpr std::size_t TagLength = 20;
constexpr std::size_t ShortTag = 264;
constexpr std::size_t ShortTagLength = 12;
constexpr std::size_t Groups = 277;
constexpr std::size_t RecordSize = 300;

// The widths of the text fields: the characters tarno writes, and the NUL.
constexpr std::size_t NameSize = NameLength + 1;
constexpr std::size_t PathSize = PathLength + 1;
constexpr std::size_t OriginSize = OriginLength + 1;
constexpr std::size_t GroupTextSize = GroupTextLength + 1;
constexpr std::size_t TagSize = TagLength + 1;
constexpr std::size_t ShortTagSize = ShortTagLength + 1;
static_assert(Name + NameSize == GroupMode && Path + PathSize + 30 == Level1);
static_assert(Origin + OriginSize == AddressNumber && GroupText + GroupTextSize + 2 == Tag);
static_assert(Tag + TagSize == ShortTag && ShortTag + ShortTagSize == Groups);

// The file always holds at least this many records after a run.
constexpr std::size_t MinimumRecords = 200;

}  // namespace tarno::AreaRecordLayout
