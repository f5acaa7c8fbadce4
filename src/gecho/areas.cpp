// ReadAreas: AREAFILE.GE through its index AREAFILE.GEX. Every area that is
// carried over becomes an AreaNode at the head of its group's list, so a list
// holds its areas in the reverse of index order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "gecho/area_layout.hpp"
#include "host/code_page_437.hpp"
#include "host/files.hpp"
#include "host/memory.hpp"
#include "host/text.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/exclusions.hpp"
#include "run/folders.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

// Area records are read through a window of the file, so that areas lying
// near each other cost one read between them.
struct RecordWindow {
    host::File& file;
    std::vector<Byte> bytes = std::vector<Byte>(std::size_t{64} * 1024);
    std::uint64_t start = 0;
    std::size_t filled = 0;
    bool valid = false;

    // The window holds the requested bytes, or reaches the end of the file
    // before them (a window shorter than its buffer ends where the file does).
    bool Covers(std::uint64_t offset, std::size_t size) const {
        return valid && offset >= start && (offset + size <= start + filled || filled < bytes.size());
    }

    // Up to record.size() bytes at `offset`; returns how many the file has.
    std::size_t Read(std::uint64_t offset, std::span<Byte> record) {
        if (!Covers(offset, record.size())) {
            start = offset;
            filled = host::ReadAt(file, offset, bytes);
            valid = true;
        }
        if (offset >= start + filled) return 0;
        const std::size_t taken = std::min(static_cast<std::size_t>(start + filled - offset), record.size());
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset - start), taken, record.begin());
        return taken;
    }
};

// (Left as allocated: each is read into, and bytes past `length` are not
// used, so that the copies of thousands of records are not zeroed first.)
struct AreaRecordCopy {
    std::array<Byte, AreaLayout::RecordBytes> bytes;
    std::size_t length;  // fewer than 244: the file ended before the record did
};

using AreaRecordCopies = std::vector<AreaRecordCopy, host::LeftAsAllocated<AreaRecordCopy>>;

// The records of all index entries, in index order. They are read in the
// order of their positions in the file, so that a whole set of areas costs a
// few large reads whatever order the index lists them in.
AreaRecordCopies ReadRecords(host::File& areaFile, std::span<const Byte> index, std::size_t entries) {
    using namespace AreaLayout;
    // Each entry as one number, its offset above its place in the index, so
    // that sorting compares one word (entries at one offset in index order).
    std::vector<std::uint64_t> byPosition(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        byPosition[i] = (std::uint64_t{GetLe32(index, i * IndexEntrySize + IndexOffset)} << 32) | i;
    }
    std::sort(byPosition.begin(), byPosition.end());

    AreaRecordCopies records(entries);
    RecordWindow window{areaFile};
    for (const std::uint64_t entryAt : byPosition) {
        const auto entry = static_cast<std::size_t>(entryAt & UINT32_MAX);
        records[entry].length = window.Read(entryAt >> 32, records[entry].bytes);
    }
    return records;
}

void FillNode(AreaNode& node, std::span<const Byte> record) {
    using namespace AreaLayout;
    node.BaseKind = record[BaseKind];
    node.Board = GetLe16(record, Board);
    node.AkaIndex = record[AkaIndex];
    node.AreaType = record[AreaType];
    node.OriginIndex = record[OriginIndex];
    node.Carry1 = GetLe16(record, Carry1);
    node.Carry2 = GetLe16(record, Carry2);
    node.Carry3 = GetLe16(record, Carry3);
    std::copy_n(record.begin() + Tag, TagFieldSize, node.Tag.begin());
    std::copy_n(record.begin() + Comment, CommentFieldSize, node.Comment.begin());
    std::copy_n(record.begin() + Origin, OriginFieldSize, node.Origin.begin());
    if (node.Board > LastBoardWithoutPath) {
        // A path without a NUL ends with its field.
        const std::string_view path = FieldText(record.subspan(Path, PathSize));
        if (!path.empty()) {
            host::AccountHeap(path.size());
            node.Path = std::string(path);
        }
    }
}

