// The ProBoard files a run writes. All are staged (see host/staged_file.hpp)
// and put in place together, MGROUPS.PB first, only when every phase has
// succeeded; any other end of the run removes the staged files, so a failed
// run changes no ProBoard file.
//
// With --keep-edits a third file goes with them, last: MSGAREAS.TNB, the
// records tarno wrote (the base of the next run's merge). It is never newer
// than the MSGAREAS.PB beside it: a run killed between the two leaves the
// base of the run before, which at worst makes the next run take as the
// sysop's own a value tarno itself wrote, equal to what it writes again;
// whereas a new base beside an old MSGAREAS.PB would make tarno's old values
// look like the sysop's edits and keep them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory.hpp"
#include "host/staged_file.hpp"
#include "proboard/area_merge.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

struct ProBoardOutputs {
    std::optional<host::StagedFile> Groups;  // MGROUPS.PB, from WriteGroups
    std::optional<host::StagedFile> Areas;   // MSGAREAS.PB, from "clear" or WriteAreas
    // MSGAREAS.PB was emptied by "clear": WriteAreas starts from an empty file.
    bool AreasCleared = false;
    // --backup: each file replaced is kept as it was (MGROUPS.BAK, MSGAREAS.BAK,
    // MSGAREAS.TBB).
    bool MakeBackups = false;
    // --keep-edits: MSGAREAS.PB is merged with the sysop's edits, against the
    // base, which is written anew.
    bool KeepEdits = false;
    std::optional<host::StagedFile> Base;  // MSGAREAS.TNB, from WriteAreas
    KeptEdits Edits;                       // what the merge kept of the sysop's
    // --max-changes and --log count the records a real run changes: the bytes
    // of MSGAREAS.PB as it is met are kept to compare with, and the bytes
    // WriteAreas staged (which a real run otherwise holds only in its
    // temporary file) are kept here.
    bool KeepAreasAsMet = false;
    host::ReadBytes AreasAsWritten;
    // --restore: each file is staged with its backup's bytes
    // (run/restore.hpp); the groups file put back holds this many groups.
    bool Restoring = false;
    std::size_t GroupsRestored = 0;
};

extern ProBoardOutputs Outputs;

// The base of --keep-edits, beside MSGAREAS.PB, and its backup.
constexpr std::string_view BaseFileName = "MSGAREAS.TNB";
constexpr std::string_view BaseBackupName = "MSGAREAS.TBB";

// The backup of a file a run writes: "MGROUPS.BAK" of "MGROUPS.PB",
// "MSGAREAS.TBB" of the base.
std::string BackupName(std::string_view name);

// The files a run may replace in the ProBoard directory: the three it writes
// and their backups (leftovers of killed runs are named after them).
extern const std::array<std::string, 6> ProBoardReplacedNames;

// Begins staging MGROUPS.PB, MSGAREAS.PB or MSGAREAS.TNB in the ProBoard
// directory, with its backup place (and the backup as read, where the
// options give it).
host::StagedFile StageProBoardFile(std::string_view name, host::StageOptions options);

// Runs a staging step of a phase; a file it can't open or create ends the
// run with "Unable to open <name>", and standard error says why (a file that
// must exist and is not in the ProBoard folder is said as such).
template <typename Step>
void StageOrUnableToOpen(std::string_view name, Step step) {
    try {
        step();
    } catch (const host::IoError& failure) {
        if (!failure.opening) throw;
        const std::string message = "Unable to open " + std::string(name);
        // A file or a folder not there: where PB names no folder, the run has
        // said so already, and a temporary file's cause would only repeat it.
        if (failure.dosCode == host::FileNotFound || failure.dosCode == host::PathNotFound) {
            FailUnableToOpen(message, name, PbDir, "PB", failure.cause.Described());
        }
        Fail(message, FatalError, failure.cause.Described());
    }
}

// Puts every staged file in place, in order (MGROUPS.PB, MSGAREAS.PB, then
// MSGAREAS.TNB), as one transaction journaled in the ProBoard directory. A
// failure puts back what was already replaced and ends the run; standard
// error tells what could not be put back, and what was left behind once the
// files were in place.
void PutOutputsInPlace();
// Removes every staged file, leaving the old files as they were.
void DiscardOutputs() noexcept;

// The message line for a file the run must not replace.
std::string RefusalMessage(const host::ReplaceRefused& refused);

}  // namespace tarno
