// The lock file: one run at a time in a folder that runs on other machines
// reach too. The directory's lock (files.hpp) ends with its process, but
// network and FUSE file systems (SMB, NFS, sshfs) keep it per machine or per
// mount. So a run also holds TARNO.LCK (an 8.3 name: the board's DOS side
// lists it), lines ending in CR LF that name the run beyond doubt:
//
//     tarno lock
//     token: 9f2c41d0                 random; in the run's temporary names too
//     host: bbs-server                        for people
//     machine: 5d3e...                        the machine's lasting id
//     boot: 0b1c...                           this boot of it
//     processes: pid:[4026531836]             the numbering of its processes
//     process: 4121
//     started: 8812345                        the process's start, in the host's count
//     since: 2027-01-03 03:30:07 UTC
//
// It appears only whole: written and synced under a name of the run's own,
// then named TARNO.LCK in one step that fails when the name is taken: a
// hard link (it works across NFS, SMB and SFTP), else a rename that does
// not replace, else (SMB through smbnetfs, whose client drops O_EXCL too;
// FAT through fusefat) a rename made while the run is alone in the folder
// TARNO.LCD. The run knows its lock by its token, never by file numbers or
// times (a share renumbers them), and removes it when it ends, however it
// ends short of a kill.
//
// A lock found is stale, and taken over, only when that is certain: it
// names this machine in this boot and process numbering and its process is
// gone or has another start (the number was given again); or this machine
// in an earlier boot; or it holds nothing valid and the directory's lock,
// seen by every run here, shows no run; or it is another machine's and
// older than an hour by the share's own clock (a file made there now).
// Otherwise the run is refused and told who holds it. Taking over cannot
// delete or overwrite another run's lock: the two names are exchanged, or
// the stale one is renamed to a name of this run's (only one run can) and
// given back when it proves to be another run's new lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/dos_errors.hpp"

namespace tarno::host {

inline constexpr std::string_view LockFileName = "TARNO.LCK";
// The folder a run is alone in while it names its lock file (above).
inline constexpr std::string_view LockGuardName = "TARNO.LCD";

// A lock file taken by this run.
struct LockFile {
    std::string path;   // empty: none
    std::string guard;  // the folder it was given its name in (LockGuardName), removed with it
};

struct LockFileTaking {
    enum Outcome {
        Held,     // this run holds it now: `held`
        Busy,     // another run holds it: `cause` names the holder
        NotMade,  // the folder takes no new file (read-only, full): the run goes on and meets that at its own files
        Failed,   // the host failed otherwise (an I/O error ...): `cause` says why; the run must stop
    } outcome;
    HostCause cause{};
    LockFile held{};
    std::string staleToken{};  // the token of a stale lock taken over (its run's leftovers carry it)
};

// Takes the lock file of `hostDirectory`. `seenByEveryRun`: this run holds
// the directory's lock, which every run reaching the folder sees.
LockFileTaking TakeLockFile(const std::string& hostDirectory, bool seenByEveryRun);

// Who holds the lock file of `hostDirectory`, when a live run does (a stale
// one counts as none): for a dry run, which makes nothing, and a refusal by
// the directory's lock. Nothing is said of a folder that can't be looked into.
std::optional<HostCause> LockFileHolder(const std::string& hostDirectory, bool seenByEveryRun);

// Whether TARNO.LCK still holds this run's token (another run may have
// taken it over, judging it stale). One that can't be read throws.
bool StillHeld(const LockFile& held);

// Removes the lock file this run holds, unless another run's is there now.
// Returns why it could not be removed (the next run takes it over).
std::optional<HostCause> ReleaseLockFile(const LockFile& held) noexcept;

}  // namespace tarno::host
