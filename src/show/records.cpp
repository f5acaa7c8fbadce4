/*
 * Turns a file of fixed-size records into decoded field structs. OpenRecordFile comes first and
 * sets the record size and count that the later arithmetic rests on. NextRecord then hands out
 * views into one block buffer, which ReadBlock refills when it is used up, and DecodeGroup or
 * DecodeArea copies the fields out of such a view. Trouble is handed back beside the result, so
 * records read before an error still reach the caller.
 */
#include "show/records.hpp"

#include <algorithm>

#include "host/console_output.hpp"
#include "host/dos_errors.hpp"
#include "show/show.hpp"

namespace tarno::show {

namespace {

// Records read at a time: the files are read in blocks, never whole.
constexpr std::size_t RecordsPerBlock = 256;

// Reads a record's fields one at a time.
struct FieldTaker {
    std::span<const Byte> record;

    std::uint8_t Byte8(std::size_t offset) const { return record[offset]; }
    std::uint16_t Word(std::size_t offset) const { return GetLe16(record, offset); }
    // Reinterprets the same 16 bits as two's complement: the word 0xFFFF gives -1.
    std::int16_t SignedWord(std::size_t offset) const { return static_cast<std::int16_t>(Word(offset)); }
    std::uint32_t Long(std::size_t offset) const { return GetLe32(record, offset); }
    // A fixed-width text: its bytes up to the first NUL, never past the
    // field's end.
    std::string Text(std::size_t offset, std::size_t size) const {
        return std::string(FieldText(record.subspan(offset, size)));
    }
    Access AccessAt(std::size_t levelOffset, std::size_t flagsOffset) const {
        Access access;
        access.level = Word(levelOffset);
        access.flags = Long(flagsOffset);
        return access;
    }
};

bool IsEmpty(std::span<const Byte> record) {
    return std::all_of(record.begin(), record.end(), [](Byte b) { return b == 0; });
}

// The record's position and whether it is empty; and the copy of it that
// holds only the bytes no field shows: the unused rows of its layout, and
// the bytes after a text's NUL.
template <typename Fields, std::size_t Rows>
FieldTaker StartDecoding(Fields& fields, const Record& record, const std::array<FieldRow, Rows>& layout) {
    fields.number = record.index + 1;
    fields.empty = IsEmpty(record.bytes);
    // The copy has no bounds check of its own: the record must be of the kind being decoded, so
    // that its length equals that of otherBytes.
    std::copy(record.bytes.begin(), record.bytes.end(), fields.otherBytes.begin());
    for (const FieldRow& row : layout) {
        std::size_t shown = row.size;
        if (row.kind == FieldKind::Unused) shown = 0;
        if (row.kind == FieldKind::Text) {
            // The NUL counts as shown, hence the + 1; a text that fills its field has no NUL, and
            // the minimum keeps the count inside the row. In a row of 10 bytes holding "ABC", 4
            // bytes are zeroed and the 6 after them stay.
            shown = std::min(row.size, FieldText(record.bytes.subspan(row.offset, row.size)).size() + 1);
        }
        std::fill_n(fields.otherBytes.begin() + static_cast<std::ptrdiff_t>(row.offset), shown, Byte{0});
    }
    return FieldTaker{record.bytes};
}

}  // namespace

OpenedFile OpenRecordFile(const std::string& dir, const std::string& name, RecordKind kind) {
    OpenedFile opened;
    RecordFile file;
    file.name = host::Utf8FromHostText(name);
    file.recordSize = kind == RecordKind::Group ? GroupRecordLayout::RecordSize : AreaRecordLayout::RecordSize;
    // The lookup and the opening take the names as given; the UTF-8 forms are for messages only.
    const auto path = host::FindExisting(dir, name);
    if (!path) {
        opened.trouble = Trouble{
            FileMissing, file.name + " not found in " +
                             (dir.empty() ? "the current directory" : host::Utf8FromHostText(host::HostPath(dir, "")))};
        return opened;
    }
    file.shownPath = host::Utf8FromHostText(*path);
    auto handle = host::OpenForReading(dir, name);
    if (!handle) {
        opened.trouble =
            Trouble{FileMissing, "Unable to open " + file.shownPath + ": it is a directory, or it may not be read"};
        return opened;
    }
    file.file = std::move(*handle);
    try {
        file.size = host::FileSize(file.file);
    } catch (const host::IoError& failure) {
        opened.trouble = Trouble{
            ReadFailed, "Error reading " + file.shownPath + " (DOS error " + std::to_string(failure.dosCode) + ")"};
        return opened;
    }
    // Integer division drops a partial record at the end: an area file of 650 bytes, at 300 each,
    // has 2 records and 50 bytes over. That sets the trouble but does not return, so the caller
    // gets the file and the message together.
    file.records = file.size / file.recordSize;
    if (const std::uint64_t over = file.size % file.recordSize; over != 0) {
        opened.trouble =
            Trouble{FileDamaged, file.name + " is damaged: its " + std::to_string(file.size) + " bytes are " +
                                     Counted(file.records, "whole record", "whole records") + " of " +
                                     std::to_string(file.recordSize) + " bytes and " + Counted(over, "byte", "bytes") +
                                     " more; the whole records follow"};
    }
    opened.file = std::move(file);
    return opened;
}

namespace {

// Reads the next block of records; false at the end of the whole records,
// and once the records before a read error are all handed out (then with the
// error in `trouble`).
bool ReadBlock(RecordFile& file, std::optional<Trouble>& trouble) {
    // An error kept from the previous block is due now, since NextRecord comes here only when that
    // block is used up. Setting `failed` makes later calls return false at once, without telling
    // the error again.
    if (file.readError) {
        trouble = std::move(file.readError);
        file.readError.reset();
        file.failed = true;
    }
    if (file.failed || file.read == file.records) return false;
    // The last block is cut to what is left, so 600 records are read as 256, 256 and 88. Bytes of
    // a partial record at the end are never asked for.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(RecordsPerBlock, file.records - file.read));
    file.block.resize(wanted * file.recordSize);
    std::size_t got = 0;
    int dosCode = 0;
    try {
        got = host::ReadUpTo(file.file, file.block);
        // The size promised these bytes, so a short read counts as an error even though the host
        // threw none.
        if (got < file.block.size()) dosCode = host::DiskReadError;
    } catch (const host::IoError& failure) {
        dosCode = failure.dosCode;
    }
    // When the read threw, `got` is still 0 and the block counts as empty. After a short read, a
    // record that arrived only in part is dropped by the division.
    file.blockRecords = got / file.recordSize;
    file.nextInBlock = 0;
    if (dosCode != 0) {
        // The whole records that did arrive are handed out first; the error
        // is told after them, with their count.
        file.readError = Trouble{ReadFailed, "Error reading " + file.shownPath + " after " +
                                                 Counted(file.read + file.blockRecords, "record", "records") +
                                                 " (DOS error " + std::to_string(dosCode) + ")"};
        // With nothing to hand out first, the error is told at once. The call goes one level deep:
        // it finds readError set, moves it to `trouble` and returns false.
        if (file.blockRecords == 0) return ReadBlock(file, trouble);
    }
    return true;
}

}  // namespace

std::optional<Record> NextRecord(RecordFile& file, std::optional<Trouble>& trouble) {
    // Both counters start at 0, so the first call reads a block. A file with no whole records ends
    // here without trouble.
    if (file.nextInBlock == file.blockRecords && !ReadBlock(file, trouble)) return std::nullopt;
    // The bytes are a view into file.block, which the next block read overwrites; decode the
    // record, or copy it, before asking for another.
    const Record record{file.read,
                        std::span<const Byte>(file.block).subspan(file.nextInBlock * file.recordSize, file.recordSize)};
    ++file.nextInBlock;
    ++file.read;
    return record;
}

std::string FileLine(const RecordFile& file) {
    return file.name + ": " + file.shownPath + ", " + Counted(file.records, "record", "records");
}

GroupFields DecodeGroup(const Record& record) {
    using namespace GroupRecordLayout;
    GroupFields group;
    const FieldTaker take = StartDecoding(group, record, GroupRecordLayout::Fields);
    group.name = take.Text(Name, NameSize);
    group.access = take.AccessAt(Level, Flags);
    return group;
}

AreaFields DecodeArea(const Record& record) {
    using namespace AreaRecordLayout;
    AreaFields area;
    const FieldTaker take = StartDecoding(area, record, AreaRecordLayout::Fields);
    area.storedNumber = take.SignedWord(AreaNumber);
    area.name = take.Text(Name, NameSize);
    area.mode = take.Byte8(GroupMode);
    area.type = take.Byte8(AreaType);
    area.baseKind = take.Byte8(BaseKind);
    area.path = take.Text(Path, PathSize);
    // The order of the three pairs is fixed by AreaFields::access: read, write, sysop.
    area.access = {take.AccessAt(Level1, Flags1), take.AccessAt(Level2, Flags2), take.AccessAt(Level3, Flags3)};
    area.origin = take.Text(Origin, OriginSize);
    area.address = take.Word(AddressNumber);
    area.carried = {take.SignedWord(CarriedWord3), take.SignedWord(CarriedWord2), take.SignedWord(CarriedWord1)};
    area.groupText = take.Text(GroupText, GroupTextSize);
    area.tag = take.Text(Tag, TagSize);
    area.shortTag = take.Text(ShortTag, ShortTagSize);
    area.group = take.Byte8(Groups);
    return area;
}

void NoteGroupName(GroupNames& names, const GroupFields& group) {
    // A placeholder takes index 0 so that group 1 lands at index 1. The number is not used as an
    // index: groups must be noted in file order from 1, empty ones too, or later names shift to
    // wrong numbers.
    if (names.names.empty()) names.names.emplace_back();
    if (group.number <= NameableGroups) names.names.push_back(group.name);
}

}  // namespace tarno::show
