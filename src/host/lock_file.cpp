#include "host/lock_file.hpp"

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "host/clock.hpp"
#include "host/files.hpp"
#include "host/process.hpp"
#include "host/temporary_file.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

// A lock file is a few hundred bytes; more is read no further.
constexpr std::size_t LongestLockText = 1024;

// No run takes this long: a lock of another machine that is older than this
// belongs to no run that still goes on.
constexpr std::int64_t LongestRunSeconds = std::int64_t{60} * 60;

// Rounds of "it exists, it is stale, take it away, try again" before giving
// up: other runs that keep making it are runs at work.
constexpr int TakeOverRounds = 5;

// What a lock file names (what it does not name stays empty). Older versions
// wrote only host, process and since.
struct Holder {
    std::string token, host, machine, boot, processes;
    std::optional<std::uint64_t> process, started;
    std::optional<std::int64_t> since;
};

struct Line {
    std::string_view key;
    std::string Holder::*text = nullptr;
};
constexpr std::array<Line, 5> TextLines{{{"token", &Holder::token},
                                         {"host", &Holder::host},
                                         {"machine", &Holder::machine},
                                         {"boot", &Holder::boot},
                                         {"processes", &Holder::processes}}};

Holder ParseHolder(std::string_view text) {
    Holder holder;
    for (const std::string_view line : LinesOf(text)) {
        const auto keyed = KeyAndValue(line);
        if (!keyed) continue;
        const auto [key, value] = *keyed;
        for (const Line& known : TextLines) {
            if (key == known.key) holder.*known.text = std::string(value);
        }
        if (key == "process") holder.process = DecimalNumber(value, 19);
        if (key == "started") holder.started = DecimalNumber(value, 19);
        if (key == "since") holder.since = ParseTime(value);
    }
    return holder;
}

std::string LockText(const ProcessIdentity& self) {
    std::string text = "tarno lock\r\n";
    const auto add = [&](std::string_view key, const std::string& value) {
        text += std::string(key) + ": " + value + "\r\n";
    };
    add("token", RunToken());
    add("host", self.host);
    add("machine", self.machine);
    add("boot", self.boot);
    add("processes", self.processSpace);
    add("process", std::to_string(self.process));
    add("started", std::to_string(self.started));
    add("since", TimeText(SecondsNow()));
    return text;
}

// A lock file as found: its text and its time, by the share's clock.
struct SeenLock {
    std::string text;
    std::int64_t modified = 0;
};

// The lock file at `path`; nothing when there is none. One that is there
// and can't be read is a failure: it may be held.
std::optional<SeenLock> ReadLock(const std::string& path) {
    Opened file = OpenPathForReading(path);
    if (!file) {
        if (!InspectPath(path)) return std::nullopt;
        throw file.Failure();
    }
    std::array<Byte, LongestLockText> text{};
    const std::size_t got = ReadAt(*file, 0, text);
    const FileFacts facts = Inspect(*file);
    file->Close();
    return SeenLock{std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(got)), facts.modifiedSeconds};
}

bool SameText(const std::string& known, const std::string& ours) {
    return !known.empty() && !ours.empty() && known == ours;
}

// Whether no run that still goes on can hold the lock found. `now` is the
// time of the share's clock (a file just made there), where there is one.
bool Stale(const SeenLock& seen, bool seenByEveryRun, std::int64_t now) {
    const Holder holder = ParseHolder(seen.text);
    const ProcessIdentity self = ThisProcess();
    if (holder.token.empty() && !holder.process) {
        // Nothing valid in it: where every run here would hold the
        // directory's lock, and this one does, no run is there.
        if (seenByEveryRun) return true;
    } else if (SameText(holder.machine, self.machine) ||
               (holder.machine.empty() && !holder.host.empty() && EqualIgnoringAsciiCase(holder.host, self.host))) {
        const bool thisBoot = holder.boot.empty() || self.boot.empty() || holder.boot == self.boot;
        const bool thisNumbering =
            holder.processes.empty() || self.processSpace.empty() || holder.processes == self.processSpace;
        if (!thisBoot) {
            // Made before this machine started: its run ended with that boot.
            // (A clone with the same id and another boot is another machine.)
            const std::int64_t booted = BootTime();
            if (holder.since && booted != 0 && *holder.since < booted) return true;
        } else if (thisNumbering && holder.process) {
            // This very process holds no lock it has not made: an earlier
            // holder of the number (a reboot, a container) made it.
            if (*holder.process == self.process && holder.token != RunToken()) return true;
            const auto start = RunningProcessStart(*holder.process);
            if (!start) return true;
            if (holder.started && *holder.started != 0 && *start != 0 && *start != *holder.started) return true;
            return false;
        }
    }
    return now - seen.modified > LongestRunSeconds;
}