// Areas of a group that TARNO.CTL does not define get group 0, levels 0
// and no flags: on the board every caller may read and write them and act
// as their sysop. `areaCounts`: each group's count of areas (counted as they
// are read, where following a group's list meets each area cold).
void WarnOfUndefinedGroups(const std::array<std::size_t, GroupCount>& areaCounts) {
    for (std::size_t index = 0; index < GroupCount; ++index) {
        const GroupEntry& group = State.GroupTable[index];
        if (group.Number != 0 || group.FirstArea == nullptr) continue;
        const std::size_t areas = areaCounts[index];
        Warn("group " + std::string(1, static_cast<char>('A' + index)) + " has no line in TARNO.CTL: its " +
             host::Counted(areas, "area gets", "areas get") + " level 0 and no flags, open to every caller");
    }
}

}  // namespace

void ReadAreas() {
    using namespace AreaLayout;
    Say("Reading AREAFILE.GE");
    auto areaFile = host::OpenForReading(GeDir, "AREAFILE.GE");
    if (!areaFile)
        FailUnableToOpen("Unable to open AREAFILE.GE", "AREAFILE.GE", GeDir, "GE", areaFile.failure.Described());
    std::array<Byte, HeaderBytes> header{};
    if (host::ReadUpTo(*areaFile, header) < HeaderBytes) Fail("Error reading AREAFILE header", FatalError);
    if (GetLe16(header, HeaderSize) < MinimumHeaderSize || GetLe16(header, RecordSize) < MinimumRecordSize) {
        Fail("Incompatible AREAFILE record size", FormatMismatch);
    }

    Say("Reading AREAFILE.GEX");
    auto indexFile = host::OpenForReading(GeDir, "AREAFILE.GEX");
    if (!indexFile)
        FailUnableToOpen("Unable to open AREAFILE.GEX", "AREAFILE.GEX", GeDir, "GE", indexFile.failure.Described());
    const std::uint64_t entries = host::FileSize(*indexFile) / IndexEntrySize;
    if (entries > MaxIndexEntries) {
        Say("Index file too large");
        indexFile->Close();
        Finish(FatalError);
    }
    auto index = host::ObtainBlock(static_cast<std::size_t>(entries) * IndexEntrySize);
    if (!index) {
        Say("Insufficient memory");
        indexFile->Close();
        Finish(OutOfMemory);
    }
    host::ReadExact(*indexFile, *index);
    indexFile->Close();

    Say("Reading areas... ");
    const auto records = ReadRecords(*areaFile, *index, static_cast<std::size_t>(entries));
    std::array<std::size_t, GroupCount> areaCounts{};
    if (!State.AreaNodes.empty()) throw std::logic_error("the areas are read once a run");
    State.AreaNodes.reserve(records.size());
    for (const AreaRecordCopy& copy : records) {
        if (copy.length < RecordBytes) continue;
        const std::span<const Byte> record(copy.bytes);
        const bool carried = (GetLe16(record, Options) & OptionNotCarried) == 0;
        // An area that --exclude names is one GEcho does not carry.
        if (Excluded(FieldText(record.subspan(Tag, TagFieldSize)), GetLe16(record, Board), carried) || !carried) {
            continue;
        }

        host::AccountHeap(sizeof(AreaNode));
        AreaNode& node = State.AreaNodes.emplace_back();
        FillNode(node, record);
        const char letter = static_cast<char>(record[GroupLetter]);
        if (letter < 'A' || letter > 'Z') {
            CheckedStop(RangeError,
                        "AREAFILE.GE, area " + host::Utf8FromCp437(FieldText(record.subspan(Tag, TagFieldSize))) +
                            ": its group is byte " + std::to_string(record[GroupLetter]) + ", not a letter A to Z");
        }
        GroupEntry& group = GroupFor(letter);
        node.Next = group.FirstArea;
        group.FirstArea = &node;
        ++areaCounts[static_cast<std::size_t>(letter - 'A')];
    }

    WriteText("done (");
    WriteNumber(static_cast<std::uint32_t>(entries));
    Say(" areas read)");
    index.reset();
    WarnOfUnmatchedExclusions();
    WarnOfUndefinedGroups(areaCounts);
}

}  // namespace tarno
