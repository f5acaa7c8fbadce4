#include "run/restore.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/code_page_437.hpp"
#include "host/console_output.hpp"
#include "host/files.hpp"
#include "host/memory.hpp"
#include "host/staged_file.hpp"
#include "host/text.hpp"
#include "host/transaction.hpp"
#include "proboard/area_merge.hpp"
#include "proboard/layout.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/folders.hpp"
#include "run/outputs.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

using host::Counted;

// A backup as read, and the file it goes back to.
struct Backup {
    std::string_view file;  // "MGROUPS.PB"
    std::string name;       // "MGROUPS.BAK"
    host::ReadBytes bytes;
    host::Fingerprint asRead;  // replacing the backup is refused unless it is still this file
};

// Ends the run before anything changed, for a backup that can't be put back.
[[noreturn]] void Refuse(const std::string& message, const std::string& cause) {
    Fail(message + "; nothing was changed", FatalError, cause);
}

// Reads the backup of `file`, which must be there and hold whole records of
// `recordSize` bytes (`kind`: "group" or "area").
Backup ReadBackup(std::string_view file, std::size_t recordSize, std::string_view kind) {
    Backup backup{file, BackupName(file), {}, {}};
    Say("Restoring " + std::string(file) + " from " + backup.name);
    const std::optional<std::string> path = host::FindExisting(PbDir, backup.name);
    if (!path) {
        Say("No " + backup.name + " to restore from; nothing was changed");
        TellIfNotFound(backup.name, PbDir, "PB");
        Finish(FatalError);
    }
    host::Opened opened = host::OpenForReading(PbDir, backup.name);
    if (!opened) {
        FailUnableToOpen("Unable to open " + backup.name, backup.name, PbDir, "PB", opened.failure.Described());
    }
    const host::FileFacts facts = host::Inspect(*opened);
    if (facts.size % recordSize != 0) {
        Refuse(backup.name + " is not a whole " + std::string(kind) + " file",
               host::Utf8FromHostText(*path) + ": its " + std::to_string(facts.size) +
                   " bytes are not a whole number of " + std::to_string(recordSize) + "-byte records");
    }
    backup.bytes.resize(host::SizeInMemory(facts.size));
    const std::size_t got = host::ReadUpTo(*opened, backup.bytes);
    if (got != backup.bytes.size()) {
        // Shortened while it was read: another program's save, as a file of
        // the run that shrinks is.
        throw host::ReplaceRefused{
            host::ReplaceRefused::ChangedMeanwhile, backup.name,
            host::HostCause{*path, "",
                            "another program saved it while tarno read it: " + std::to_string(facts.size) +
                                " bytes when tarno met it, " + std::to_string(got) + " now"}};
    }
    opened->Close();
    backup.asRead = host::FingerprintOf(facts, host::FileIdsStable(host::DirectoryOf(*path)), backup.bytes, *path);
    return backup;
}

// Begins staging the file of `backup`, read whole as it is met (the checks
// below compare with it), to be replaced only while its backup is as read.
std::optional<host::StagedFile> Stage(const Backup& backup) {
    host::StageOptions options{.keepPreviousContents = true};
    options.backupAsRead = backup.asRead;
    std::optional<host::StagedFile> staged;
    StageOrUnableToOpen(backup.file, [&] { staged = StageProBoardFile(backup.file, options); });
    return staged;
}

void FinishStaging(host::StagedFile& staged, const Backup& backup) {
    StageOrUnableToOpen(backup.file, [&] { host::FinishStaged(staged, backup.bytes); });
}

// The bytes of a staged file as it was met; none where there was none.
std::span<const Byte> AsMet(const host::StagedFile& staged) {
    if (!staged.previousContents) return {};
    return *staged.previousContents;
}

// The first area of `areas` (a backup of area records) in a group beyond the
// `groups` of MGROUPS.BAK, where the board does not have it so now as well:
// that area at its place in `areasNow`, in that group, beyond `groupsNow`.
// In a sysop's words; none when there is no such area.
std::optional<std::string> AreaWithoutItsGroup(const Backup& areas, std::size_t groups, std::span<const Byte> areasNow,
                                               std::size_t groupsNow) {
    for (std::size_t index = 0; index < areas.bytes.size() / AreaRecordLayout::RecordSize; ++index) {
        const std::span<const Byte> record = AreaRecordLayout::RecordOf(areas.bytes, index);
        const std::size_t group = record[AreaRecordLayout::Groups];
        if (IsEmptyRecord(record) || group <= groups) continue;
        const std::span<const Byte> now = AreaRecordLayout::RecordOf(areasNow, index);
        if (!now.empty() && now[AreaRecordLayout::Groups] == group && group > groupsNow &&
            AreaRecordLayout::TagOf(now) == AreaRecordLayout::TagOf(record)) {
            continue;
        }
        const std::string_view tag = AreaRecordLayout::TagOf(record);
        return "area " + std::to_string(index + 1) + " " +
               (tag.empty() ? std::string("(no tag)") : host::Utf8FromCp437(tag)) + " of " + areas.name +
               " is in group " + std::to_string(group) + ", and MGROUPS.BAK holds " +
               Counted(groups, "group", "groups") + ": the two were not kept at one moment";
    }
    return std::nullopt;
}

}  // namespace

void RestoreBackups() {
    const Backup groups = ReadBackup("MGROUPS.PB", GroupRecordLayout::RecordSize, "group");
    Backup areas = ReadBackup("MSGAREAS.PB", AreaRecordLayout::RecordSize, "area");
    const bool baseThere = host::FindExisting(PbDir, BaseFileName).has_value();
    std::optional<Backup> base;
    if (baseThere && host::FindExisting(PbDir, BaseBackupName)) {
        base = ReadBackup(BaseFileName, AreaRecordLayout::RecordSize, "area");
    }

    Outputs.Groups = Stage(groups);
    Outputs.Areas = Stage(areas);
    if (base) Outputs.Base = Stage(*base);

    const std::size_t groupCount = groups.bytes.size() / GroupRecordLayout::RecordSize;
    const std::size_t groupsNow = AsMet(*Outputs.Groups).size() / GroupRecordLayout::RecordSize;
    if (auto why = AreaWithoutItsGroup(areas, groupCount, AsMet(*Outputs.Areas), groupsNow)) {
        Refuse(areas.name + " does not go with " + groups.name, *why);
    }
    if (base) {
        if (auto why = AreaWithoutItsGroup(*base, groupCount, AsMet(*Outputs.Base), groupsNow)) {
            Refuse(base->name + " does not go with " + groups.name, *why);
        }
    }

    FinishStaging(*Outputs.Groups, groups);
    FinishStaging(*Outputs.Areas, areas);
    if (base) FinishStaging(*Outputs.Base, *base);
    Outputs.GroupsRestored = groupCount;
    if (Outputs.KeepAreasAsMet) Outputs.AreasAsWritten = std::move(areas.bytes);

    if (baseThere && !base && !Outputs.Areas->unchanged) {
        Warn(std::string(BaseFileName) + " stays as it is, as there is no " + std::string(BaseBackupName) +
             " to put back: the next run with --keep-edits would take each field the restore changes for one the "
             "sysop set by hand, and keep it; delete " +
             std::string(BaseFileName) + " to start afresh");
    }
}

}  // namespace tarno
