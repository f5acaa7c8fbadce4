// The report of a dry run: what putting the staged files in place would
// change. Records of MSGAREAS.PB are compared with the file as it is now
// (before "clear", which a dry run does not carry out either):
//   new        an area written where the file now holds no record, or an
//              empty (all zero) one
//   changed    an area written over its own record (the same tag) with new
//              levels, flags or texts
//   replacing  an area written over the record of another area (another
//              tag)
//   unchanged  an area written over a record with the very same bytes
//   kept       a record with an area in it that no area is written over
//   erased     such a record that "clear" empties
// After the counts it names what a sysop would miss: each record that a
// different area replaces (another tag: a local area, say, that a GEcho area
// takes the place of), each area that a later area of the same board number
// writes over (so it is not in the file at all), and each record "clear"
// erases. New and unchanged areas stay counts (a first conversion has
// thousands), and so do areas that stay where they are with new levels,
// flags or texts (a changed group line touches every area of the group).
//
// With --keep-edits it counts the sysop's edits the merge kept and the
// conflicts (whose warnings end the listing), names each area with a kept
// edit and the fields kept, and tells how the base MSGAREAS.TNB would change.
//
// A restore (run/restore.hpp) puts back every area of its backup: each is
// counted as new, changed, replacing or unchanged against the record there
// now, and a record with an area that the backup has none for is erased.
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/code_page_437.hpp"
#include "host/text.hpp"
#include "proboard/area_merge.hpp"
#include "proboard/layout.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/dry_run.hpp"
#include "run/exclusions.hpp"
#include "run/outputs.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr std::string_view Indent = "               ";

using host::Counted;

bool SameBytes(std::span<const Byte> a, std::span<const Byte> b) { return std::ranges::equal(a, b); }

// How the new file stands to the one there now.
std::string FileComparison(const host::StagedFile& file, std::size_t recordSize, std::string_view records) {
    if (!file.target.exists) return "a new file";
    if (!file.previousContents) return "the present file could not be read to compare";
    if (std::ranges::equal(*file.previousContents, file.newContents)) return "the same as now";
    return "changed from the " + Counted(file.previousContents->size() / recordSize, "record", records) + " there now";
}

void ReportGroups(const host::StagedFile& groups) {
    const std::size_t count = groups.newContents.size() / GroupRecordLayout::RecordSize;
    Say("  MGROUPS.PB : " + Counted(count, "group", "groups") + ", " +
        FileComparison(groups, GroupRecordLayout::RecordSize, "records"));
}

// A record's tag and name as the sysop reads them.
std::string Described(std::span<const Byte> record) {
    const std::string_view tag = AreaRecordLayout::TagOf(record);
    return (tag.empty() ? std::string("(no tag)") : std::string(tag)) + " \"" +
           std::string(FieldText(record.subspan(AreaRecordLayout::Name, AreaRecordLayout::NameSize))) + "\"";
}

// An area's GEcho tag.
std::string TagOf(const AreaNode& area) {
    const std::string_view tag = FieldText(area.Tag);
    return tag.empty() ? std::string("(no tag)") : std::string(tag);
}

struct AreaChanges {
    std::size_t written = 0, added = 0, changed = 0, replacing = 0, unchanged = 0, kept = 0, erased = 0;
    std::vector<std::string> replaced, leftOut, erasedLines;
    // Each record whose bytes change, in record order, and how.
    enum class Kind { Added, Changed, Replacing, Erased };
    std::vector<std::pair<std::size_t, Kind>> changedRecords;
};

