// The report of a dry run: what putting the staged files in place would
// change. Records of MSGAREAS.PB are compared with the file as it is now
// (before "clear", which a dry run does not carry out either):
//   new        an area written where the file now holds no record, or an
//              empty (all zero) one
//   replacing  an area written over a different record
//   unchanged  an area written over a record with the very same bytes
//   kept       a record with an area in it that no area is written over
//   erased     such a record that "clear" empties
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "proboard/layout.hpp"
#include "run/console.hpp"
#include "run/outputs.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr std::string_view Indent = "               ";

std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Record `index` of a file's bytes, or empty when the file has no whole
// record there.
std::span<const Byte> RecordAt(const std::vector<Byte>& bytes, std::size_t index) {
    constexpr std::size_t size = AreaRecordLayout::RecordSize;
    if (bytes.size() / size <= index) return {};
    return std::span<const Byte>(bytes).subspan(index * size, size);
}

bool IsEmptyRecord(std::span<const Byte> record) {
    return std::all_of(record.begin(), record.end(), [](Byte b) { return b == 0; });
}

bool SameBytes(std::span<const Byte> a, std::span<const Byte> b) { return std::ranges::equal(a, b); }

// How the new file stands to the one there now.
std::string FileComparison(const host::StagedFile& file, std::size_t recordSize, std::string_view records) {
    if (!file.target.exists) return "a new file";
    if (!file.previousContents) return "the present file could not be read to compare";
    if (*file.previousContents == file.heldContents) return "the same as now";
    return "now " + Counted(file.previousContents->size() / recordSize, "record", records);
}

void ReportGroups(const host::StagedFile& groups) {
    const std::size_t count = groups.heldContents.size() / GroupRecordLayout::RecordSize;
    Say("  MGROUPS.PB : " + Counted(count, "group", "groups") + ", " +
        FileComparison(groups, GroupRecordLayout::RecordSize, "records"));
}

struct AreaChanges {
    std::size_t written = 0, added = 0, replacing = 0, unchanged = 0, kept = 0, erased = 0;
    std::size_t overwritten = 0;  // areas a later area of the same board number replaces
};

AreaChanges CompareAreas(const std::vector<Byte>& before, const std::vector<Byte>& after) {
    AreaChanges changes;
    const std::size_t afterCount = after.size() / AreaRecordLayout::RecordSize;
    std::vector<bool> written(afterCount, false);
    std::size_t areas = 0;
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            ++areas;
            // WriteAreas grew the file to hold every area it wrote.
            if (area->Board != 0 && std::size_t{area->Board} <= afterCount) written[area->Board - 1u] = true;
        }
    }
    const std::size_t count = std::max(afterCount, before.size() / AreaRecordLayout::RecordSize);
    for (std::size_t index = 0; index < count; ++index) {
        const auto old = RecordAt(before, index);
        const auto now = RecordAt(after, index);
        if (index < afterCount && written[index]) {
            ++changes.written;
            if (old.empty() || IsEmptyRecord(old)) {
                ++changes.added;
            } else if (SameBytes(old, now)) {
                ++changes.unchanged;
            } else {
                ++changes.replacing;
            }
        } else if (!old.empty() && !IsEmptyRecord(old)) {
            if (SameBytes(old, now)) {
                ++changes.kept;
            } else {
                ++changes.erased;
            }
        }
    }
    changes.overwritten = areas - changes.written;
    return changes;
}

void ReportAreas(const host::StagedFile& areas) {
    const std::size_t count = areas.heldContents.size() / AreaRecordLayout::RecordSize;
    Say("  MSGAREAS.PB: " + Counted(count, "record", "records") + ", " +
        FileComparison(areas, AreaRecordLayout::RecordSize, "records"));
    const std::vector<Byte> none;
    if (areas.target.exists && !areas.previousContents) {
        const AreaChanges changes = CompareAreas(none, areas.heldContents);
        Say(std::string(Indent) + Counted(changes.written, "area", "areas") + " written");
        return;
    }
    const AreaChanges changes = CompareAreas(areas.previousContents ? *areas.previousContents : none,
                                             areas.heldContents);
    Say(std::string(Indent) + Counted(changes.written, "area", "areas") + " written: " +
        std::to_string(changes.added) + " new, " + std::to_string(changes.replacing) +
        " replacing a different record, " + std::to_string(changes.unchanged) + " unchanged");
    std::string others = std::string(Indent) + Counted(changes.kept, "other area", "other areas") + " kept";
    if (Outputs.AreasCleared) others += ", " + Counted(changes.erased, "area", "areas") + " erased by \"clear\"";
    Say(others);
    if (changes.overwritten != 0) {
        Say(std::string(Indent) + Counted(changes.overwritten, "area", "areas") +
            " left out: a later area has the same board number");
    }
}

}  // namespace

bool ReportDryRun() {
    Say("Dry run: no file was changed. A real run would write:");
    if (Outputs.Groups) ReportGroups(*Outputs.Groups);
    if (Outputs.Areas) ReportAreas(*Outputs.Areas);
    return (Outputs.Groups && !Outputs.Groups->unchanged) || (Outputs.Areas && !Outputs.Areas->unchanged);
}

}  // namespace tarno
