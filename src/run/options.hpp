// tarno's command line. Beside the options, one argument has a meaning: the
// first argument that is not an option, which empties MSGAREAS.PB first when
// it is exactly "clear". Any other argument is ignored, as it always was,
// and the run warns of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

struct RunOptions {
    bool help = false;     // --help, -h, -? or /?
    bool version = false;  // --version
    bool dryRun = false;   // --dry-run
    bool check = false;    // --check: a dry run whose exit code tells whether a real run would change a file
    bool backup = false;   // --backup: keep each replaced file as MGROUPS.BAK or MSGAREAS.BAK
    bool DryRun() const { return dryRun || check; }
    std::optional<std::string> firstArgument;  // the first argument that is not an option
    std::optional<std::string> unknownOption;  // the first option that is none of the above
    // A warning (UTF-8) for each plain argument that does nothing: what it
    // was taken as, and what was likely meant ("CLEAR", "/backup").
    std::vector<std::string> ignoredArguments;
};

// Reads the options wherever they stand; "--" ends them, so every argument
// after it is a plain argument. An argument that begins with "-" is an option.
RunOptions ParseOptions(const std::vector<std::string>& arguments);

// The texts of --help and --version, and the line for an unknown option, all
// through the console operations.
void ShowHelp();
void ShowVersion();
void ShowUnknownOption(std::string_view option);

}  // namespace tarno
