// One run at a time in a directory that a run replaces files in.
//
// A run claims the ProBoard directory at its start, and the folder a
// symbolic link leads into when it meets one, and holds each claim until it
// ends. A claim is two locks:
//   - the directory's lock, which the host ends with the process however it
//     ends (files.hpp's LockDirectory), so a killed run never blocks the
//     next one; but network and FUSE file systems may keep it per machine or
//     per mount;
//   - the lock file TARNO.LCK, which runs on every machine see, removed when
//     the run ends and taken over when a killed run left it (lock_file.hpp).
// Once a real run holds a claim, the temporary files that killed runs left
// there are removed (temporary_file.hpp names them): at once where every
// run sees the directory's lock, and only once they are older than any run
// lasts where runs elsewhere may not; and never the only copy of a backup's
// bytes, which is put back as the backup (backup.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/dos_errors.hpp"

namespace tarno::host {

enum class DirectoryClaim {
    Claimed,
    InUse,      // another run holds it (LastClaimRefusal says who)
    Unclaimed,  // the file system has no locks: the run goes on without
    Failed,     // the host failed to take the lock: the run must stop (LastClaimFailure says why)
};

enum class ClaimKind {
    Hold,  // a real run: takes the lock and removes leftovers
    Look,  // a dry run: only looks whether another run holds it; changes
           // nothing, leftovers included, and holds no lock that could turn
           // a real run away
};

// Claims `hostDirectory` (the lock is taken on `anchorFileName`, a file in
// it, where the host locks a file rather than the directory). Leftovers are
// files named as this program names its temporary files after one of
// `replacedNames`, in any letter case; those of `backupNames` (some of the
// replaced names) may be a backup kept aside, which is put back rather than
// removed where it is the only copy of its bytes. A directory claimed already
// by this run, under any name, counts as claimed.
DirectoryClaim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                              std::span<const std::string> replacedNames, ClaimKind kind,
                              std::span<const std::string> backupNames = {});

// Who holds the directory that the last claim found in use (the directory's
// lock, or the lock file: the host, the process and since when).
const HostCause& LastClaimRefusal();

// Why the last claim that gave DirectoryClaim::Failed failed.
const HostCause& LastClaimFailure();

// Gives up every claim (the end of a run): the lock files this run made are
// removed, the directories' locks let go.
void ReleaseDirectories() noexcept;

}  // namespace tarno::host
