#include "run/options.hpp"

#include <array>

#include "host/console_output.hpp"
#include "host/text.hpp"
#include "run/console.hpp"

#ifndef TARNO_VERSION
#define TARNO_VERSION "unknown"
#endif
#ifndef TARNO_MANUAL
#define TARNO_MANUAL "tarno(1)"
#endif

namespace tarno {

namespace {

// At most 79 columns a line, so that the help fits the DOS screen too.
constexpr auto HelpText = std::to_array<std::string_view>({
    "Usage: tarno [--dry-run|--check] [--backup] [clear]",
    "       tarno --help | --version",
    "",
    "Carries GEcho 1.10's echomail areas into ProBoard 2.0x's message areas:",
    "writes MGROUPS.PB anew and updates MSGAREAS.PB in place, one record per",
    "area at the position of its board number, every other record kept.",
    "",
    "  clear      start from an empty MSGAREAS.PB (lower case; it must be the",
    "             first argument that is not an option)",
    "  --dry-run  do everything but put the files in place, then tell what a",
    "             real run would change: the counts, each record a different",
    "             area takes, each area left out because a later area has",
    "             its board number, each record \"clear\" erases; no file is",
    "             changed",
    "  --check    the same, and the exit code tells: 0 a real run would leave",
    "             MGROUPS.PB and MSGAREAS.PB as they are, 1 it would change one",
    "  --backup   keep each file the run replaces as it was, as MGROUPS.BAK or",
    "             MSGAREAS.BAK; to go back, copy them over the .PB files while",
    "             the board is down",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Environment:",
    "  PB  the ProBoard directory: AKA.PRO, CONFIG.PRO, MGROUPS.PB, MSGAREAS.PB",
    "  GE  the GEcho directory: SETUP.GE, AREAFILE.GE, AREAFILE.GEX (the value",
    "      is cut at its first space)",
    "",
    "Control file: TARNO.CTL in the current directory, one line per group:",
    "  A O 00010 - 00010 X- 00100 - Echo areas",
    "  group letter, mode letter (O, R, U or L), three times an access level",
    "  of five columns and flag letters ended by \"-\", then the group text",
    "  (\"-\" for none). Lines beginning with \";\" are comments.",
    "",
    "Exit codes:",
    "  0        done",
    "  1        --check: a real run would change MGROUPS.PB or MSGAREAS.PB",
    "  255      a message: missing variable, unopenable or short file, error in",
    "           TARNO.CTL, address missing from AKA.PRO, index file too large,",
    "           unknown option; or interrupted (Ctrl-C)",
    "  254      insufficient memory for the area index",
    "  251      SETUP.GE revision or AREAFILE record size does not match",
    "  201      a value outside its range",
    "  203      memory for area records exhausted",
    "  215      board number 0",
    "  2..162   a file operation failed: the DOS error number, for instance",
    "           5 access denied, 100 short read, 101 write failed or disk full",
    "  Codes 201, 203, 215 and 2..162 end with the line",
    "  \"Runtime error NNN at PROCEDURE.\"",
    "",
    "A run that fails changes no ProBoard file. File names are matched without",
    "regard to letter case; backslash and slash both separate directories.",
    "",
    "tarno-show prints what MGROUPS.PB and MSGAREAS.PB hold. See " TARNO_MANUAL ".",
});

bool IsOption(std::string_view argument) { return !argument.empty() && argument.front() == '-'; }

// The options a DOS habit may write with a slash ("/backup").
constexpr auto OptionNames = std::to_array<std::string_view>({"dry-run", "check", "backup", "help", "version"});

// Why a plain argument that is not the "clear" of the run does nothing, as a
// warning: `first` says whether it is the first plain argument (the only
// one that can be "clear"), `afterOptions` whether it follows "--".
std::string IgnoredArgument(const std::string& argument, bool first, bool afterOptions) {
    std::string why;
    if (!first && argument == "clear") {
        why = "only the first argument that is not an option can be \"clear\"";
    } else if (host::EqualIgnoringAsciiCase(argument, "clear")) {
        why = "\"clear\" is written in lower case";
    } else if (afterOptions && IsOption(argument)) {
        why = "it follows \"--\", which ends the options";
    } else if (argument.starts_with("/")) {
        why = "options begin with \"--\"";
        for (const std::string_view name : OptionNames) {
            if (host::EqualIgnoringAsciiCase(std::string_view(argument).substr(1), name)) {
                why += " (--" + std::string(name) + ")";
            }
        }
    } else {
        why = "it is neither \"clear\" nor an option (options begin with \"--\")";
    }
    return "argument \"" + host::Utf8FromHostText(argument) + "\" is taken as a plain argument and ignored: " + why;
}

}  // namespace

RunOptions ParseOptions(const std::vector<std::string>& arguments) {
    RunOptions options;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "/?" || IsOption(argument))) {
            if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?") {
                options.help = true;
            } else if (argument == "--version") {
                options.version = true;
            } else if (argument == "--dry-run") {
                options.dryRun = true;
            } else if (argument == "--check") {
                options.check = true;
            } else if (argument == "--backup") {
                options.backup = true;
            } else if (!options.unknownOption) {
                options.unknownOption = argument;
            }
        } else {
            const bool first = !options.firstArgument;
            if (first) options.firstArgument = argument;
            // A second "clear" after the first does what the first did.
            if ((first && argument == "clear") || (!first && argument == "clear" && options.firstArgument == "clear")) {
                continue;
            }
            options.ignoredArguments.push_back(IgnoredArgument(argument, first, optionsEnded));
        }
    }
    return options;
}

void ShowHelp() {
    for (const std::string_view line : HelpText) Say(line);
}

void ShowVersion() {
    Say("tarno " TARNO_VERSION);
    Say("GEcho 1.10 echomail areas into ProBoard 2.0x message groups and areas");
}

void ShowUnknownOption(std::string_view option) {
    WriteText("tarno: unknown option \"");
    WriteText(option);
    Say("\"");
    Say("Usage: tarno [--dry-run|--check] [--backup] [clear]   (tarno --help tells more)");
}

}  // namespace tarno