HostCause HolderOf(const std::string& path, const SeenLock& seen) {
    const Holder holder = ParseHolder(seen.text);
    const std::string since = TimeText(holder.since.value_or(seen.modified));
    if (holder.host.empty() || !holder.process) {
        return HostCause{path, "", "another run of tarno holds it (it names no holder), since " + since};
    }
    return HostCause{path, "",
                     "another run of tarno holds it: process " + std::to_string(*holder.process) + " on " +
                         holder.host + ", since " + since};
}

std::string TokenIn(const std::optional<SeenLock>& seen) { return seen ? ParseHolder(seen->text).token : ""; }

// Takes away the stale lock `seen` at `path`, by `ours` (this run's lock,
// written whole under a temporary name). True when the lock is this run's
// now; false when it is to be tried again (another run took the stale one
// away first); Busy refusals are thrown as the holder's cause.
bool TakeOver(const std::string& path, const SeenLock& seen, TemporaryFile& ours) {
    const auto isStale = [&](const std::optional<SeenLock>& found) { return found && found->text == seen.text; };
    if (ExchangeFiles(ours.Path(), path)) {
        // Ours is in place; what came out is the stale one, or another run's
        // new lock that replaced it meanwhile, which goes back.
        const auto cameOut = ReadLock(ours.Path());
        if (isStale(cameOut)) return true;
        if (!ExchangeFiles(ours.Path(), path)) RenameReplacing(ours.Path(), path);
        throw HolderOf(path, cameOut.value_or(SeenLock{}));
    }
    TemporaryFile aside(NextTemporaryPath(path));
    try {
        RenameReplacing(path, aside.Path());
    } catch (const IoError& failure) {
        aside.LetGo();
        if (failure.dosCode == FileNotFound) return false;  // another run took it away first
        throw;
    }
    const auto taken = ReadLock(aside.Path());
    if (isStale(taken)) return false;  // gone with `aside`; this run's is made next
    // Another run's new lock: it goes back, unless a third run has made one
    // meanwhile (that run's own check before it changes anything finds it).
    if (HardLink(aside.Path(), path) == NameOutcome::NotPossible) {
        NameOutcome renamed = RenameIfFree(aside.Path(), path);
        if (renamed == NameOutcome::NotPossible && !InspectPath(path)) {
            RenameReplacing(aside.Path(), path);
            renamed = NameOutcome::Done;
        }
        if (renamed == NameOutcome::Done) aside.LetGo();
    }
    throw HolderOf(path, taken.value_or(SeenLock{}));
}

// Gives `ours` the name TARNO.LCK in one step that fails when it is taken.
NameOutcome GiveName(TemporaryFile& ours, const std::string& path) {
    const NameOutcome linked = HardLink(ours.Path(), path);
    if (linked != NameOutcome::NotPossible) return linked;
    const NameOutcome renamed = RenameIfFree(ours.Path(), path);
    if (renamed == NameOutcome::Done) ours.LetGo();
    if (renamed != NameOutcome::NotPossible) return renamed;
    // Neither (FAT through FUSE): the name is made, then filled; a run that
    // meets it in between finds a lock that names nobody.
    auto made = CreateExclusive(path);
    if (!made) return NameOutcome::NameTaken;
    Opened text = OpenPathForReading(ours.Path());
    if (!text) throw IoError{GeneralFailure, false, text.failure};
    CopyContents(*text, *made);
    Flush(*made);
    made->Close();
    return NameOutcome::Done;
}