AreaChanges CompareAreas(std::span<const Byte> before, std::span<const Byte> after) {
    AreaChanges changes;
    const std::size_t afterCount = after.size() / AreaRecordLayout::RecordSize;
    // The area each record ends up holding: areas are written letter by
    // letter, each list in its order, and a later one takes the board.
    std::vector<const AreaNode*> winner(afterCount, nullptr);
    std::vector<const AreaNode*> written;
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            // WriteAreas grew the file to hold every area it wrote.
            if (area->Board == 0 || std::size_t{area->Board} > afterCount) continue;
            winner[area->Board - 1u] = area;
            written.push_back(area);
        }
    }
    for (const AreaNode* area : written) {
        const AreaNode* takes = winner[area->Board - 1u];
        if (takes != area) {
            changes.leftOut.push_back("  Left out: " + TagOf(*area) + ", board " + std::to_string(area->Board) + ", " +
                                      TagOf(*takes) + " takes the board");
        }
    }
    const std::size_t count = std::max(afterCount, before.size() / AreaRecordLayout::RecordSize);
    for (std::size_t index = 0; index < count; ++index) {
        const auto old = AreaRecordLayout::RecordOf(before, index);
        const auto now = AreaRecordLayout::RecordOf(after, index);
        const std::string number = "  Area " + std::to_string(index + 1) + ": ";
        const auto changed = [&](AreaChanges::Kind kind) { changes.changedRecords.emplace_back(index, kind); };
        const bool putThere =
            Outputs.Restoring ? !now.empty() && !IsEmptyRecord(now) : index < afterCount && winner[index] != nullptr;
        if (putThere) {
            ++changes.written;
            if (old.empty() || IsEmptyRecord(old)) {
                ++changes.added;
                changed(AreaChanges::Kind::Added);
            } else if (SameBytes(old, now)) {
                ++changes.unchanged;
            } else if (AreaRecordLayout::TagOf(old) == AreaRecordLayout::TagOf(now)) {
                ++changes.changed;
                changed(AreaChanges::Kind::Changed);
            } else {
                ++changes.replacing;
                changes.replaced.push_back(number + Described(old) + " replaced by " + Described(now));
                changed(AreaChanges::Kind::Replacing);
            }
        } else if (!old.empty() && !IsEmptyRecord(old)) {
            if (SameBytes(old, now)) {
                ++changes.kept;
            } else {
                ++changes.erased;
                changes.erasedLines.push_back(number + Described(old) + " " + std::string(ErasedWords()));
                changed(AreaChanges::Kind::Erased);
            }
        }
    }
    return changes;
}

// The line of a file of area records: "  MSGAREAS.PB: 220 records, ...".
void SayAreaFileLine(const host::StagedFile& file) {
    const std::size_t count = file.newContents.size() / AreaRecordLayout::RecordSize;
    Say("  " + std::string(file.name) + ": " + Counted(count, "record", "records") + ", " +
        FileComparison(file, AreaRecordLayout::RecordSize, "records"));
}

// Each area --exclude kept out of the file.
void ReportExcluded() {
    for (const ExcludedArea& area : ExcludedAreas()) {
        Say("  Excluded: " + (area.tag.empty() ? std::string("(no tag)") : area.tag) + ", board " +
            std::to_string(area.board));
    }
}

// The new MSGAREAS.PB: a dry run holds it in its staged file, a real run
// that counts its changes beside it.
std::span<const Byte> NewAreaFile(const host::StagedFile& areas) {
    return Outputs.AreasAsWritten.empty() ? areas.newContents : std::span<const Byte>(Outputs.AreasAsWritten);
}

// The comparison of MSGAREAS.PB as it is now with the staged file.
AreaChanges CompareStagedAreas(const host::StagedFile& areas) {
    const std::span<const Byte> none;
    return CompareAreas(areas.previousContents ? std::span<const Byte>(*areas.previousContents) : none,
                        NewAreaFile(areas));
}

// Whether a real run would refuse for --max-changes, said as a line of the
// report.
void ReportChangeCap(std::uint32_t maxChanges) {
    const std::size_t total = ChangedAreaRecords(0).Total();
    Say("  --max-changes " + std::to_string(maxChanges) + ": " + Counted(total, "record", "records") +
        " of MSGAREAS.PB would change; a real run " + (total > maxChanges ? "refuses" : "goes ahead"));
}

void ReportAreas(const host::StagedFile& areas) {
    SayAreaFileLine(areas);
    const std::span<const Byte> none;
    if (areas.target.exists && !areas.previousContents) {
        const AreaChanges changes = CompareAreas(none, areas.newContents);
        Say(std::string(Indent) + Counted(changes.written, "area", "areas") + " written");
        for (const std::string& line : changes.leftOut) Say(line);
        ReportExcluded();
        return;
    }
    const AreaChanges changes = CompareStagedAreas(areas);
    Say(std::string(Indent) + Counted(changes.written, "area", "areas") +
        (Outputs.Restoring ? " put back: " : " written: ") + std::to_string(changes.added) + " new, " +
        std::to_string(changes.changed) + " changed, " + std::to_string(changes.replacing) +
        " replacing a different record, " + std::to_string(changes.unchanged) + " unchanged");
    if (Outputs.Restoring) {
        Say(std::string(Indent) + Counted(changes.erased, "area", "areas") + " " + std::string(ErasedWords()));
    } else {
        std::string others = std::string(Indent) + Counted(changes.kept, "other area", "other areas") + " kept";
        if (Outputs.AreasCleared) others += ", " + Counted(changes.erased, "area", "areas") + " erased by \"clear\"";
        Say(others);
    }
    if (!changes.leftOut.empty()) {
        Say(std::string(Indent) + Counted(changes.leftOut.size(), "area", "areas") +
            " left out: a later area has the same board number");
    }
    if (Outputs.KeepEdits) {
        Say(std::string(Indent) + "the sysop's edits: " + std::to_string(Outputs.Edits.edits) + " kept, " +
            Counted(Outputs.Edits.conflicts, "conflict", "conflicts") + " (the sysop's value kept)");
    }
    for (const std::string& line : changes.replaced) Say(line);
    for (const std::string& line : changes.leftOut) Say(line);
    ReportExcluded();
    for (const std::string& line : changes.erasedLines) Say(line);
    for (const KeptArea& area : Outputs.Edits.areas) {
        std::string line = "  Area " + std::to_string(area.number) + ": " +
                           (area.tag.empty() ? std::string("(no tag)") : area.tag) + " keeps the sysop's ";
        for (std::size_t i = 0; i < area.kept.size(); ++i) {
            const KeptField& field = area.kept[i];
            line += (i == 0 ? "" : ", ") + std::string(AreaRecordLayout::Fields[field.row].words) + " " + field.sysops +
                    " (tarno's " + field.tarnos + ")";
        }
        Say(line);
    }
}

