// What the run tells a sysop, on standard error, of the folders PB and GE
// name and of the files it looks for in them: a folder that is not there
// (with the value as given and the folder it became), a value of GE cut at
// its first space, a file that is not in its folder. Standard output and the
// exit codes stay as they are: the phases still end the run with their own
// lines ("Unable to open SETUP.GE").
#pragma once

#include <string>
#include <string_view>

namespace tarno {

// The folder of GE: its value up to its first space, the rule the board's
// batch files rely on. What was left out is told with the first trouble GE
// gives.
std::string_view CutGe(std::string_view value);

// Tells what is wrong with the folder `variable` names (`value` as given,
// `dosDirectory` the directory text the run made of it): none there, or no
// folder. Nothing when it is a folder.
void CheckFolder(std::string_view variable, std::string_view value, std::string_view dosDirectory);

// Tells that `fileName` is not in `dosDirectory`, the folder of `variable`
// ("" for the current folder), when it is not there and its folder is. For
// a run that says "Unable to open <fileName>". Returns whether the trouble
// is told: the file not found now, or its folder missing (told when the run
// began).
bool TellIfNotFound(std::string_view fileName, std::string_view dosDirectory, std::string_view variable);

}  // namespace tarno
