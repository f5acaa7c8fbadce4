/*
 * Words the outcome of a run and appends it to a log file. StagedChanges sums up the staged files
 * in Outputs, and its text reaches AppendToLog as the changes of the RunOutcome. AppendToLog puts
 * the outcome line first and the diagnostics after it, each shaped by LogLine, and turns a failure
 * to open or write into a warning.
 */
#include "run/log.hpp"

#include <algorithm>
#include <array>

#include "host/files.hpp"
#include "host/text.hpp"
#include "run/diagnostics.hpp"
#include "run/dry_run.hpp"
#include "run/outputs.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr std::array<std::string_view, 12> MonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view ProgramName = "TARN";  // four letters, as BINK and SQSH are

std::string TwoDigits(int value) {
    // Both digits stay in '0' to '9' whatever comes in: 7 gives "07", 2025 gives "25", and a
    // negative value gives "00".
    const int shown = value < 0 ? 0 : value % 100;
    return {static_cast<char>('0' + shown / 10), static_cast<char>('0' + shown % 10)};
}

// A text on one line: a line end inside it (a path may hold one) would
// start a line that is none of the log's.
std::string OnOneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

}  // namespace

std::string StagedChanges() {
    std::vector<std::string> parts;
    bool replaces = false;
    // A restore puts back what it writes.
    const std::string_view written = Outputs.Restoring ? " put back" : " written";
    if (Outputs.Areas && !Outputs.Areas->unchanged) {
        // A limit of 0 asks for the counts alone, with no record described. The areas written
        // include those whose bytes stay the same, so this count can exceed the records changed: 8
        // areas written with 1 new, 2 changed and 5 unchanged reads "8 areas written, 3 records
        // changed, 0 erased".
        const AreaRecordChanges areas = ChangedAreaRecords(0);
        parts.push_back(host::Counted(areas.written, "area", "areas") + std::string(written) + ", " +
                        host::Counted(areas.added + areas.changed + areas.replacing, "record", "records") +
                        " changed, " + std::to_string(areas.erased) + " erased");
        replaces = true;
    }
    if (Outputs.Groups && !Outputs.Groups->unchanged) {
        // WriteGroups gave each group it wrote its number.
        const auto groups =
            Outputs.Restoring
                ? Outputs.GroupsRestored
                : static_cast<std::size_t>(std::count_if(State.GroupTable.begin(), State.GroupTable.end(),
                                                         [](const GroupEntry& g) { return g.Number != 0; }));
        parts.push_back(host::Counted(groups, "group", "groups") + std::string(written));
        replaces = true;
    }
    if (Outputs.Base && !Outputs.Base->unchanged) {
        parts.push_back(std::string(BaseFileName) + std::string(written));
        replaces = true;
    }
    // Once any file is replaced, each one that exists is kept.
    std::size_t backups = 0;
    // This needs its own pass after the three checks above, since a change in a later file also
    // brings a backup of an earlier, unchanged one. If only the area file changes but all three
    // exist with makeBackup set, the count is 3.
    for (const auto* file : {&Outputs.Groups, &Outputs.Areas, &Outputs.Base}) {
        if (replaces && *file && (*file)->options.makeBackup && (*file)->target.exists) ++backups;
    }
    if (backups != 0) parts.push_back(host::Counted(backups, "backup", "backups") + " made");
    if (parts.empty()) return "nothing changed";
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::string LogLine(char mark, const host::LocalTime& when, std::string_view text) {
    std::string_view month = "???";
    if (when.month >= 1 && when.month <= 12) month = MonthNames[static_cast<std::size_t>(when.month - 1)];
    return std::string(1, mark) + " " + TwoDigits(when.day) + " " + std::string(month) + " " + TwoDigits(when.hour) +
           ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second) + " " + std::string(ProgramName) + " " +
           OnOneLine(text);
}

void AppendToLog(const std::string& hostPath, const RunOutcome& outcome, const std::vector<std::string>& diagnostics) {
    // The clock is read once, so all lines of a run bear the same time.
    const host::LocalTime now = host::LocalTimeNow();
    std::string end = outcome.endLine + " (exit " + std::to_string(outcome.exitCode);
    if (!outcome.dryRunKind.empty()) end += ", " + std::string(outcome.dryRunKind);
    end += "): " + outcome.changes;
    std::vector<std::string> lines{LogLine(outcome.succeeded ? '+' : '!', now, end)};
    for (const std::string& said : diagnostics) lines.push_back(LogLine('!', now, said));

    // The lines are complete before the log is opened, so a warning told from here on is not among
    // them.
    host::Opened log = host::OpenForAppending(hostPath);
    if (!log) {
        Tell("warning: the log could not be written: " + log.failure.Described());
        return;
    }
    try {
        for (const std::string& line : lines) host::AppendLine(*log, line);
        log->Close();
    } catch (const host::IoError& failure) {
        Tell("warning: the log could not be written: " + failure.cause.Described());
    }
}

}  // namespace tarno
