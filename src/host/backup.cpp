#include "host/backup.hpp"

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

void PlaceBackup(const BackupPlace& place, const std::string& filePath, const FileFacts& facts, BackupChange& change) {
    const auto existing = FindExisting(place.dosDirectory, place.name);
    change.path = existing ? *existing : HostPath(place.dosDirectory, place.name);
    if (existing) {
        // A backup that is already a name of the file replaced (what a run
        // killed between putting the backup and the new file in place
        // leaves) holds the old bytes as it is: there is no old backup to
        // keep aside, no second name to make, and nothing to take back. (A
        // rename between two names of one file would do nothing at all.)
        const auto backup = InspectPathItself(*existing);
        if (backup && backup->SameFile(facts)) return;
        KeepOldBackupAside(change);
    }
    try {
        TemporaryFile second = SecondNameBeside(filePath, facts, change.path);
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

}  // namespace tarno::host
