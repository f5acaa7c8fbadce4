#include "host/backup.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "host/memory.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

// Keeps the existing backup at `path` aside under a temporary name: a second
// name, or the backup itself renamed where no link can be made.
void KeepOldBackupAside(BackupChange& change) {
    bool byLink = false;
    std::string name = TakeFreeTemporaryName(change.path, [&](const std::string& candidate) {
        const LinkOutcome outcome = HardLink(change.path, candidate);
        if (outcome == LinkOutcome::NameTaken) return false;
        // No links here: the old backup moves aside instead.
        if (outcome == LinkOutcome::NotPossible) RenameReplacing(change.path, candidate);
        byLink = outcome == LinkOutcome::Linked;
        return true;
    });
    change.keptOld = TemporaryFile(std::move(name));
    change.keptOldByLink = byLink;
}

// Puts the old backup kept aside back, after placing the new one failed.
void UndoKeepingAside(BackupChange& change) noexcept {
    if (!change.keptOld.Exists()) return;
    if (change.keptOldByLink) {
        change.keptOld.Remove();  // the backup still has its own name
        return;
    }
    try {
        change.keptOld.PutInPlace(change.path);
    } catch (const IoError&) {
        change.keptOld.LetGo();  // its only name now: it stays
    }
}

}  // namespace

void PlaceBackup(const BackupPlace& place, std::string_view fileName, const std::string& filePath,
                 const FileFacts& facts, BackupChange& change) {
    const auto existing = FindExisting(place.dosDirectory, place.name);
    change.path = existing ? *existing : HostPath(place.dosDirectory, place.name);
    if (existing) {
        // A backup that is a second name of the very file holds its bytes
        // already; a rename between two names of one file would do nothing.
        // (A symbolic link so named is no name of the file.)
        if (const auto backup = InspectPathItself(*existing); backup && backup->SameFile(facts)) return;
    }
    // The second name first: where it is a copy, a kill while it is made
    // leaves the old backup where it is.
    TemporaryFile second = SecondNameBeside(filePath, facts, HostPath(place.dosDirectory, fileName));
    try {
        if (existing) KeepOldBackupAside(change);
        second.PutInPlace(change.path);
    } catch (...) {
        UndoKeepingAside(change);
        throw;
    }
    change.placed = true;
}

std::optional<HostCause> TakeBackBackup(BackupChange& change) noexcept {
    if (!change.placed) return std::nullopt;
    change.placed = false;
    try {
        if (change.keptOld.Exists()) {
            change.keptOld.PutInPlace(change.path);
        } else {
            RemoveFile(change.path);
        }
    } catch (const IoError& failure) {
        change.keptOld.LetGo();
        return failure.cause;
    }
    return std::nullopt;
}

void SettleBackup(BackupChange& change) noexcept { change.keptOld.Remove(); }

// ---------------------------------------------------------------- leftovers

namespace {

// The bytes of a file, or none where it can't be read whole.
std::optional<std::vector<Byte>> ReadWholeFile(const std::string& path, std::uint64_t size) {
    auto file = OpenPathForReading(path);
    if (!file) return std::nullopt;
    std::vector<Byte> bytes(SizeInMemory(size));
    if (ReadAt(*file, 0, bytes) != bytes.size()) return std::nullopt;
    file->Close();
    return bytes;
}

// Whether another of the files named `names` in `hostDirectory` (not `path`
// itself) is the file at `path` under another name, or holds its bytes.
bool HeldElsewhere(const std::string& hostDirectory, const std::string& path, std::span<const std::string> names) {
    const auto facts = InspectPath(path);
    if (!facts) return true;  // gone: nothing to keep
    std::optional<std::vector<Byte>> bytes;
    for (const std::string& name : names) {
        const auto other = FindExisting(hostDirectory, name);
        if (!other || *other == path) continue;
        const auto otherFacts = InspectPath(*other);
        if (!otherFacts) continue;
        if (otherFacts->SameFile(*facts)) return true;
        if (otherFacts->size != facts->size) continue;
        if (!bytes) bytes = ReadWholeFile(path, facts->size);
        if (!bytes) throw IoError{DiskReadError, false, HostCause{path, "read", "it could not be read whole"}};
        auto file = OpenPathForReading(*other);
        if (file && FileHolds(*file, *bytes, FileOperation::Compare)) return true;
    }
    return false;
}

}  // namespace

bool PutLeftoverBackupInPlace(const std::string& hostDirectory, const std::string& leftoverName,
                              std::span<const std::string> replacedNames,
                              std::span<const std::string> backupNames) noexcept {
    const auto backupName = std::find_if(backupNames.begin(), backupNames.end(), [&](const std::string& name) {
        return IsTemporaryNameOf(leftoverName, std::span<const std::string>(&name, 1));
    });
    if (backupName == backupNames.end()) return false;
    try {
        const std::string leftover = hostDirectory + leftoverName;
        // Only a file can have been a backup.
        if (KindOfPath(leftover) != PathKind::Other) return false;
        if (HeldElsewhere(hostDirectory, leftover, replacedNames)) return false;
        const auto backup = FindExisting(hostDirectory, *backupName);
        // A backup that holds the only copy of its own bytes is newer than
        // the one kept aside: a run that got as far as replacing its file
        // would have removed that one.
        if (backup && !HeldElsewhere(hostDirectory, *backup, replacedNames)) return false;
        RenameReplacing(leftover, backup ? *backup : hostDirectory + *backupName);
    } catch (const IoError&) {
        // What can't be told is kept: a leftover too many is no loss.
    } catch (const std::bad_alloc&) {
    }
    return true;
}

}  // namespace tarno::host
