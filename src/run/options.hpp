// tarno's command line. Beside the options, one argument has a meaning: the
// first argument that is not an option, which empties MSGAREAS.PB first when
// it is exactly "clear". Any other argument is ignored, as it always was,
// and the run warns of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
    bool strict = false;   // --strict: a run with a warning changes nothing
    // --max-changes N: a run that would change more than N records of
    // MSGAREAS.PB changes nothing.
    std::optional<std::uint32_t> maxChanges;
    // --exclude TAG, as often as given: echo tags (a trailing "*" matches
    // every tag that begins with the text before it) left out as areas GEcho
    // does not carry on the board.
    std::vector<std::string> excludes;
    std::optional<std::string> log;  // --log FILE: the run's line, appended to FILE
    bool keepEdits = false;          // --keep-edits: keep the sysop's own changes to the areas (MSGAREAS.TNB)
    // --restore: put the backups back in place of the files they keep
    // (run/restore.hpp), instead of a conversion.
    bool restore = false;
    bool DryRun() const { return dryRun || check; }
    std::optional<std::string> firstArgument;  // the first argument that is not an option
    std::optional<std::string> unknownOption;  // the first option that is none of the above
    // The first option given without the value it needs, or with a value it
    // can't take: the usage error said for it.
    std::optional<std::string> badValue;
    // A warning (UTF-8) for each plain argument that does nothing: what it
    // was taken as, and what was likely meant ("CLEAR", "/backup").
    std::vector<std::string> ignoredArguments;
};

// Reads the options wherever they stand; "--" ends them, so every argument
// after it is a plain argument. An argument that begins with "-" is an option.
// An option with a value takes it as "--log=FILE" or as the next argument,
// "--log FILE"; a next argument that begins with "-" is no value (an option
// whose value was forgotten must not swallow the option after it). With
// --restore, "clear" and --exclude are usage errors: a restore puts the
// backups back whole, and neither could be done.
RunOptions ParseOptions(const std::vector<std::string>& arguments);

// The usage lines, the first lines of --help and the lines after a usage
// error. They are words for people, not a run's output: a new option
// changes them.
std::span<const std::string_view> UsageLines();

// The texts of --help and --version, and the lines of a usage error (an
// unknown option, an option without its value), all through the console
// operations.
void ShowHelp();
void ShowVersion();
void ShowUnknownOption(std::string_view option);
void ShowUsageError(std::string_view message);

}  // namespace tarno
