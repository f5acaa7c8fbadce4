#include "show/show.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "control/control_file.hpp"
#include "host/bytes.hpp"
#include "host/console_output.hpp"
#include "host/dos_errors.hpp"
#include "host/files.hpp"
#include "proboard/layout.hpp"

#ifndef TARNO_VERSION
#define TARNO_VERSION "unknown"
#endif

namespace tarno::show {

namespace {

constexpr std::string_view Usage = "Usage: tarno-show [--all] [DIRECTORY]   (tarno-show --help tells more)";

constexpr auto HelpText = std::to_array<std::string_view>({
    "Usage: tarno-show [--all] [DIRECTORY]",
    "       tarno-show --help | --version",
    "",
    "Prints ProBoard's message groups (MGROUPS.PB) and message areas",
    "(MSGAREAS.PB) as tarno wrote them. DIRECTORY is the ProBoard directory;",
    "without it the PB variable names it. Empty records are left out.",
    "",
    "  --all      show every record, the empty ones too",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Exit codes:",
    "  0    everything shown",
    "  1    a file not found, or not openable (a directory, no permission)",
    "  2    a file damaged: not a whole number of records",
    "  3    the system reported a read error",
    "  255  unknown option, more than one directory, or no directory given",
    "When several files have problems, the first one found gives the code;",
    "what can be shown is shown all the same.",
});

// Records read at a time: the files are read in blocks, never whole.
constexpr std::size_t RecordsPerBlock = 256;

constexpr std::array<char, 4> ModeLetters{'O', 'R', 'U', 'L'};
constexpr std::uint8_t NoAddress = 255;

void Line(std::string_view cp437) {
    host::ConsoleWrite(cp437, host::ConsoleAttribute{});
    host::ConsoleLineEnd();
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return Number(count) + " " + std::string(count == 1 ? one : many);
}

// A fixed-width text field: its bytes up to the first NUL, never past the
// field's end.
std::string Text(std::span<const Byte> record, std::size_t offset, std::size_t size) {
    const std::string_view text = FieldText(record.subspan(offset, size));
    return text.empty() ? std::string("(none)") : std::string(text);
}

std::string FlagText(std::uint32_t flags) {
    const std::string letters = LettersFromFlags(flags);
    return letters.empty() ? std::string("-") : letters;
}

bool IsEmpty(std::span<const Byte> record) {
    return std::all_of(record.begin(), record.end(), [](Byte b) { return b == 0; });
}

std::string Padded(std::string text, std::size_t columns, bool right) {
    if (text.size() >= columns) return text;
    const std::string fill(columns - text.size(), ' ');
    return right ? fill + text : text + fill;
}

struct Outcome {
    int code = Shown;
    void Note(int problem) {
        if (code == Shown) code = problem;
    }
};

// One file of fixed-size records, opened for reading.
struct RecordFile {
    std::string name;
    std::string hostPath;
    host::File file;
    std::uint64_t size = 0;
    std::uint64_t records = 0;
};

std::optional<RecordFile> OpenRecordFile(const std::string& dir, std::string_view name, std::size_t recordSize,
                                         Outcome& outcome) {
    RecordFile opened;
    opened.name = std::string(name);
    const auto path = host::FindExisting(dir, name);
    if (!path) {
        Line(opened.name + " not found in " + dir);
        outcome.Note(FileMissing);
        return std::nullopt;
    }
    opened.hostPath = *path;
    auto file = host::OpenForReading(dir, name);
    if (!file) {
        Line("Unable to open " + opened.hostPath + ": it is a directory, or it may not be read");
        outcome.Note(FileMissing);
        return std::nullopt;
    }
    opened.file = std::move(*file);
    try {
        opened.size = host::FileSize(opened.file);
    } catch (const host::IoError& failure) {
        Line("Error reading " + opened.hostPath + " (DOS error " + Number(failure.dosCode) + ")");
        outcome.Note(ReadFailed);
        return std::nullopt;
    }
    opened.records = opened.size / recordSize;
    Line(opened.name + ": " + opened.hostPath + ", " + Counted(opened.records, "record", "records"));
    if (const std::uint64_t over = opened.size % recordSize; over != 0) {
        Line(opened.name + " is damaged: its " + Number(opened.size) + " bytes are " +
             Counted(opened.records, "whole record", "whole records") + " of " + Number(recordSize) +
             " bytes and " + Counted(over, "byte", "bytes") + " more; the whole records follow");
        outcome.Note(FileDamaged);
    }
    return opened;
}

// Calls visit(index, record) for every whole record, reading in blocks. A
// file that ends before its size said is a read error.
template <typename Visit>
void ForEachRecord(RecordFile& file, std::size_t recordSize, Outcome& outcome, Visit visit) {
    std::vector<Byte> block(RecordsPerBlock * recordSize);
    std::uint64_t index = 0;
    try {
        while (index < file.records) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(RecordsPerBlock, file.records - index));
            const std::size_t got = host::ReadUpTo(file.file, std::span<Byte>(block).first(wanted * recordSize));
            for (std::size_t i = 0; i < got / recordSize; ++i) {
                visit(index + i, std::span<const Byte>(block).subspan(i * recordSize, recordSize));
            }
            index += got / recordSize;
            if (got < wanted * recordSize) throw host::IoError{host::DiskReadError};
        }
    } catch (const host::IoError& failure) {
        Line("Error reading " + file.hostPath + " after " + Counted(index, "record", "records") + " (DOS error " +
             Number(failure.dosCode) + ")");
        outcome.Note(ReadFailed);
    }
}

