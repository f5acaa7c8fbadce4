// The backups of --backup: MGROUPS.BAK and MSGAREAS.BAK beside the files
// they keep, put in place in the same step as the new file and taken back
// with it when the run fails (staged_file.hpp tells the whole order).
//
// Placing a backup:
//   1. an existing backup (in any letter case) is kept aside under a
//      temporary name: a second name where the file system holds links,
//      else it is renamed aside;
//   2. the file being replaced gets a second temporary name beside the
//      backup (a link, or a complete synced copy);
//   3. that name is renamed over the backup.
// Until the run has succeeded the old backup stays kept aside, so that
// taking the change back puts it where it was.
#pragma once

#include <optional>
#include <string>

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
    bool placed = false;  // `path` now names the replaced file
};

// Makes the file at `filePath`, whose facts are `facts`, the backup at
// `place`. On a failure what was done is undone and the failure thrown.
void PlaceBackup(const BackupPlace& place, const std::string& filePath, const FileFacts& facts, BackupChange& change);

// Puts the old backup back where it was (or removes the new one when there
// was none). A failure here can't be helped: the old backup then stays
// under its temporary name, never removed, and the failure is returned.
std::optional<HostCause> TakeBackBackup(BackupChange& change) noexcept;

// The run has succeeded: the old backup, kept aside, is removed.
void SettleBackup(BackupChange& change) noexcept;

}  // namespace tarno::host