// The staged files, MGROUPS.PB first.
std::vector<std::reference_wrapper<const host::StagedFile>> StagedFiles() {
    std::vector<std::reference_wrapper<const host::StagedFile>> files;
    if (Outputs.Groups) files.push_back(*Outputs.Groups);
    if (Outputs.Areas) files.push_back(*Outputs.Areas);
    if (Outputs.Base) files.push_back(*Outputs.Base);
    return files;
}

// Where a real run with --backup would keep the files: once it replaces
// any, it keeps each, so that the backups are of one moment.
void ReportBackups() {
    const std::vector<std::reference_wrapper<const host::StagedFile>> files = StagedFiles();
    const auto changes = [](const host::StagedFile& file) { return !file.unchanged; };
    if (std::none_of(files.begin(), files.end(), changes)) return;
    for (const host::StagedFile& file : files) {
        if (!file.options.makeBackup || !file.target.exists) continue;
        Say("  " + file.options.backupName + " would hold the " + std::string(file.name) + " there now");
    }
}

// Where a name leads through symbolic links, the file a real run replaces.
void ReportLinks() {
    for (const host::StagedFile& file : StagedFiles()) {
        if (!file.target.throughLink) continue;
        Say("  " + std::string(file.name) + " is a link: the file replaced is " + file.target.path);
    }
}

}  // namespace

bool ReportDryRun(std::optional<std::uint32_t> maxChanges) {
    Say("Dry run: no file was changed. A real run would write:");
    if (Outputs.Groups) ReportGroups(*Outputs.Groups);
    if (Outputs.Areas) ReportAreas(*Outputs.Areas);
    if (Outputs.Base) SayAreaFileLine(*Outputs.Base);
    ReportLinks();
    ReportBackups();
    if (maxChanges) ReportChangeCap(*maxChanges);
    for (const std::string& warning : TakeHeldWarnings()) SayUtf8("  Warning: " + warning);
    const std::vector<std::reference_wrapper<const host::StagedFile>> files = StagedFiles();
    return std::any_of(files.begin(), files.end(), [](const host::StagedFile& file) { return !file.unchanged; });
}

std::string_view ErasedWords() { return Outputs.Restoring ? "erased by --restore" : "erased by \"clear\""; }

AreaRecordChanges ChangedAreaRecords(std::size_t listed) {
    AreaRecordChanges result;
    if (!Outputs.Areas) return result;
    const host::StagedFile& areas = *Outputs.Areas;
    if (areas.unchanged) return result;
    const AreaChanges changes = CompareStagedAreas(areas);
    result.written = changes.written;
    result.added = changes.added;
    result.changed = changes.changed;
    result.replacing = changes.replacing;
    result.erased = changes.erased;
    const std::span<const Byte> before =
        areas.previousContents ? std::span<const Byte>(*areas.previousContents) : std::span<const Byte>();
    for (const auto& [index, kind] : changes.changedRecords) {
        if (result.first.size() >= listed) break;
        const auto old = AreaRecordLayout::RecordOf(before, index);
        const auto now = AreaRecordLayout::RecordOf(NewAreaFile(areas), index);
        std::string line = "area " + std::to_string(index + 1) + ": ";
        switch (kind) {
            case AreaChanges::Kind::Added: line += Described(now) + ", new"; break;
            case AreaChanges::Kind::Changed: line += Described(now) + ", changed"; break;
            case AreaChanges::Kind::Replacing: line += Described(old) + " replaced by " + Described(now); break;
            case AreaChanges::Kind::Erased: line += Described(old) + " " + std::string(ErasedWords()); break;
        }
        result.first.push_back(host::Utf8FromCp437(line));
    }
    return result;
}

}  // namespace tarno
