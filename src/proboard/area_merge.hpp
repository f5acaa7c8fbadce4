// --keep-edits: a record of MSGAREAS.PB merged field by field from three
// records of one position:
//   base   what tarno wrote there last time (MSGAREAS.TNB)
//   file   what MSGAREAS.PB holds there now (the sysop may have changed it in
//          ProBoard's set-up)
//   fresh  what tarno writes there now, from GEcho and TARNO.CTL
// Each field (a row of AreaRecordLayout::Fields, the unused ones included)
// takes the fresh value where the file still holds the base's, the file's
// where only the sysop changed it, and the file's too where both changed it
// (a conflict, which the run tells). A text is one field, compared up to its
// NUL; the field's bytes are taken whole from the side whose value it keeps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/bytes.hpp"
#include "proboard/layout.hpp"

namespace tarno {

using AreaRecord = std::array<Byte, AreaRecordLayout::RecordSize>;

enum class FieldMerge : std::uint8_t {
    Fresh,       // the file held the base's value, or the sysop's equals the fresh one
    SysopsKept,  // only the sysop changed it
    Conflict,    // both changed it: the sysop's is kept
};

struct MergedRecord {
    AreaRecord record{};
    std::array<FieldMerge, AreaRecordLayout::Fields.size()> fields{};
};

// Whether a record is all zero: ProBoard shows no area there.
bool IsEmptyRecord(std::span<const Byte> record);

// Whether the file's record at a position can be merged: the base there is
// the same area as the fresh record (its echo tag and its area number), and
// the file holds a record there (not an empty one, which ProBoard shows as no
// area: the fresh record is written whole, as without a base).
bool MergesAtPosition(std::span<const Byte> base, std::span<const Byte> file, std::span<const Byte> fresh);

// The three records are whole records of AreaRecordLayout::RecordSize.
MergedRecord MergeAreaRecord(std::span<const Byte> base, std::span<const Byte> file, std::span<const Byte> fresh);

// A field's value in a sysop's words, in code page 437: a text ("(none)" when
// empty), a number, flag letters ("-" for none), or unused bytes in hex up
// to the last one that is not zero ("00" when all are).
std::string FieldValueWords(const FieldRow& row, std::span<const Byte> record);

// What a merge kept of the sysop's, for the dry run's listing and counts.
struct KeptField {
    std::size_t row = 0;  // into AreaRecordLayout::Fields
    std::string sysops;   // the value kept, in code page 437
    std::string tarnos;   // the fresh value, not written
};
struct KeptArea {
    std::size_t number = 0;  // the area (its position from 1)
    std::string tag;         // code page 437
    std::vector<KeptField> kept;
};
struct KeptEdits {
    std::vector<KeptArea> areas;  // areas with a kept edit, in record order
    std::size_t edits = 0;        // fields kept as only the sysop changed them
    std::size_t conflicts = 0;    // fields both changed
};

}  // namespace tarno
