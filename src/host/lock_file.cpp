#include "host/lock_file.hpp"

#include <algorithm>
#include <array>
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

// No run takes this long: an older lock of another machine is no live run's.
constexpr std::int64_t LongestRunSeconds = std::int64_t{60} * 60;

// Rounds of "it exists, it is stale, take it away, try again" before giving
// up: other runs that keep making it are runs at work.
constexpr int TakeOverRounds = 5;

// Tries in the guard (about a third of a second of waits in all) before
// another run's file there is judged: a live run is in there for milliseconds.
constexpr int TriesBeforeJudging = 4;

// What a lock file names, its lines' keys in the order they are written
// (what it does not name stays empty). Older versions wrote only host,
// process and since.
namespace key {
enum : std::size_t { Token, Host, Machine, Boot, Processes, Process, Started, Since, Count };
}  // namespace key
constexpr std::array<std::string_view, key::Count> Keys{"token",     "host",    "machine", "boot",
                                                        "processes", "process", "started", "since"};
using Holder = std::array<std::string, key::Count>;

Holder ParseHolder(std::string_view text) {
    Holder holder;
    for (const std::string_view line : LinesOf(text)) {
        const auto keyed = KeyAndValue(line);
        const auto found = keyed ? std::ranges::find(Keys, keyed->first) : Keys.end();
        if (found != Keys.end()) holder[static_cast<std::size_t>(found - Keys.begin())] = keyed->second;
    }
    return holder;
}

std::vector<Byte> LockText() {
    const ProcessIdentity self = ThisProcess();
    const std::string process = std::to_string(self.process), started = std::to_string(self.started);
    const Holder holder{RunToken(),        self.host, self.machine, self.boot,
                        self.processSpace, process,   started,      TimeText(SecondsNow())};
    std::string text = "tarno lock\r\n";
    for (std::size_t i = 0; i < key::Count; ++i) text += std::string(Keys[i]) + ": " + holder[i] + "\r\n";
    return {text.begin(), text.end()};
}

// A lock file as found: its text and its time, by the share's clock.
struct SeenLock {
    std::string text;
    std::int64_t modified = 0;
};

// The lock file at `path`; nothing when there is none (a share's client may
// still say that a name it has just seen go is there). One that is there and
// can't be read is a failure: it may be held.
std::optional<SeenLock> ReadLock(const std::string& path) {
    Opened file = OpenPathForReading(path);
    if (!file) {
        if (file.dosCode == FileNotFound || !InspectPath(path)) return std::nullopt;
        throw file.Failure();
    }
    std::array<Byte, LongestLockText> text{};
    const std::size_t got = ReadAt(*file, 0, text);
    const FileFacts facts = Inspect(*file);
    file->Close();
    return SeenLock{std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(got)), facts.modifiedSeconds};
}

// Whether no run that still goes on can hold the lock found. `now` is the
// time of the share's clock (a file just made there), where there is one.
bool Stale(const SeenLock& seen, bool seenByEveryRun, std::int64_t now) {
    const Holder holder = ParseHolder(seen.text);
    const ProcessIdentity self = ThisProcess();
    const auto process = DecimalNumber(holder[key::Process], 19), started = DecimalNumber(holder[key::Started], 19);
    if (holder[key::Token].empty() && !process) {
        if (seenByEveryRun) return true;
    } else if (holder[key::Machine].empty()
                   ? !holder[key::Host].empty() && EqualIgnoringAsciiCase(holder[key::Host], self.host)
                   : holder[key::Machine] == self.machine) {
        // A boot or a numbering of processes that one of the two does not name counts as the same.
        const auto same = [](const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; };
        if (!same(holder[key::Boot], self.boot)) {
            // Made before this machine started: its run ended with that boot.
            // (A clone with the same id and another boot is another machine.)
            const std::int64_t booted = BootTime();
            const auto since = ParseTime(holder[key::Since]);
            if (since && booted != 0 && *since < booted) return true;
        } else if (same(holder[key::Processes], self.processSpace) && process) {
            // This very process holds no lock it has not made: an earlier
            // holder of the number (a reboot, a container) made it.
            if (*process == self.process && holder[key::Token] != RunToken()) return true;
            const auto start = RunningProcessStart(*process);
            return !start || (started && *started != 0 && *start != 0 && *start != *started);
        }
    }
    return now - seen.modified > LongestRunSeconds;
}

