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
// Once a real run holds a claim, it first finishes the journal a killed run
// left there (transaction.hpp), and removes the names it lists; then the
// temporary files that killed runs left before they wrote a journal: those
// of the run whose stale lock it took over, which carry its token, and, where
// every run sees the directory's lock, any of them (no live run can own one).
// On network and FUSE folders any other leftover stays: it may be a live
// run's on another machine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_errors.hpp"

namespace tarno::host {

struct Claim {
    enum Outcome {
        Claimed,
        InUse,      // another run holds it: `cause` says who
        Unclaimed,  // the file system has no locks and takes no lock file: the run goes on without
        Failed,     // the host failed to take the lock: the run must stop; `cause` says why
    } outcome = Claimed;
    HostCause cause;
    // What finishing a killed run's journal did (lines for standard error).
    std::vector<std::string> finished;
    // A dry run: a killed run's journal waits there.
    bool journalWaits = false;
};

enum class ClaimKind {
    Hold,  // a real run: takes the locks, finishes a journal, removes leftovers
    Look,  // a dry run: only looks whether another run holds it; changes
           // nothing, and holds no lock that could turn a real run away
};

// Claims `hostDirectory` (the lock is taken on `anchorFileName`, a file in
// it, where the host locks a file rather than the directory). Leftovers are
// files named as this program names its temporary files after one of
// `replacedNames` (or the lock file, or the journal), in any letter case. A
// directory claimed already by this run, under any name, counts as claimed.
Claim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                     std::span<const std::string> replacedNames, ClaimKind kind);

// Where another run has taken a lock file of this run's claims over (it
// judged it stale), who holds it now: the run must not change anything.
std::optional<HostCause> LostClaim();

// Gives up every claim (the end of a run): the lock files this run made are
// removed, the directories' locks let go. Returns the lock files that could
// not be removed.
std::vector<HostCause> ReleaseDirectories() noexcept;

}  // namespace tarno::host
