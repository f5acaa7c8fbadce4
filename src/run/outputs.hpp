// The ProBoard files a run writes. Both are staged (see host/staged_file.hpp)
// and put in place together, MGROUPS.PB first, only when every phase has
// succeeded; any other end of the run removes the staged files, so a failed
// run changes no ProBoard file.
#pragma once

#include <optional>

#include "host/staged_file.hpp"

namespace tarno {

struct ProBoardOutputs {
    std::optional<host::StagedFile> Groups;  // MGROUPS.PB, from WriteGroups
    std::optional<host::StagedFile> Areas;   // MSGAREAS.PB, from "clear" or WriteAreas
    // MSGAREAS.PB was emptied by "clear": WriteAreas starts from an empty file.
    bool AreasCleared = false;
};

extern ProBoardOutputs Outputs;

// Puts every staged file in place, in order. A failure puts back what was
// already replaced and is thrown as an IoError.
void PutOutputsInPlace();
// Removes every staged file, leaving the old files as they were.
void DiscardOutputs() noexcept;

}  // namespace tarno

namespace tarno {

// A dry run's end: instead of putting the staged files in place, tells what
// doing so would change, from the staged contents and the files as they are
// now. Nothing is written to any file.
void ReportDryRun();

}  // namespace tarno
