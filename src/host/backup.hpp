// The backups of --backup: MGROUPS.BAK and MSGAREAS.BAK beside the files
// they keep, all placed before the first file is replaced, and taken back
// with the files when the run fails (staged_file.hpp tells the whole order).
//
// Placing a backup:
//   1. the file being kept gets a second temporary name beside the backup,
//      named after the file (MSGAREAS.PB.tarno-412-3.tmp): a link, or where
//      the file system holds none, a complete synced copy;
//   2. an existing backup (in any letter case) is kept aside under a
//      temporary name of its own (MSGAREAS.BAK.tarno-412-4.tmp): a second name
//      where the file system holds links, else it is renamed aside, only now
//      that the copy is whole;
//   3. the second name is renamed over the backup.
// A backup that is already a name of the file it is to keep (a run killed
// at the right moment leaves one) holds its bytes: nothing is done. Until the
// run has succeeded the old backup stays kept aside, so that taking the
// change back puts it where it was.
//
// A run killed between steps 2 and 3 where no links can be made leaves the
// old backup only under its temporary name; the next run puts it back
// (PutLeftoverBackupInPlace) instead of removing it as a leftover.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/files.hpp"
#include "host/temporary_file.hpp"

namespace tarno::host {

// Where a replaced file is kept when a backup is asked for.
struct BackupPlace {
    std::string dosDirectory;
    std::string name;  // e.g. "MSGAREAS.BAK"; an existing one in any letter case is replaced
};

// What placing a backup changed, to take it back.
struct BackupChange {
    std::string path;       // the backup's name (an existing one in its spelling on disk)
    TemporaryFile keptOld;  // the old backup under a temporary name, if there was one
    bool keptOldByLink = false;
    bool placed = false;  // `path` now names the kept file (and did not before)
};

// Makes the file at `filePath`, whose facts are `facts` and which the
// program names `fileName`, the backup at `place`. On a failure what was done
// is undone and the failure thrown.
void PlaceBackup(const BackupPlace& place, std::string_view fileName, const std::string& filePath,
                 const FileFacts& facts, BackupChange& change);

// Puts the old backup back where it was (or removes the new one when there
// was none). A failure here can't be helped: the old backup then stays
// under its temporary name, never removed, and the failure is returned.
std::optional<HostCause> TakeBackBackup(BackupChange& change) noexcept;

// The run has succeeded: the old backup, kept aside, is removed.
void SettleBackup(BackupChange& change) noexcept;

// Asked of a leftover `leftoverName` in `hostDirectory` before it is removed:
// where it is an old backup kept aside (a temporary name of one of
// `backupNames`) whose bytes no file of `replacedNames` there holds, and the
// backup itself is missing or holds only bytes another of those files holds
// too, it is renamed back to the backup's name and true is returned. Where it
// can't be told, the leftover is kept (true). False: it may go.
bool PutLeftoverBackupInPlace(const std::string& hostDirectory, const std::string& leftoverName,
                              std::span<const std::string> replacedNames,
                              std::span<const std::string> backupNames) noexcept;

}  // namespace tarno::host