HostCause HolderOf(const std::string& path, const SeenLock& seen) {
    const Holder holder = ParseHolder(seen.text);
    const auto process = DecimalNumber(holder[key::Process], 19);
    const std::string who = holder[key::Host].empty() || !process
                                ? " (it names no holder)"
                                : ": process " + std::to_string(*process) + " on " + holder[key::Host];
    const std::string since = TimeText(ParseTime(holder[key::Since]).value_or(seen.modified));
    return HostCause{path, "", "another run of tarno holds it" + who + ", since " + since};
}

std::string TokenIn(const std::optional<SeenLock>& seen) { return seen ? ParseHolder(seen->text)[key::Token] : ""; }

// How a run judges the locks it meets (Stale), and its use of the guard.
struct Judging {
    bool seenByEveryRun = false;
    std::int64_t shareNow = 0;
    std::string guard{};  // its path, once used
    bool guardMade = false;
};

// GiveName by a plain rename, made while this run is alone in the guard
// (the header tells where). A run moves its lock file in and lists the
// folder: only one that finds no other run's file there goes on (of two that
// move in at once, each finds the other's); the others move theirs out and
// wait. Only renames and listings reach the server, which SMB and NFS decide
// in one step. A killed run's file there is judged as its lock would be, a
// stale one removed by its own name (no other run's). The guard stays until
// the lock's holder ends, or until a run that made it and did not get the
// lock is turned away (on SMB, removing a folder that another client looks
// into holds that client up for seconds).
NameOutcome GiveNameInGuard(TemporaryFile& file, const std::string& path, Judging& judging) {
    const std::string directory = DirectoryOf(path), guard = directory + std::string(LockGuardName);
    judging.guard = guard;
    // Inside it, with the separator its folder's path has (the host's).
    const std::string folder =
        guard + (directory.empty() ? HostDirectory("/") : directory.substr(directory.size() - 1));
    const std::string name = NameOf(file.Path()), inside = folder + name;
    for (int tries = 1;; ++tries) {
        // One another run made will do.
        if (MakeDirectory(guard) == NameOutcome::Done) judging.guardMade = true;
        try {
            RenameReplacing(file.Path(), inside);
        } catch (const IoError& failure) {
            // The folder went just then (its holder's run ended).
            const bool folderWent = failure.dosCode == FileNotFound || failure.dosCode == PathNotFound;
            if (!folderWent || !WaitBeforeTryingAgain(tries)) throw;
            continue;
        }
        std::optional<SeenLock> live;
        try {
            const auto others = ListDirectory(folder);
            for (const std::string& other : others) {
                if (other == name) continue;
                // Another run's is read only once it has stayed a while (a
                // killed run's): on SMB, opening a file another client moves
                // out just then holds this run up for seconds. Where every
                // run sees the directory's lock, no other run is in the guard.
                const auto seen = judging.seenByEveryRun       ? std::optional(SeenLock{})
                                  : tries > TriesBeforeJudging ? ReadLock(folder + other)
                                                               : std::nullopt;
                if (seen && Stale(*seen, judging.seenByEveryRun, judging.shareNow)) {
                    RemoveFile(folder + other);
                } else {
                    live = seen.value_or(SeenLock{});
                }
            }
            // A listing that can't be had, or lacks this run's own file,
            // shows nobody alone.
            if (std::ranges::find(others, name) == others.end()) live = SeenLock{};
            if (!live) {
                // Looked for in the folder's listing (opening it just as
                // another run has renamed it there would hold this run up),
                // which must show the guard itself.
                const auto names = ListDirectory(DirectoryOf(path));
                const auto shows = [&](std::string_view wanted) {
                    return std::ranges::any_of(names,
                                               [&](const std::string& n) { return EqualIgnoringAsciiCase(n, wanted); });
                };
                const bool free = shows(LockGuardName) && !shows(LockFileName);
                RenameReplacing(inside, free ? path : file.Path());
                if (free) file.LetGo();
                return free ? NameOutcome::Done : NameOutcome::NameTaken;
            }
            RenameReplacing(inside, file.Path());
        } catch (...) {
            RemoveQuietly(inside);
            throw;
        }
        if (!WaitBeforeTryingAgain(tries)) throw HolderOf(path, *live);
    }
}