// The message groups; returns their names by group number (index 0 unused).
std::vector<std::string> ShowGroups(const std::string& dir, bool all, Outcome& outcome) {
    using namespace GroupRecordLayout;
    std::vector<std::string> names(1);
    auto file = OpenRecordFile(dir, "MGROUPS.PB", RecordSize, outcome);
    if (!file) return names;
    Line("Group  Level  Flags     Name");
    std::uint64_t shown = 0;
    ForEachRecord(*file, RecordSize, outcome, [&](std::uint64_t index, std::span<const Byte> record) {
        const std::string name(FieldText(record.subspan(Name, NameSize)));
        // Areas name their group in one byte: groups 1..255.
        if (index < 255) names.push_back(name);
        if (!all && IsEmpty(record)) return;
        ++shown;
        Line(Padded(Number(index + 1), 5, true) + "  " + Padded(Number(GetLe16(record, Level)), 5, true) + "  " +
             Padded(FlagText(GetLe32(record, Flags)), 8, false) + "  " + (name.empty() ? "(none)" : name));
    });
    Line(Counted(shown, "group", "groups") + " shown" +
         (shown == file->records ? std::string()
                                 : ", " + Counted(file->records - shown, "empty record", "empty records") + " left out"));
    return names;
}

std::string GroupName(const std::vector<std::string>& names, unsigned number) {
    if (number == 0) return "0 (no group)";
    if (number >= names.size()) return Number(number) + " (not in MGROUPS.PB)";
    return Number(number) + " (" + (names[number].empty() ? std::string("no name") : names[number]) + ")";
}

std::string Mode(unsigned mode) {
    if (mode < ModeLetters.size()) return std::string(1, ModeLetters[mode]);
    return Number(mode) + " (no mode letter)";
}

