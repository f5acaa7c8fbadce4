/*
 * Turns the command line into one call of a view and an exit code. ParseOptions only sorts the
 * arguments; ShowWhatIsAsked then settles usage errors, help and version before any record file is
 * opened. TargetNamed and DirectoryTarget translate a path into a Target, whose set file names
 * tell the views which files to read. Show wraps all of this to turn a failed output line into its
 * exit code.
 */
#include "show/show.hpp"

#include <array>

#include "host/console_output.hpp"
#include "host/files.hpp"
#include "host/text.hpp"
#include "show/views.hpp"

#ifndef TARNO_VERSION
// Has to be a string literal, because the version line joins it to the program's name by literal
// concatenation.
#define TARNO_VERSION "unknown"
#endif

namespace tarno::show {

namespace {

constexpr auto UsageLines = std::to_array<std::string_view>({
    "Usage: tarno-show [--json] [--all] [DIRECTORY|FILE]",
    "       tarno-show [--json] --diff OLD NEW   (tarno-show --help tells more)",
});

// Printed through WriteCp437Line, so keep it to ASCII, which reads the same in code page 437 and
// in the source.
constexpr auto HelpText = std::to_array<std::string_view>({
    "Usage: tarno-show [--json] [--all] [DIRECTORY|FILE]",
    "       tarno-show [--json] --diff OLD NEW",
    "       tarno-show --help | --version",
    "",
    "Prints ProBoard's message groups (MGROUPS.PB) and message areas",
    "(MSGAREAS.PB) as tarno wrote them. DIRECTORY is the ProBoard directory;",
    "without it the PB variable names it. A FILE is named by its path: a name",
    "that begins with MGROUPS is a group file, one that begins with MSGAREAS an",
    "area file (MSGAREAS.BAK, for instance). Empty records are left out.",
    "",
    "  --all      show every record, the empty ones too",
    "  --json     write one JSON document (UTF-8) instead of the text",
    "  --diff     compare two set-ups (two directories, or two files of one",
    "             kind): one line per record that differs",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Exit codes:",
    "  0    everything shown",
    "  1    a file not found, or not openable (a directory, no permission)",
    "  2    a file damaged: not a whole number of records",
    "  3    the system reported a read error",
    "  4    standard output could not be written (a full disk, a closed file)",
    "  255  unknown option, more than one directory or file, a file of another",
    "       name, or no directory given",
    "When several files have problems, the first one found gives the code;",
    "what can be shown is shown all the same.",
    "With --diff, as diff(1): 0 equal, 1 different, 2 a file not found, not",
    "openable or damaged, 3 a read error, 255 a usage error; and 4 as above.",
});

// Where the last part of a DOS path begins: after its last separator, or
// after a drive letter's colon.
std::size_t NameStart(std::string_view path) {
    // Searches backwards and returns the index just after the separator: "C:\PB\MGROUPS.PB" gives
    // 6. Without a separator, "C:MGROUPS.PB" gives 2 and "MGROUPS.PB" gives 0. A path that ends in
    // a separator gives its full length, an empty name.
    for (std::size_t at = path.size(); at > 0; --at) {
        if (host::IsDosSeparator(path[at - 1])) return at;
    }
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// Both names are set whether or not the files exist; a missing one is reported when it is opened.
Target DirectoryTarget(std::string_view dir) { return Target{host::DosDirectory(dir), "MGROUPS.PB", "MSGAREAS.PB"}; }

// What an argument names: a directory, or a file by its name. A path that
// does not exist and is not named as a file is taken as a directory (whose
// files are then not found). Empty, with `problem` set, for an existing
// file of another name.
std::optional<Target> TargetNamed(const std::string& path, std::string& problem) {
    if (path.empty()) {
        problem = "the directory named is empty";
        return std::nullopt;
    }
    // A trailing separator settles the matter without asking the host, so such a path is a
    // directory even if its name begins with MGROUPS.
    const host::PathKind kind = host::EndsInSeparator(path) ? host::PathKind::Directory : host::KindOfPath(path);
    // Names are tested only for what is not a directory: an existing directory called MSGAREAS is
    // still taken as a directory.
    if (kind != host::PathKind::Directory) {
        const std::size_t start = NameStart(path);
        const std::string name = path.substr(start);
        // The directory part keeps its separator or drive colon, and is empty for a bare file
        // name, which OpenRecordFile reports as the current directory. Only one of the two file
        // names gets set, and that marks the target as a single file.
        Target file{path.substr(0, start), std::nullopt, std::nullopt};
        if (host::StartsWithIgnoringAsciiCase(name, "MGROUPS")) {
            file.groupFile = name;
            return file;
        }
        if (host::StartsWithIgnoringAsciiCase(name, "MSGAREAS")) {
            file.areaFile = name;
            return file;
        }
        if (kind == host::PathKind::Other) {
            problem = "\"" + host::Utf8FromHostText(path) +
                      "\" is no directory, and its name begins with neither MGROUPS nor MSGAREAS";
            return std::nullopt;
        }
    }
    return DirectoryTarget(path);
}

struct ShowOptions {
    bool all = false;
    bool json = false;
    bool diff = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> paths;
    // Holds the first unknown option only, the one the usage error names.
    std::optional<std::string> unknownOption;
};

// Every option is an on/off flag, wherever it stands; "--" ends them, and
// every other argument is a path. An option with a value would take the
// argument after it here.
ShowOptions ParseOptions(const std::vector<std::string>& arguments) {
    ShowOptions options;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is swallowed. In "-- --all" the second argument is a path, and so
        // would be another "--".
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && !argument.empty() && argument.front() == '-') {
            if (argument == "--all" || argument == "-a") {
                options.all = true;
            } else if (argument == "--json") {
                options.json = true;
            } else if (argument == "--diff") {
                options.diff = true;
            } else if (argument == "--help" || argument == "-h") {
                options.help = true;
            } else if (argument == "--version") {
                options.version = true;
            } else if (!options.unknownOption) {
                // A lone "-" ends up here too, as do joined short options such as "-ah", which are
                // not split.
                options.unknownOption = argument;
            }
        } else {
            // An empty argument also counts as a path, so that TargetNamed can refuse it instead
            // of it passing unnoticed.
            options.paths.push_back(argument);
        }
    }
    return options;
}

// A usage error goes to standard error, and standard output stays empty.
int UsageFailure(std::string_view message) {
    WriteErrorLine(std::string("tarno-show: ") + std::string(message));
    for (const std::string_view line : UsageLines) WriteErrorLine(line);
    return UsageError;
}

int Diff(const ShowOptions& options) {
    if (options.paths.size() != 2) return UsageFailure("--diff compares two set-ups: give OLD and NEW");
    if (options.all) return UsageFailure("--all does not go with --diff: empty records are compared too");
    std::string problem;
    const auto oldTarget = TargetNamed(options.paths[0], problem);
    if (!oldTarget) return UsageFailure(problem);
    const auto newTarget = TargetNamed(options.paths[1], problem);
    if (!newTarget) return UsageFailure(problem);
    // A directory has both names set and a file has one, so comparing which are set is enough:
    // directory against file differs in one of the tests, group file against area file in both.
    if (oldTarget->groupFile.has_value() != newTarget->groupFile.has_value() ||
        oldTarget->areaFile.has_value() != newTarget->areaFile.has_value()) {
        return UsageFailure("--diff compares two directories, or two files of the same kind");
    }
    return ShowDiff(*oldTarget, *newTarget, options.json);
}

int ShowWhatIsAsked(const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
    const ShowOptions options = ParseOptions(arguments);
    // Tested before help and version, so "--help --bad" is a usage error and prints no help.
    if (options.unknownOption) {
        return UsageFailure("unknown option \"" + host::Utf8FromHostText(*options.unknownOption) + "\"");
    }
    // Help and version return before paths and PB are looked at, so they work with no directory
    // set.
    if (options.help) {
        for (const std::string_view line : HelpText) WriteCp437Line(line);
        return Shown;
    }
    if (options.version) {
        WriteCp437Line("tarno-show " TARNO_VERSION);
        return Shown;
    }
    // Must precede the limit of one path below, since a comparison needs two.
    if (options.diff) return Diff(options);
    if (options.paths.size() > 1) return UsageFailure("give one ProBoard directory or file at most");

    std::optional<Target> target;
    if (!options.paths.empty()) {
        std::string problem;
        target = TargetNamed(options.paths.front(), problem);
        if (!target) return UsageFailure(problem);
    } else {
        const auto pb = environment("PB");
        // A PB that is set but empty is treated like one that is not set.
        if (!pb || pb->empty()) return UsageFailure("no ProBoard directory: set PB or name the directory");
        // The variable's value skips TargetNamed: it is taken as a directory even if its last part
        // looks like a file name.
        target = DirectoryTarget(*pb);
    }
    // `all` reaches the views as it is; leaving out empty records is their work.
    return options.json ? ShowJson(*target, options.all) : ShowText(*target, options.all);
}

}  // namespace

int Show(const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
    try {
        // A failed line unwinds from whatever view was writing, and the code found so far gives
        // way to OutputNotWritten. Nothing is printed about it here, since CloseOutput tells the
        // reason. Other exceptions pass through to the caller.
        return ShowWhatIsAsked(arguments, environment);
    } catch (const OutputFailed&) {
        return OutputNotWritten;
    }
}

}  // namespace tarno::show
