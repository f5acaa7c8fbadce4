// One run at a time in a directory that a run replaces files in.
//
// A run claims the ProBoard directory at its start, and the folder a
// symbolic link leads into when it meets one, and holds each claim until it
// ends: a lock that the host ends with the process, however it ends, so no
// lock is ever left behind by a run that was killed (files.hpp's
// LockDirectory). Once a real run holds a claim, the temporary files that
// killed runs left there are removed (temporary_file.hpp names them), but
// never the only copy of a backup's bytes (backup.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/dos_errors.hpp"

namespace tarno::host {

enum class DirectoryClaim {
    Claimed,
    InUse,      // another run holds it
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

// Why the last claim that gave DirectoryClaim::Failed failed.
const HostCause& LastClaimFailure();

// Gives up every claim (the end of a run).
void ReleaseDirectories() noexcept;

}  // namespace tarno::host
