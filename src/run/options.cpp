/*
 * Turns the arguments into a RunOptions in one pass from left to right, and holds the texts that
 * answer --help, --version and a usage error. The loop in ParseOptions carries two things from one
 * argument to the next: whether "--" was met, and which option still waits for its value. Parsing
 * prints nothing and stops at nothing: the first fault is recorded in unknownOption or badValue,
 * each plain argument that does nothing in ignoredArguments, and the caller acts on them. Checks
 * of options against each other come after the loop, since options may stand in any order.
 */
#include "run/options.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "host/console_output.hpp"
#include "host/text.hpp"
#include "run/console.hpp"

#ifndef TARNO_VERSION
// Has to be a string literal, as ShowVersion joins it to the literal before it at compile time.
#define TARNO_VERSION "unknown"
#endif
#ifndef TARNO_MANUAL
// A string literal as well: HelpText joins it with the literals on both sides.
#define TARNO_MANUAL "tarno(1)"
#endif

namespace tarno {

namespace {

// The usage, as --help and a usage error show it.
constexpr std::array<std::string_view, 4> Usage{
    "Usage: tarno [--dry-run|--check] [--backup] [--strict] [--max-changes N]",
    "             [--exclude TAG]... [--log FILE] [--keep-edits] [clear]",
    "       tarno --restore [--dry-run|--check] [--strict] [--max-changes N]",
    "             [--log FILE]",
};

// At most 79 columns a line, so that the help fits the DOS screen too.
constexpr auto HelpText = std::to_array<std::string_view>({
    Usage[0],
    Usage[1],
    Usage[2],
    Usage[3],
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
    "             (MSGAREAS.TNB too, with --keep-edits)",
    "  --backup   keep the two files as they were before the run, as MGROUPS.BAK",
    "             and MSGAREAS.BAK (and MSGAREAS.TBB), both when the run replaces",
    "             either; to go back: tarno --restore",
    "  --keep-edits",
    "             keep what you changed by hand in ProBoard's set-up: tarno",
    "             keeps the area records it wrote in MSGAREAS.TNB, and a field",
    "             of an area that you changed since is kept as you set it",
    "             where GEcho and TARNO.CTL still give what tarno wrote; where",
    "             they give something new too, yours is kept and a warning",
    "             says so (a new area, or one on another board, is written",
    "             anew, and so is every area with \"clear\")",
    "  --strict   a run with a warning changes nothing and ends with exit code",
    "             253, every warning on standard error",
    "  --max-changes N",
    "             a run that would change more than N records of MSGAREAS.PB",
    "             (written with other bytes, or erased) changes nothing and ends",
    "             with exit code 252; standard error names the records",
    "  --exclude TAG",
    "             leave the area of echo tag TAG out, as one GEcho does not",
    "             carry on the board (letter case ignored; TAG* every tag that",
    "             begins with TAG); may be given more than once",
    "  --log FILE append to FILE one dated line of how the run ended and what",
    "             it changed, then one of each warning and cause",
    "  --restore  put the backups back, instead of a conversion: MGROUPS.BAK",
    "             over MGROUPS.PB, MSGAREAS.BAK over MSGAREAS.PB (and",
    "             MSGAREAS.TBB over MSGAREAS.TNB where both are there), all",
    "             together, as a run puts its files in place; each .BAK then",
    "             holds the file it replaced, so a second --restore goes",
    "             forward again. Needs only PB; a backup missing or damaged,",
    "             or backups not kept together, change nothing",
    "  --help     show this text",
    "  --version  show the version",
    "  --         end the options: every argument after it is a plain argument",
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
    "           a damaged MSGAREAS.TNB, backups --restore can't put back,",
    "           unknown option; or interrupted (Ctrl-C)",
    "  254      insufficient memory for the area index",
    "  253      --strict: the run had a warning; nothing was changed",
    "  252      --max-changes: more records would change; nothing was changed",
    "  251      SETUP.GE revision or AREAFILE record size does not match",
    "  201      a value outside its range",
    "  203      memory for area records exhausted",
    "  215      board number 0",
    "  2..162   a file operation failed: the DOS error number, for instance",
    "           5 access denied, 100 short read, 101 write failed or disk full",
    "  Codes 201, 203, 215 and 2..162 end with the line",
    "  \"Runtime error NNN at PROCEDURE.\"",
    "",
    "A run that fails before it puts its files in place changes no ProBoard",
    "file; where a kill or a failure stops it there, the next run finishes what",
    "it left. File names are matched without regard to letter case; backslash",
    "and slash both separate directories.",
    "",
    "tarno-show prints what MGROUPS.PB and MSGAREAS.PB hold. See " TARNO_MANUAL ".",
});

// A lone "-" counts as an option and an empty argument does not, so an empty argument can be taken
// as a value or as a plain argument.
bool IsOption(std::string_view argument) { return !argument.empty() && argument.front() == '-'; }

// The options that take a value, and what the value is.
struct ValueOption {
    // Written with its dashes, because it is compared with the part of the argument before "=".
    std::string_view name;
    // Worded to follow "needs" in a usage error: "--log needs a file name".
    std::string_view value;
};
// An option added here is found before the flags in ParseOptions are compared. It needs a branch
// of its own in TakeValue too, whose last branch stores the value of whatever name is left as the
// log file.
constexpr std::array<ValueOption, 3> ValueOptions{{
    {"--max-changes", "a number of records (0 or more)"},
    {"--exclude", "an echo tag"},
    {"--log", "a file name"},
}};

// The pointer goes into the constant table above, so ParseOptions can hold it until the next
// argument; null means that the name takes no value. Names are compared exactly: "--LOG" is not
// found and ends up as an unknown option.
const ValueOption* FindValueOption(std::string_view name) {
    for (const ValueOption& option : ValueOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// A usage error; only the first one of a command line is said.
void NoteBadValue(RunOptions& options, std::string message) {
    // Testing both fields keeps at most one of them set: "--foo --log" leaves unknownOption as
    // "--foo" and says nothing of the missing file name.
    if (!options.unknownOption && !options.badValue) options.badValue = std::move(message);
}

void NoteMissingValue(RunOptions& options, const ValueOption& option) {
    NoteBadValue(options, std::string(option.name) + " needs " + std::string(option.value));
}

// A record count: decimal digits only, at most 4294967295.
std::optional<std::uint32_t> RecordCount(std::string_view text) {
    const auto value = host::DecimalNumber(text, 10);
    // The range is tested before the cast, which would turn 4294967296 into 0, a cap that lets no
    // record change.
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Stores the value in the field that belongs to the option's name. Given twice, --max-changes and
// --log keep the later value, while --exclude collects them all. A value that can't be taken
// leaves the field as it was and is noted as a usage error.
void TakeValue(RunOptions& options, const ValueOption& option, const std::string& value) {
    const auto bad = [&] {
        NoteBadValue(options,
                     std::string(option.name) + " needs " + std::string(option.value) + ", not \"" + value + "\"");
    };
    if (option.name == "--max-changes") {
        const auto count = RecordCount(value);
        if (!count) return bad();
        options.maxChanges = *count;
    } else if (value.empty()) {
        // Reached by "--log=" and also by an empty next argument, which is not an option and so
        // passes as a value.
        bad();
    } else if (option.name == "--exclude") {
        options.excludes.push_back(value);
    } else {
        options.log = value;
    }
}

// "-5" after --max-changes is a negative count, said as such.
bool IsNegativeNumber(std::string_view argument) {
    // The size is tested first, so a lone "-" is no number; "-5" is one because "5" is a record
    // count.
    return argument.size() > 1 && argument.front() == '-' && RecordCount(argument.substr(1));
}

// The options a DOS habit may write with a slash ("/backup").
constexpr auto OptionNames =
    std::to_array<std::string_view>({"dry-run", "check", "backup", "strict", "max-changes", "exclude", "log",
                                     "keep-edits", "restore", "help", "version"});

// Why a plain argument that is not the "clear" of the run does nothing, as a
// warning: `first` says whether it is the first plain argument (the only
// one that can be "clear"), `afterOptions` whether it follows "--".
std::string IgnoredArgument(const std::string& argument, bool first, bool afterOptions) {
    std::string why;
    // Has to come before the comparison without letter case, which "clear" matches too: in "foo
    // clear" the second argument would otherwise be told to use lower case, which it does.
    if (!first && argument == "clear") {
        why = "only the first argument that is not an option can be \"clear\"";
    } else if (host::EqualIgnoringAsciiCase(argument, "clear")) {
        // An exact "clear" never gets this far: as the first argument, or repeated after it,
        // ParseOptions skips it without a call, and elsewhere the test above takes it.
        why = "\"clear\" is written in lower case";
    } else if (afterOptions && IsOption(argument)) {
        why = "it follows \"--\", which ends the options";
    } else if (argument.starts_with("/")) {
        why = "options begin with \"--\"";
        for (const std::string_view name : OptionNames) {
            // The slash is cut off and the whole rest compared, so "/Backup" suggests --backup,
            // while "/log=x" matches no name and gets the general reason alone.
            if (host::EqualIgnoringAsciiCase(std::string_view(argument).substr(1), name)) {
                why += " (--" + std::string(name) + ")";
            }
        }
    } else {
        why = "it is neither \"clear\" nor an option (options begin with \"--\")";
    }
    // The argument comes in the host's encoding and the warning is UTF-8, so it is converted
    // before it is quoted.
    return "argument \"" + host::Utf8FromHostText(argument) + "\" is taken as a plain argument and ignored: " + why;
}

}  // namespace

// Each argument is tried in a fixed order: as the value an option waits for, as an option with a
// value, as "--", as a flag, and last as a plain argument. A fault does not end the loop, so the
// options after it are still set.
RunOptions ParseOptions(const std::vector<std::string>& arguments) {
    RunOptions options;
    bool optionsEnded = false;
    const ValueOption* awaiting = nullptr;  // an option whose value is the next argument
    for (const std::string& argument : arguments) {
        if (awaiting != nullptr) {
            // The wait is ended before the argument is looked at. If it turns out to be no value,
            // it goes on through the loop body as itself: "--log --check" notes the missing file
            // name and still sets check, and "--log --" still ends the options.
            const ValueOption& option = *std::exchange(awaiting, nullptr);
            // "-5" begins with a dash but is let through for --max-changes, so that TakeValue
            // quotes it in the message instead of the value being called missing.
            if (!IsOption(argument) || (option.name == "--max-changes" && IsNegativeNumber(argument))) {
                TakeValue(options, option, argument);
                continue;
            }
            NoteMissingValue(options, option);
        }
        // Without a "=" this is npos, and substr then gives the whole argument as the name. Only
        // the first "=" splits: "--log=a=b" has the value "a=b".
        const std::size_t equals = argument.find('=');
        const ValueOption* valueOption =
            optionsEnded ? nullptr : FindValueOption(std::string_view(argument).substr(0, equals));
        if (valueOption != nullptr) {
            if (equals == std::string::npos) {
                awaiting = valueOption;
            } else {
                // A value joined with "=" may begin with "-", which a next argument may not:
                // "--exclude=-X" leaves out the tag "-X".
                TakeValue(options, *valueOption, argument.substr(equals + 1));
            }
        } else if (!optionsEnded && argument == "--") {
            // Only the first "--" is the marker; a second one finds optionsEnded set and becomes a
            // plain argument.
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "/?" || IsOption(argument))) {
            // "/?" is the only slash form taken as an option. Flags are compared whole, so
            // "--check=1" is an unknown option.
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
            } else if (argument == "--keep-edits") {
                options.keepEdits = true;
            } else if (argument == "--strict") {
                options.strict = true;
            } else if (argument == "--restore") {
                options.restore = true;
            } else if (!options.unknownOption && !options.badValue) {
                // Kept as typed, and only when no fault was noted before it.
                options.unknownOption = argument;
            }
        } else {
            // Has to be read before the next line fills firstArgument, after which it could never
            // be true.
            const bool first = !options.firstArgument;
            if (first) options.firstArgument = argument;
            // "clear" first, and a second "clear" after it, which does what the
            // first did.
            if (argument == "clear" && options.firstArgument == "clear") continue;
            // Any first argument other than "clear" lands here too, and it still takes the first
            // place: in "foo clear" both are ignored, and nothing is cleared.
            options.ignoredArguments.push_back(IgnoredArgument(argument, first, optionsEnded));
        }
    }
    // The command line ended while an option still waited, as in "tarno --log".
    if (awaiting != nullptr) NoteMissingValue(options, *awaiting);
    // Neither order of the two arguments matters here, but an earlier fault does: NoteBadValue
    // then keeps that one.
    if (options.restore && options.firstArgument == "clear") {
        NoteBadValue(options,
                     "--restore puts the backups back as they are; it can't start from an empty "
                     "MSGAREAS.PB (\"clear\")");
    }
    // With both "clear" and --exclude beside --restore, only the message about "clear" is said, as
    // it is noted first.
    if (options.restore && !options.excludes.empty()) {
        NoteBadValue(options, "--restore puts the backups back whole; it can't leave areas out (--exclude)");
    }
    return options;
}

// The span points at a constant that lives as long as the program, so it may be kept.
std::span<const std::string_view> UsageLines() { return Usage; }

void ShowHelp() {
    for (const std::string_view line : HelpText) Say(line);
}

void ShowVersion() {
    Say("tarno " TARNO_VERSION);
    Say("GEcho 1.10 echomail areas into ProBoard 2.0x message groups and areas");
}

void ShowUnknownOption(std::string_view option) { ShowUsageError("unknown option \"" + std::string(option) + "\""); }

// Takes a finished sentence, such as the one in badValue; ShowUnknownOption builds its own and
// ends here too. Only the short usage follows it, not the whole help.
void ShowUsageError(std::string_view message) {
    WriteText("tarno: ");
    Say(message);
    for (const std::string_view line : Usage) Say(line);
    Say("       (tarno --help tells more)");
}

}  // namespace tarno