// Gives `file` the name `path` in one step that fails when it is taken.
NameOutcome GiveName(TemporaryFile& file, const std::string& path, Judging& judging) {
    const NameOutcome linked = HardLink(file.Path(), path);
    if (linked != NameOutcome::NotPossible) return linked;
    const NameOutcome renamed = RenameIfFree(file.Path(), path);
    if (renamed == NameOutcome::Done) file.LetGo();
    return renamed != NameOutcome::NotPossible ? renamed : GiveNameInGuard(file, path, judging);
}

// Takes away the stale lock `seen` at `path` by `ours`, this run's lock
// written whole. True: the lock is this run's now; false: to be tried again
// (the stale one is gone); another run's lock is thrown as its holder.
bool TakeOver(const std::string& path, const SeenLock& seen, TemporaryFile& ours, Judging& judging) {
    const auto isStale = [&](const std::optional<SeenLock>& found) { return found && found->text == seen.text; };
    if (ExchangeFiles(ours.Path(), path)) {
        // What came out is the stale one, or another run's new lock, which goes back.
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
    static_cast<void>(GiveName(aside, path, judging));
    throw HolderOf(path, taken.value_or(SeenLock{}));
}

// The errors of a folder that takes no new file (NotMade).
bool TakesNoNewFile(int dosCode) {
    return dosCode == AccessDenied || dosCode == WriteProtected || dosCode == DiskWriteError ||
           dosCode == PathNotFound || dosCode == FileNotFound;
}

// TakeLockFile, once this run's lock file is written whole as `ours`.
LockFileTaking GiveLockFileItsName(const std::string& path, TemporaryFile& ours, Judging& judging) {
    LockFileTaking taking{LockFileTaking::Held};
    const auto holding = [&] {
        taking.held = LockFile{path, judging.guard};
        return taking;
    };
    try {
        for (int round = 0; round < TakeOverRounds; ++round) {
            // Known by its contents, however naming it went: on NFS a link
            // may report a failure that succeeded, or the reverse.
            const bool named = GiveName(ours, path, judging) == NameOutcome::Done;
            if (named) holding();
            const auto seen = ReadLock(path);
            if (TokenIn(seen) == RunToken()) return holding();
            taking.held = LockFile{};
            if (named || !seen) continue;  // (none: its holder has just removed it)
            if (!Stale(*seen, judging.seenByEveryRun, judging.shareNow)) throw HolderOf(path, *seen);
            taking.staleToken = ParseHolder(seen->text)[key::Token];
            if (TakeOver(path, *seen, ours, judging)) return holding();
        }
        throw HostCause{path, "", "other runs of tarno keep making it"};
    } catch (const HostCause& holder) {
        return {LockFileTaking::Busy, holder};
    } catch (const IoError& failure) {
        // (One it named already goes, as at the end of a run.)
        static_cast<void>(ReleaseLockFile(taking.held));
        return {LockFileTaking::Failed, failure.cause};
    }
}

}  // namespace

LockFileTaking TakeLockFile(const std::string& hostDirectory, bool seenByEveryRun) {
    const std::string path = hostDirectory + std::string(LockFileName);
    TemporaryFile ours;
    Judging judging{seenByEveryRun};
    try {
        ours = CreateTemporaryBeside(path);
        WriteAll(ours.Handle(), LockText());
        judging.shareNow = Inspect(ours.Handle()).modifiedSeconds;
        ours.Commit();
    } catch (const IoError& failure) {
        return {TakesNoNewFile(failure.dosCode) ? LockFileTaking::NotMade : LockFileTaking::Failed, failure.cause};
    }
    LockFileTaking taking = GiveLockFileItsName(path, ours, judging);
    // (Not while another run is in it, nor where another run made it again.)
    if (taking.outcome != LockFileTaking::Held && judging.guardMade) RemoveDirectoryQuietly(judging.guard);
    return taking;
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
    try {
        if (StillHeld(held)) RemoveFile(held.path);
    } catch (const IoError& failure) {
        return failure.cause;
    } catch (...) {
        return HostCause{held.path, "", "it could not be read"};
    }
    if (!held.guard.empty()) RemoveDirectoryQuietly(held.guard);
    return std::nullopt;
}

}  // namespace tarno::host
