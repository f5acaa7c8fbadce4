// The ProBoard files a run writes. Both are staged (see host/staged_file.hpp)
// and put in place together, MGROUPS.PB first, only when every phase has
// succeeded; any other end of the run removes the staged files, so a failed
// run changes no ProBoard file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/staged_file.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

struct ProBoardOutputs {
    std::optional<host::StagedFile> Groups;  // MGROUPS.PB, from WriteGroups
    std::optional<host::StagedFile> Areas;   // MSGAREAS.PB, from "clear" or WriteAreas
    // MSGAREAS.PB was emptied by "clear": WriteAreas starts from an empty file.
    bool AreasCleared = false;
    // --backup: each file replaced is kept as it was (MGROUPS.BAK, MSGAREAS.BAK).
    bool MakeBackups = false;
    // --max-changes and --log count the records a real run changes: the bytes
    // of MSGAREAS.PB as it is met are kept to compare with, and the bytes
    // WriteAreas staged (which a real run otherwise holds only in its
    // temporary file) are kept here.
    bool KeepAreasAsMet = false;
    std::vector<Byte> AreasAsWritten;
};

extern ProBoardOutputs Outputs;

// The files a run may replace in the ProBoard directory: the two it writes
// and their backups.
extern const std::array<std::string, 4> ProBoardReplacedNames;
// Their backups (--backup).
extern const std::array<std::string, 2> ProBoardBackupNames;

// Begins staging MGROUPS.PB or MSGAREAS.PB in the ProBoard directory, with
// its backup place.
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
        if (failure.dosCode == host::FileNotFound) FailUnableToOpen(message, name, PbDir, "PB");
        Fail(message, FatalError, failure.cause.Described());
    }
}

// Puts every staged file in place, in order. A failure puts back what was
// already replaced and is thrown.
void PutOutputsInPlace();
// Removes every staged file, leaving the old files as they were.
void DiscardOutputs() noexcept;

// The message line for a file the run must not replace.
std::string RefusalMessage(const host::ReplaceRefused& refused);

// The line on standard error for a file that could not be put back after a
// failure: for MGROUPS.PB or MSGAREAS.PB, which files disagree and where the
// old bytes are.
std::string UndoFailureLine(const host::UndoFailure& failure);

}  // namespace tarno
