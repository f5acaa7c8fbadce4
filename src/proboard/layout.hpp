// ProBoard's message group and message area records (integers little-endian).
// tarno writes them and tarno-show reads them through these constants.
//
// Each record is also listed field by field (`Fields`), one row per field
// from offset 0 to the record's end, the unused space included: tarno-show
// tells the bytes no field shows from it, and --keep-edits merges a record
// row by row.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "host/bytes.hpp"

namespace tarno {

// How a field is read, compared and worded.
enum class FieldKind {
    Number,        // unsigned, little-endian (1, 2 or 4 bytes)
    SignedNumber,  // a signed word
    Flags,         // access flags, 4 bytes
    Text,          // code page 437 up to the first NUL, never past the field
    Unused,        // bytes tarno writes as zero and never reads
};

struct FieldRow {
    std::string_view words;  // as a sysop reads it: "write level"
    std::size_t offset;
    std::size_t size;
    FieldKind kind;
};

// Whether the rows follow one another from offset 0 to `recordSize`, with
// neither a gap nor an overlap.
template <std::size_t Count>
constexpr bool CoversRecord(const std::array<FieldRow, Count>& rows, std::size_t recordSize) {
    std::size_t next = 0;
    for (const FieldRow& row : rows) {
        if (row.offset != next || row.size == 0) return false;
        next += row.size;
    }
    return next == recordSize;
}

}  // namespace tarno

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

constexpr std::size_t UnusedAtEnd = 86;

inline constexpr std::array<FieldRow, 4> Fields{{
    {"name", Name, NameSize, FieldKind::Text},
    {"level", Level, 2, FieldKind::Number},
    {"flags", Flags, 4, FieldKind::Flags},
    {"bytes 86..99", UnusedAtEnd, RecordSize - UnusedAtEnd, FieldKind::Unused},
}};
static_assert(CoversRecord(Fields, RecordSize));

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

// The unused space: what ProBoard's own set-up keeps there is not tarno's.
constexpr std::size_t UnusedAfterPath = 87;
constexpr std::size_t UnusedAfterPathSize = 30;
constexpr std::size_t UnusedAfterGroupText = 241;
constexpr std::size_t UnusedAfterGroupTextSize = 2;
constexpr std::size_t OtherGroups = 278;  // bytes 278..280 of the groups field
constexpr std::size_t OtherGroupsSize = 3;
constexpr std::size_t UnusedAtEnd = 281;
constexpr std::size_t UnusedAtEndSize = 19;

// The record field by field, in record order. Levels and flags are fields of
// their own, and so is each carried word.
inline constexpr std::array<FieldRow, 25> Fields{{
    {"area number field", AreaNumber, 2, FieldKind::SignedNumber},
    {"name", Name, NameSize, FieldKind::Text},
    {"mode", GroupMode, 1, FieldKind::Number},
    {"type", AreaType, 1, FieldKind::Number},
    {"base kind", BaseKind, 1, FieldKind::Number},
    {"path", Path, PathSize, FieldKind::Text},
    {"bytes 87..116", UnusedAfterPath, UnusedAfterPathSize, FieldKind::Unused},
    {"read level", Level1, 2, FieldKind::Number},
    {"read flags", Flags1, 4, FieldKind::Flags},
    {"write level", Level2, 2, FieldKind::Number},
    {"write flags", Flags2, 4, FieldKind::Flags},
    {"sysop level", Level3, 2, FieldKind::Number},
    {"sysop flags", Flags3, 4, FieldKind::Flags},
    {"origin", Origin, OriginSize, FieldKind::Text},
    {"address number", AddressNumber, 2, FieldKind::Number},
    {"carried word 3", CarriedWord3, 2, FieldKind::SignedNumber},
    {"carried word 2", CarriedWord2, 2, FieldKind::SignedNumber},
    {"carried word 1", CarriedWord1, 2, FieldKind::SignedNumber},
    {"group text", GroupText, GroupTextSize, FieldKind::Text},
    {"bytes 241..242", UnusedAfterGroupText, UnusedAfterGroupTextSize, FieldKind::Unused},
    {"tag", Tag, TagSize, FieldKind::Text},
    {"short tag", ShortTag, ShortTagSize, FieldKind::Text},
    {"group", Groups, 1, FieldKind::Number},
    {"bytes 278..280", OtherGroups, OtherGroupsSize, FieldKind::Unused},
    {"bytes 281..299", UnusedAtEnd, UnusedAtEndSize, FieldKind::Unused},
}};
static_assert(CoversRecord(Fields, RecordSize));

// The file always holds at least this many records after a run.
constexpr std::size_t MinimumRecords = 200;

// Record `index` of an area file's bytes; none past its whole records.
inline std::span<const Byte> RecordOf(std::span<const Byte> file, std::size_t index) {
    if (file.size() / RecordSize <= index) return {};
    return file.subspan(index * RecordSize, RecordSize);
}

// A record's echo tag, code page 437 up to its NUL.
inline std::string_view TagOf(std::span<const Byte> record) { return FieldText(record.subspan(Tag, TagSize)); }

}  // namespace tarno::AreaRecordLayout
