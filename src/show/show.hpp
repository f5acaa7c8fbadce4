// tarno-show: prints ProBoard's MGROUPS.PB and MSGAREAS.PB the way a sysop
// wants to check them, through the same record layouts tarno writes them
// with (proboard/layout.hpp) and the same console rendering (code page 437;
// control bytes from a file are shown as their glyphs, never sent raw); or,
// for scripts, as one JSON document; or compares two set-ups.
//
//   tarno-show [--json] [--all] [DIRECTORY|FILE]
//   tarno-show [--json] --diff OLD NEW
//
// DIRECTORY is the ProBoard directory; without it the "PB" variable names
// it. File names are found without regard to letter case, as tarno does. A
// FILE is named by its path: a name that begins with MGROUPS (any case, any
// extension) is a group file, one that begins with MSGAREAS an area file.
// Empty (all zero) records are left out unless --all is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::show {

// Exit codes. When several files have problems, the first one found counts
// (MGROUPS.PB is read first); what can be shown is shown all the same.
enum ShowExit : int {
    Shown = 0,
    FileMissing = 1,       // a file not found, or not openable (a directory, no permission)
    FileDamaged = 2,       // a file that is not a whole number of records
    ReadFailed = 3,        // the system reported a read error
    OutputNotWritten = 4,  // standard output could not be written (--diff too): a full disk, a closed file
    UsageError = 255,      // an unknown option, more than one directory or file, a file of another name, no directory
};

// The exit codes of --diff, as diff(1) has them (and UsageError).
enum DiffExit : int {
    Equal = 0,
    Different = 1,
    DiffFileTrouble = 2,  // a file not found, not openable, or damaged
    DiffReadFailed = 3,   // the system reported a read error
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

// The whole command: output goes to the host console (standard output, or
// memory in tests). Returns the exit code; a line that could not be written
// ends it there with OutputNotWritten (see show/output.hpp).
int Show(const std::vector<std::string>& arguments, const EnvironmentLookup& environment);

}  // namespace tarno::show
