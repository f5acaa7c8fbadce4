// Reading MGROUPS.PB and MSGAREAS.PB for tarno-show: a file of fixed-size
// records is opened, its size checked, and its whole records handed out one
// at a time (read in blocks, never whole). Each record is decoded into its
// fields here, through proboard/layout.hpp, and only here: the text view, the
// JSON document and the comparison all present these decoded fields, so they
// can't disagree about what a record holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/bytes.hpp"
#include "host/files.hpp"
#include "host/text.hpp"
#include "proboard/layout.hpp"

namespace tarno::show {

// Trouble with a file: the message the sysop sees (UTF-8: it names files as
// the host spells them) and the exit code of the text view it calls for
// (show.hpp: FileMissing, FileDamaged or ReadFailed).
struct Trouble {
    int code = 0;
    std::string message;
};

enum class RecordKind { Group, Area };

// One file of fixed-size records, open for reading.
struct RecordFile {
    // For the messages, in UTF-8: the file name as the sysop gave it
    // ("MSGAREAS.PB", "msgareas.bak"), and the file found, as the host
    // spells it.
    std::string name;
    std::string shownPath;
    std::size_t recordSize = 0;
    host::File file;
    std::uint64_t size = 0;
    std::uint64_t records = 0;  // the whole records its size holds
    std::uint64_t read = 0;     // records handed out so far
    std::vector<Byte> block;    // records read ahead
    std::size_t blockRecords = 0;
    std::size_t nextInBlock = 0;
    std::optional<Trouble> readError;  // to be told once the records before it are handed out
    bool failed = false;               // a read error ended the reading
};

struct OpenedFile {
    std::optional<RecordFile> file;  // empty: not found, not openable, or its size unknown
    std::optional<Trouble> trouble;  // also set for an opened file that is damaged (a partial record)
};

// Opens `name` in the DOS directory `dir` (found without regard to letter
// case, as tarno finds its files).
OpenedFile OpenRecordFile(const std::string& dir, const std::string& name, RecordKind kind);

// One whole record as read, and its position from 0.
struct Record {
    std::uint64_t index = 0;
    std::span<const Byte> bytes;
};

// The next whole record, or none at the end of the whole records or after a
// read error (then `trouble` tells how many records were read). A file that
// yields fewer bytes than its size said is a read error.
std::optional<Record> NextRecord(RecordFile& file, std::optional<Trouble>& trouble);

using host::Counted;

// The line that introduces a file: "MSGAREAS.PB: <path>, 200 records"
// (UTF-8, the path as the host spells it).
std::string FileLine(const RecordFile& file);

struct Access {
    std::uint16_t level = 0;
    std::uint32_t flags = 0;
    bool operator==(const Access&) const = default;
};

// The fields of one MGROUPS.PB record. Texts are code page 437 bytes up to
// their first NUL, never past their field.
struct GroupFields {
    std::uint64_t number = 0;  // the record's position, from 1: the group number
    bool empty = false;        // all 100 bytes zero
    std::string name;
    Access access;
    // The record with every byte a field above takes zeroed: what is left
    // is unused space and bytes after a text's NUL.
    std::array<Byte, GroupRecordLayout::RecordSize> otherBytes{};
};

// The fields of one MSGAREAS.PB record.
struct AreaFields {
    std::uint64_t number = 0;  // the record's position, from 1: the area number
    bool empty = false;        // all 300 bytes zero
    std::int16_t storedNumber = 0;  // the record's own area number field
    std::string name;
    std::uint8_t mode = 0;
    std::uint8_t type = 0;
    std::uint8_t baseKind = 0;
    std::string path;
    std::array<Access, 3> access{};  // read, write, sysop
    std::string origin;
    std::uint16_t address = 0;
    std::array<std::int16_t, 3> carried{};  // carried words 3, 2, 1, in record order
    std::string groupText;
    std::string tag;
    std::string shortTag;
    std::uint8_t group = 0;
    std::array<Byte, AreaRecordLayout::RecordSize> otherBytes{};
};

GroupFields DecodeGroup(const Record& record);
AreaFields DecodeArea(const Record& record);

// Whether an area record's own area number field says another number than
// its position.
inline bool NumberFieldDiffers(const AreaFields& area) {
    return area.storedNumber < 0 || static_cast<std::uint64_t>(area.storedNumber) != area.number;
}

// Areas name their group in one byte: groups 1..255 can be named.
constexpr std::uint64_t NameableGroups = 255;

// Group names by number, from MGROUPS.PB, for showing an area's group.
struct GroupNames {
    bool known = false;              // false: only an area file was named
    std::vector<std::string> names;  // index 0 unused
};
void NoteGroupName(GroupNames& names, const GroupFields& group);

}  // namespace tarno::show
