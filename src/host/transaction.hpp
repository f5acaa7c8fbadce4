// Putting a run's files in place as one transaction: a plan, built whole
// before anything changes, run by one executor, journaled so that the next
// run can finish what a killed one began (staged_file.hpp tells the order).
//
// The plan is a list of replacements, each a name that gets a new file, run
// in order, the directories changed synced before the next and after the last:
//   - check: the name still holds the file as met (its fingerprint), or none;
//   - step: an existing file is exchanged with the new one, and what came
//     out is checked at once (the file met, no program opening it for
//     writing); without an exchange the old file first gets a second name (a
//     link, or a synced copy), the name is checked once more and renamed
//     over; a name that had no file is given only where none has it;
//   - inverse: only while the name holds the new file, unchanged: the
//     exchange again, the old file renamed back, or the new one removed;
//     otherwise it is left, and the run says where the old file is kept.
// A step that may be undone must keep the old file: the executor checks
// that it does (a std::logic_error otherwise).
//
// The journal, TARNO.JNL beside TARNO.LCK, holds the plan: synced whole
// under a name of its own and then named, before the first step; a line
// added as each is done; removed once the old files' second names are. A
// run that holds the lock and finds one knows its run was killed (or could
// not remove everything) and finishes it first: forward where one of the
// run's own files (not a backup) is in place, else back. What each name
// holds is told by the journal's facts of the old and the new file, not by
// its lines of progress (a power cut may lose those); the names it then
// removes are exactly those the journal lists.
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

// What tells a file again: its facts, or where they can't be relied on
// (coarse times, files renumbered per mount) a checksum of its bytes alone.
struct Fingerprint {
    FileFacts facts;
    std::optional<std::uint64_t> checksum;
};
// The fingerprint of a file; `bytes` are its contents (read from `path`
// where needed and not given).
Fingerprint FingerprintOf(const FileFacts& facts, bool idsStable, std::optional<std::span<const Byte>> bytes,
                          const std::string& path);

// What another program did to the file at `path` since it was `expected`
// (none, for an empty one), in a refusal's words; empty: it holds it still.
std::optional<std::string> ChangeSince(const std::string& path, const std::optional<Fingerprint>& expected);

// One name that gets a new file.
struct Replacement {
    std::string name;                               // as the program names it: "MSGAREAS.PB", "MSGAREAS.BAK"
    std::string path;                               // the name replaced (a host path)
    std::string incoming;                           // the new file, under a temporary name beside it
    std::string kept;                               // the second name the old file gets where it is not exchanged
    std::optional<Fingerprint> old;                 // the file replaced, as met; empty where there was none
    Fingerprint fresh;                              // the new file
    bool backup = false;                            // a .BAK file, not one of the run's own files
    std::optional<std::span<const Byte>> oldBytes;  // where the run holds them (for a copy)
    File lease;  // on the old file, from the check before the first step to its own (Linux)
    enum class By { Nothing, Exchange, NewName, Rename } by = By::Nothing;
};

// A name that could not be put back after a failure, and why.
struct LeftBehind {
    std::string name;
    std::string keptAt;  // where its old file is ("" where there was none)
    HostCause cause;
    bool othersInPlace = false;  // another program's file is in its place, and stays
};

// A file the run must not replace (the run says why in its own words).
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

// Runs `plan`, the journal in `journalDirectory`. On a failure (IoError,
// ReplaceRefused) the steps done are undone in reverse, each synced, and it
// is rethrown, `left` told what could not be put back. Returns what the old
// files were kept under that could not be removed (the journal stays then).
std::vector<HostCause> RunPlan(std::vector<Replacement>& plan, const std::string& journalDirectory,
                               std::vector<LeftBehind>& left);

// Finishes the journal a killed run left in `journalDirectory`, if any:
// forward or back. `claimFolder` claims each other folder it names (and
// throws where it can't). Returns the lines for standard error.
std::vector<std::string> FinishJournal(const std::string& journalDirectory,
                                       const std::function<void(const std::string&)>& claimFolder);

// Whether a journal waits in `journalDirectory` (a dry run's warning).
bool JournalWaits(const std::string& journalDirectory);

}  // namespace tarno::host