// Errors of creating a file in a folder that takes no new file: the run
// goes on without a lock file and meets that at its own temporary files.
bool TakesNoNewFile(int dosCode) {
    return dosCode == AccessDenied || dosCode == WriteProtected || dosCode == DiskWriteError ||
           dosCode == PathNotFound || dosCode == FileNotFound;
}

}  // namespace

LockFileTaking TakeLockFile(const std::string& hostDirectory, bool seenByEveryRun, LockFile& held) {
    const std::string path = hostDirectory + std::string(LockFileName);
    TemporaryFile ours;
    try {
        ours = CreateTemporaryBeside(path);
    } catch (const IoError& failure) {
        if (TakesNoNewFile(failure.dosCode)) return {LockFileTaking::NotMade, failure.cause, {}};
        return {LockFileTaking::Failed, failure.cause, {}};
    }
    std::int64_t shareNow = 0;
    try {
        const std::string text = LockText(ThisProcess());
        WriteAll(ours.Handle(), std::vector<Byte>(text.begin(), text.end()));
        shareNow = Inspect(ours.Handle()).modifiedSeconds;
        ours.Commit();
    } catch (const IoError& failure) {
        if (TakesNoNewFile(failure.dosCode)) return {LockFileTaking::NotMade, failure.cause, {}};
        return {LockFileTaking::Failed, failure.cause, {}};
    }
    try {
        std::string staleToken;
        for (int round = 0; round < TakeOverRounds; ++round) {
            if (GiveName(ours, path) == NameOutcome::Done) {
                // Known by its contents: on NFS a link may report a failure
                // that succeeded, or the reverse.
                held.path = path;
                if (TokenIn(ReadLock(path)) != RunToken()) {
                    held.path.clear();
                    continue;
                }
                return {LockFileTaking::Held, {}, staleToken};
            }
            const auto seen = ReadLock(path);
            if (!seen) continue;  // its holder has just removed it
            if (TokenIn(seen) == RunToken()) {
                held.path = path;
                return {LockFileTaking::Held, {}, staleToken};
            }
            if (!Stale(*seen, seenByEveryRun, shareNow)) return {LockFileTaking::Busy, HolderOf(path, *seen), {}};
            staleToken = ParseHolder(seen->text).token;
            if (TakeOver(path, *seen, ours)) {
                held.path = path;
                return {LockFileTaking::Held, {}, staleToken};
            }
        }
        return {LockFileTaking::Busy, HostCause{path, "", "other runs of tarno keep making it"}, {}};
    } catch (const HostCause& holder) {
        return {LockFileTaking::Busy, holder, {}};
    } catch (const IoError& failure) {
        return {LockFileTaking::Failed, failure.cause, {}};
    }
}

std::optional<HostCause> LockFileHolder(const std::string& hostDirectory, bool seenByEveryRun) {
    const std::string path = hostDirectory + std::string(LockFileName);
    try {
        const auto seen = ReadLock(path);
        if (!seen || Stale(*seen, seenByEveryRun, SecondsNow())) return std::nullopt;
        return HolderOf(path, *seen);
    } catch (const IoError&) {
        return std::nullopt;  // the run meets the folder itself
    }
}

bool StillHeld(const LockFile& held) { return !held.path.empty() && TokenIn(ReadLock(held.path)) == RunToken(); }

std::optional<HostCause> ReleaseLockFile(const LockFile& held) noexcept {
    if (held.path.empty()) return std::nullopt;
    try {
        if (TokenIn(ReadLock(held.path)) == RunToken()) RemoveFile(held.path);
    } catch (const IoError& failure) {
        return failure.cause;
    } catch (...) {
        return HostCause{held.path, "", "it could not be read"};
    }
    return std::nullopt;
}

}  // namespace tarno::host
