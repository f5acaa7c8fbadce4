// One run at a time in a directory that a run replaces files in: the
// ProBoard directory, claimed at the start of a run, and the folder a
// symbolic link leads into, claimed when the run meets it; each held until
// the run ends. A claim is two locks: the directory's own (files.hpp), which
// ends with its process however it ends but which network and FUSE file
// systems may keep per machine or per mount; and TARNO.LCK (lock_file.hpp),
// which every machine sees. Once a real run holds a claim it finishes the
// journal a killed run left there (transaction.hpp), then removes the
// temporary files killed runs left before they wrote one: those of the run
// whose stale lock it took over (they carry its token) and, where every run
// sees the directory's lock, any of them. On network and FUSE folders any
// other leftover stays: it may be a live run's on another machine.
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
        InUse,   // another run holds it: `cause` says who
        Failed,  // the host failed to take the lock: the run must stop; `cause` says why
    } outcome = Claimed;
    HostCause cause{};
    // What finishing a killed run's journal did (lines for standard error).
    std::vector<std::string> finished{};
    // A dry run: a killed run's journal waits there.
    bool journalWaits = false;
    // Throws ReplaceRefused for the file `name` unless the folder is claimed.
    void RefuseUnlessClaimed(const std::string& name) const;
};

// Claims `hostDirectory` (the lock is taken on `anchorFileName`, a file in
// it, where the host locks a file rather than the directory). Leftovers are
// files named as this program names its temporary files after one of
// `replacedNames` (or the lock file, or the journal), in any letter case. A
// directory claimed already by this run, under any name, counts as claimed.
// A dry run (StagingInMemory) only looks whether another run holds it:
// it changes nothing, and holds no lock that could turn a real run away.
Claim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                     std::span<const std::string> replacedNames);

// Where another run has taken a lock file of this run's claims over (it
// judged it stale), who holds it now: the run must not change anything.
std::optional<HostCause> LostClaim();

// Gives up every claim (the end of a run): the lock files this run made are
// removed, the directories' locks let go. Returns the lock files that could
// not be removed.
std::vector<HostCause> ReleaseDirectories() noexcept;

}  // namespace tarno::host
