// The lock file: one run at a time in a folder that runs on other machines
// reach too.
//
// The directory's lock (files.hpp's LockDirectory: flock, a byte lock on
// Windows) ends with its process, but many network and FUSE file systems
// (SMB, NFS, sshfs) keep such a lock per machine or per mount: a run on
// another machine does not see it. What all of them carry across machines
// is the creation of a file that must not exist yet (O_CREAT|O_EXCL), so a
// run also holds a lock file in the folder: TARNO.LCK, an 8.3 name (the
// board's DOS side lists it), holding three lines of text, CR LF ended:
//
//     host: bbs-server
//     process: 4121
//     since: 2024-05-01 21:30:07 UTC
//
// The run removes it when it ends, however it ends short of a kill (SIGKILL,
// a power cut), and only while it is still the file the run made. One left
// behind is stale, and is taken over, when it names a process of this
// machine that is gone (or this very process: a number used again), or when
// it is older than any run lasts, by the time it names and by its own
// modification time. Taking it over is safe against two runs that find it
// stale at once: the stale file is renamed aside to a name of this run's
// own, and removed only when what was renamed is the very file found stale;
// else it is the lock another run has just made, and it is given back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/files.hpp"

namespace tarno::host {

inline constexpr std::string_view LockFileName = "TARNO.LCK";

// No run takes this long: a lock file or a temporary file older than this
// belongs to no run that still goes on.
inline constexpr std::int64_t LongestRunSeconds = std::int64_t{60} * 60;

// A lock file this run made.
struct LockFile {
    std::string path;  // empty: none
    FileFacts facts;
    std::string contents;
};

enum class LockFileOutcome {
    Held,     // this run holds it now
    Busy,     // another run holds it
    NotMade,  // the folder takes no new file (read-only, full ...): the run goes on without one
};

// Takes the lock file of `hostDirectory` into `held`. Busy: `holder` says
// who holds it (the host, the process and since when).
LockFileOutcome TakeLockFile(const std::string& hostDirectory, LockFile& held, HostCause& holder);

// For a dry run, which creates and removes nothing: whether another run
// holds the lock file of `hostDirectory` (and who, in `holder`). A stale one
// counts as none, as a real run would take it over.
bool LockFileTaken(const std::string& hostDirectory, HostCause& holder);

// Whether the lock file of `hostDirectory` is `held` (this run's, met again
// under another name of the folder).
bool IsLockFileOf(const std::string& hostDirectory, const LockFile& held);

// Removes the lock file this run made, unless it is no longer that file (a
// sysop removed it meanwhile, and another run made its own).
void ReleaseLockFile(const LockFile& held) noexcept;

// Seconds since 1970-01-01 00:00 UTC, now.
std::int64_t SecondsNow();

}  // namespace tarno::host
