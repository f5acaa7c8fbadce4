// Putting a run's files in place as one transaction: a plan, built whole
// before anything changes, run by one executor, journaled so that the next
// run can finish what a killed one began.
//
// The plan is a list of replacements: a name (MGROUPS.BAK, MSGAREAS.BAK,
// MGROUPS.PB, MSGAREAS.PB, in that order) that gets a new file, made beside
// it under a temporary name. From them the executor makes its steps: each
// replacement, a sync of the directories changed before the next one and
// after the last (so that a power cut can't keep a later rename and lose an
// earlier one), the commit, and then the removal of what the old files were
// kept under. Each replacement has its check and its inverse:
//   - check: the name still holds the file as it was met (the same file,
//     size and time; by its bytes where times are coarse or files are
//     renumbered), or none where there was none;
//   - step: an existing file is exchanged with the new one in one step
//     (renameat2 RENAME_EXCHANGE), and what came out, now under the
//     temporary name, is checked at once: it must be the file met, and no
//     program may have begun to open it for writing (its lease); where the
//     file system refuses the exchange, the old file first gets a second
//     name (a link, or a synced copy), the name is checked once more, and
//     the new file is renamed over it; a name that had no file is given
//     only where none has it (RENAME_NOREPLACE);
//   - inverse: only while the name still holds the new file, unchanged: the
//     exchange again, the old file renamed back from its second name, or
//     the new file removed. Otherwise it is left, and the run says where the
//     old file is kept.
// A step whose undoing would need the old file must keep it: the executor
// checks that it does (a std::logic_error otherwise). When a step or a check
// fails, the steps done are undone in reverse, with the directory syncs
// between them, and the failure is thrown with what could not be put back.
//
// The journal, TARNO.JNL beside TARNO.LCK, holds the plan. It is written
// and synced under a temporary name and given its name before the first
// step, each step adds a line when it is done, and it goes when the run has
// succeeded and removed what the old files were kept under. A run that holds
// the folder's lock and finds a journal knows that its run was killed (or
// could not remove everything): it finishes it first. Where one of the
// run's own files (not a backup) is in place already it goes forward and
// completes the rest; else it takes the backups back. What is under each
// name is told by the journal's facts of the old and the new file, not by
// its lines of progress (a power cut may have lost those). The names it
// then removes are exactly those the journal lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/files.hpp"

namespace tarno::host {

inline constexpr std::string_view JournalName = "TARNO.JNL";

// What tells a file again: its facts, and, where those can't be relied on
// (times too coarse to tell a save, files renumbered per mount), a checksum
// of its bytes, which then decides alone.
struct Fingerprint {
    FileFacts facts;
    std::optional<std::uint64_t> checksum;
};
// The checksum of some bytes.
std::uint64_t Checksum(std::span<const Byte> bytes);
// The fingerprint of the file `facts` tells of, at a folder whose files are
// renumbered or not (`idsStable`); `bytes` are its contents, read from
// `path` where they are needed and not given.
Fingerprint FingerprintOf(const FileFacts& facts, bool idsStable, std::optional<std::span<const Byte>> bytes,
                          const std::string& path);

// What another program did to the file at `path` since it was `expected`
// (none at all for an empty one), in the words of a refusal; empty when it
// holds it still.
std::optional<std::string> ChangeSince(const std::string& path, const std::optional<Fingerprint>& expected);

// One name that gets a new file.
struct Replacement {
    std::string name;      // as the program names it: "MSGAREAS.PB", "MSGAREAS.BAK"
    std::string path;      // the name replaced (a host path)
    std::string incoming;  // the new file, under a temporary name beside it
    std::string kept;      // the second name the old file gets where it is not exchanged
    std::optional<Fingerprint> old;  // the file replaced, as met; empty where there was none
    Fingerprint fresh;               // the new file
    bool backup = false;             // a .BAK file, not one of the run's own files
    // The old bytes, where the run holds them (for a copy, where no link
    // can be made).
    std::optional<std::span<const Byte>> oldBytes;
    // The lease held on the old file from the check before the first step
    // until its own step (Linux; not open where there is none).
    File lease;
    // How the step went, filled by the executor.
    enum class By { Nothing, Exchange, NewName, Rename } by = By::Nothing;
};

// A name that could not be put back after a failure, and why; the line on
// standard error says where the old file is kept.
struct LeftBehind {
    std::string name;
    std::string keptAt;  // where its old file is ("" where there was none)
    HostCause cause;
    bool othersInPlace = false;  // another program's file is in its place, and stays
};

// A file the run must not replace; the run says why in its own words.
struct ReplaceRefused {
    enum Reason {
        OtherHardLinks,    // replacing it would split it from its other names
        ChangedMeanwhile,  // another program saved it after it was read
        OpenForWriting,    // another program has it open for writing
        InUse,             // another program, here or on another machine, holds it open so that it may not be replaced
        DirectoryInUse,    // another run holds the lock of its directory
        LockFailed,        // the lock of its directory could not be taken
    };
    Reason reason;
    std::string name;  // the file as the program names it ("" for the directory itself)
    HostCause cause;   // the file as the host spells it, and what was found
};

// Runs `plan` as described above, the journal in `journalDirectory`. On a
// failure (IoError, ReplaceRefused) the steps done are undone,
// and the failure is rethrown after `left` has been told what could not be
// put back. What the old files were kept under is removed at the end;
// those that can't be are returned (the journal then stays, and the next run
// removes them).
std::vector<HostCause> RunPlan(std::vector<Replacement>& plan, const std::string& journalDirectory,
                               std::vector<LeftBehind>& left);

// Finishes the journal a killed run left in `journalDirectory`, if there is
// one: forward or back, as told above. `claimFolder` is asked to claim
// each other folder the journal names (it throws when it can't).
// Returns the lines for standard error (what was done, and what could not
// be), empty where there was no journal.
std::vector<std::string> FinishJournal(const std::string& journalDirectory,
                                       const std::function<void(const std::string&)>& claimFolder);

// Whether a journal waits in `journalDirectory` (a dry run's warning).
bool JournalWaits(const std::string& journalDirectory);

}  // namespace tarno::host