void ShowArea(std::uint64_t index, std::span<const Byte> record, const std::vector<std::string>& groups) {
    using namespace AreaRecordLayout;
    std::string head = "Area " + Number(index + 1) + ": ";
    if (IsEmpty(record)) {
        Line(head + "(empty)");
        return;
    }
    head += Text(record, Name, NameSize);
    const auto areaNumber = static_cast<std::int16_t>(GetLe16(record, AreaNumber));
    if (areaNumber < 0 || static_cast<std::uint64_t>(areaNumber) != index + 1) {
        head += "   [its area number field says " + std::to_string(areaNumber) + "]";
    }
    Line(head);
    Line("  tag " + Text(record, Tag, TagSize) + ", group " + GroupName(groups, record[Groups]) + ", mode " +
         Mode(record[GroupMode]) + ", type " + Number(record[AreaType]) + ", base kind " + Number(record[BaseKind]));
    Line("  path " + Text(record, Path, PathSize));
    Line("  levels and flags: read " + Number(GetLe16(record, Level1)) + " " + FlagText(GetLe32(record, Flags1)) +
         ", write " + Number(GetLe16(record, Level2)) + " " + FlagText(GetLe32(record, Flags2)) + ", sysop " +
         Number(GetLe16(record, Level3)) + " " + FlagText(GetLe32(record, Flags3)));
    Line("  origin " + Text(record, Origin, OriginSize));
    const unsigned address = GetLe16(record, AddressNumber);
    Line("  address number " + Number(address) + (address == NoAddress ? " (none)" : "") + ", group text " +
         Text(record, GroupText, GroupTextSize));
}

void ShowAreas(const std::string& dir, bool all, const std::vector<std::string>& groups, Outcome& outcome) {
    using namespace AreaRecordLayout;
    auto file = OpenRecordFile(dir, "MSGAREAS.PB", RecordSize, outcome);
    if (!file) return;
    std::uint64_t shown = 0;
    ForEachRecord(*file, RecordSize, outcome, [&](std::uint64_t index, std::span<const Byte> record) {
        if (!all && IsEmpty(record)) return;
        ++shown;
        ShowArea(index, record, groups);
    });
    if (all) {
        Line(Counted(shown, "record", "records") + " shown");
    } else {
        Line(Counted(shown, "area", "areas") + " shown, " +
             Counted(file->records - shown, "empty record", "empty records") + " left out");
    }
}

bool EndsInSeparator(std::string_view dir) { return !dir.empty() && (dir.back() == '\\' || dir.back() == '/'); }

struct ShowOptions {
    bool all = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> directories;
    std::optional<std::string> unknownOption;
};

ShowOptions ParseOptions(const std::vector<std::string>& arguments) {
    ShowOptions options;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && !argument.empty() && argument.front() == '-') {
            if (argument == "--all" || argument == "-a") {
                options.all = true;
            } else if (argument == "--help" || argument == "-h") {
                options.help = true;
            } else if (argument == "--version") {
                options.version = true;
            } else if (!options.unknownOption) {
                options.unknownOption = argument;
            }
        } else {
            options.directories.push_back(argument);
        }
    }
    return options;
}

int UsageFailure(std::string_view message) {
    Line(std::string("tarno-show: ") + std::string(message));
    Line(Usage);
    return UsageError;
}

}  // namespace

int Show(const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
    const ShowOptions options = ParseOptions(arguments);
    if (options.unknownOption) return UsageFailure("unknown option \"" + *options.unknownOption + "\"");
    if (options.help) {
        for (const std::string_view line : HelpText) Line(line);
        return Shown;
    }
    if (options.version) {
        Line("tarno-show " TARNO_VERSION);
        return Shown;
    }
    if (options.directories.size() > 1) return UsageFailure("give one ProBoard directory at most");

    std::string dir;
    if (!options.directories.empty()) {
        dir = options.directories.front();
        if (dir.empty()) return UsageFailure("the directory named is empty");
    } else {
        const auto pb = environment("PB");
        if (!pb || pb->empty()) return UsageFailure("no ProBoard directory: set PB or name the directory");
        dir = *pb;
    }
    if (!EndsInSeparator(dir)) dir += '\\';

    Outcome outcome;
    const std::vector<std::string> groups = ShowGroups(dir, options.all, outcome);
    Line("");
    ShowAreas(dir, options.all, groups, outcome);
    return outcome.code;
}

}  // namespace tarno::show
