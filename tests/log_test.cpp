// --log FILE: each run that gets past its options appends one dated line of
// how it ended and what it changed, then one line of each warning and cause
// it said, in the form of the FidoNet mailers' and tossers' logs ("+ 03 Jan
// 03:30:01 TARN Done ..."); each line is one write of a file opened for
// appending, so two runs at once keep every line whole; a log that can't be
// written is a warning and nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr std::string_view LineEnd = "\r\n";
#else
constexpr std::string_view LineEnd = "\n";
#endif

const std::string UndefinedGroup =
    "warning: group C has no line in TARNO.CTL: its 1 area gets level 0 and no flags, open to every caller";

struct LogLine {
    char mark = 0;
    std::string day;   // "03 Jan"
    std::string time;  // "03:30:01"
    std::string text;
};

// The lines of a log, each checked to be of the form "+ 03 Jan 03:30:01
// TARN text" with the host's line end.
std::vector<LogLine> ReadLog(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex form(R"(([+!]) ([0-3][0-9] (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)) )"
                                 R"(([0-2][0-9]:[0-5][0-9]:[0-6][0-9]) TARN (.*))");
    std::vector<LogLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(LineEnd, start);
        EXPECT_NE(end, std::string::npos) << "the last line has no line end";
        if (end == std::string::npos) break;
        const std::string line = text.substr(start, end - start);
        std::smatch match;
        if (!std::regex_match(line, match, form)) {
            ADD_FAILURE() << "not a log line: " << line;
        } else {
            lines.push_back({match[1].str()[0], match[2].str(), match[3].str(), match[4].str()});
        }
        start = end + LineEnd.size();
    }
    return lines;
}

std::string Texts(const std::vector<LogLine>& lines) {
    std::string texts;
    for (const LogLine& line : lines) texts += std::string(1, line.mark) + " " + line.text + "\n";
    return texts;
}

// "03 Jan" and "03:30" of now, in local time.
std::pair<std::string, std::string> LocalDayAndMinute() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    const std::tm local = *std::localtime(&now);
    const auto two = [](int value) { return std::string(1, char('0' + value / 10)) + char('0' + value % 10); };
    return {two(local.tm_mday) + " " + months[local.tm_mon], two(local.tm_hour) + ":" + two(local.tm_min)};
}

// The MSGAREAS.PB a real run writes for `setup` put in its place, and its
// MGROUPS.PB too where `groupsToo`.
void WithFilesOfARealRun(StandardSetup& setup, bool groupsToo) {
    Scratch converted;
    setup.WriteTo(converted);
    EXPECT_EQ(RunInProcess(converted.Work(), {}, converted.Environment()).exitCode, 0);
    if (groupsToo) setup.msgGroups = converted.Read(converted.Pb() / "MGROUPS.PB");
    setup.msgAreas = converted.Read(converted.Pb() / "MSGAREAS.PB");
}

TEST(Log, EachRunAppendsHowItEndedWhatItChangedAndWhatItSaid) {
    struct Case {
        const char* name;
        std::function<void(StandardSetup&)> alter;
        std::vector<std::string> arguments;
        int exitCode;
        std::string lines;  // mark and text of each line
    };
    const auto earlier = [](StandardSetup&) {};
    const std::vector<Case> cases{
        {"a real run",
         earlier,
         {"--backup"},
         0,
         "+ Done (exit 0): 3 areas written, 3 records changed, 0 erased, 2 groups written, 2 backups made\n! " +
             UndefinedGroup + "\n"},
        {"a check",
         earlier,
         {"--check"},
         1,
         "+ Done (exit 1, --check): a real run: 3 areas written, 3 records changed, 0 erased, 2 groups written\n! " +
             UndefinedGroup + "\n"},
        {"a dry run with clear",
         earlier,
         {"--dry-run", "clear"},
         0,
         "+ Done (exit 0, --dry-run): a real run: 3 areas written, 3 records changed, 218 erased, 2 groups "
         "written\n! " +
             UndefinedGroup + "\n"},
        {"nothing to change",
         [](StandardSetup& s) { WithFilesOfARealRun(s, true); },
         {"--backup"},
         0,
         "+ Done (exit 0): nothing changed\n! " + UndefinedGroup + "\n"},
        {"only the groups change",
         [](StandardSetup& s) { WithFilesOfARealRun(s, false); },
         {},
         0,
         "+ Done (exit 0): 2 groups written\n! " + UndefinedGroup + "\n"},
        // The first run with --keep-edits writes the base alone, and keeps
        // the other two as backups.
        {"only the base changes",
         [](StandardSetup& s) { WithFilesOfARealRun(s, true); },
         {"--keep-edits", "--backup"},
         0,
         "+ Done (exit 0): MSGAREAS.TNB written, 2 backups made\n! " + UndefinedGroup + "\n"},
        {"no warning",
         [](StandardSetup& s) { s.control += "C U 00001 - 00002 - 00003 - Third\r\n"; },
         {},
         0,
         "+ Done (exit 0): 3 areas written, 3 records changed, 0 erased, 3 groups written\n"},
        {"a failure",
         [](StandardSetup& s) {
             s.areas.areas.clear();
             s.setup.size = 10;
         },
         {},
         255,
         "! Error reading SETUP.GE (exit 255): nothing changed\n"},
        {"a checked stop",
         [](StandardSetup& s) { s.areas.areas[0].board = 0; },
         {},
         215,
         "! Runtime error 215 at WriteAreas. (exit 215): nothing changed\n! " + UndefinedGroup +
             "\n! AREAFILE.GE, area NAT.GENERAL (board 0): board number 0; ProBoard's areas count from 1\n"},
        {"a run refused by the cap",
         earlier,
         {"--max-changes", "2"},
         252,
         "! More than 2 records of MSGAREAS.PB would change; nothing was changed (exit 252): nothing changed\n! " +
             UndefinedGroup +
             "\n! 3 records of MSGAREAS.PB would change, more than --max-changes 2 lets a run change: 1 new, 0 "
             "changed, 2 replaced by another area, 0 erased by \"clear\"\n"
             "! area 5: "},
        {"a run refused by --strict",
         earlier,
         {"--strict"},
         253,
         "! Stopped by --strict after 1 warning; nothing was changed (exit 253): nothing changed\n! " + UndefinedGroup +
             "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = StandardSetup::WithEarlierFilesInNoGroup();
        c.alter(setup);
        setup.WriteTo(scratch);
        const auto before = LocalDayAndMinute();
        std::vector<std::string> arguments{"--log", "TARNO.LOG"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        const auto after = LocalDayAndMinute();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        const std::vector<LogLine> lines = ReadLog(scratch.Work() / "TARNO.LOG");
        const std::string texts = Texts(lines);
        // A refusal names records whose old bytes are a pattern: the
        // expectation ends where they begin.
        if (c.exitCode == 252) {
            EXPECT_EQ(texts.substr(0, c.lines.size()), c.lines);
        } else {
            EXPECT_EQ(texts, c.lines);
        }
        for (const LogLine& line : lines) {
            EXPECT_TRUE(line.day == before.first || line.day == after.first) << line.day;
            EXPECT_TRUE(line.time.substr(0, 5) == before.second || line.time.substr(0, 5) == after.second) << line.time;
            EXPECT_EQ(line.time, lines.front().time) << "the lines of a run are of one moment";
        }
        // The log is all a run adds to its folder; standard output and
        // standard error are as without it.
        Scratch plain;
        setup.WriteTo(plain);
        const RunResult without = RunInProcess(plain.Work(), c.arguments, plain.Environment());
        EXPECT_EQ(result.exitCode, without.exitCode);
        EXPECT_EQ(result.output, without.output);
        EXPECT_EQ(result.errors, without.errors);
        std::set<std::string> names = NamesIn(scratch.Work());
        names.erase("TARNO.LOG");
        EXPECT_EQ(names, NamesIn(plain.Work()));
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), plain.Snapshot(plain.Pb()));
    }
}

// The cause of a file not found follows the line that ended the run.
TEST(Log, AFailedRunLogsItsCauses) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    fs::remove(scratch.Ge() / "SETUP.GE");
    const RunResult result = RunInProcess(scratch.Work(), {"--log=TARNO.LOG"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255);
    const std::vector<LogLine> lines = ReadLog(scratch.Work() / "TARNO.LOG");
    ASSERT_EQ(lines.size(), 2u) << Texts(lines);
    EXPECT_EQ(lines[0].mark, '!');
    EXPECT_EQ(lines[0].text, "Unable to open SETUP.GE (exit 255): nothing changed");
    EXPECT_EQ(lines[1].mark, '!');
    EXPECT_EQ("tarno: " + lines[1].text, result.Facts().at(0));
    EXPECT_TRUE(lines[1].text.starts_with("SETUP.GE not found in ")) << lines[1].text;
}

// Runs append; help, the version and a usage error are no runs: they write
// no log.
TEST(Log, RunsAppendAndOnlyRunsLog) {
    Scratch scratch;
    StandardSetup::WithEarlierFilesInNoGroup().WriteTo(scratch);
    const fs::path log = scratch.Work() / "nightly.log";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help", "--log", "nightly.log"},
                                                      {"--version", "--log=nightly.log"},
                                                      {"--log", "nightly.log", "--max-changes"},
                                                      {"--log", "nightly.log", "--nonsense"}}) {
        RunInProcess(scratch.Work(), arguments, scratch.Environment());
        EXPECT_FALSE(fs::exists(log)) << arguments.front();
    }
    scratch.Write(log, "an earlier line" + std::string(LineEnd));
    EXPECT_EQ(RunInProcess(scratch.Work(), {"--check", "--log", "nightly.log"}, scratch.Environment()).exitCode, 1);
    EXPECT_EQ(RunInProcess(scratch.Work(), {"--log", "nightly.log"}, scratch.Environment()).exitCode, 0);
    EXPECT_EQ(RunInProcess(scratch.Work(), {"--check", "--log", "nightly.log"}, scratch.Environment()).exitCode, 0);
    const Bytes bytes = scratch.Read(log);
    const std::string text(bytes.begin(), bytes.end());
    const std::string first = "an earlier line" + std::string(LineEnd);
    ASSERT_EQ(text.substr(0, first.size()), first);
    scratch.Write(log, text.substr(first.size()));
    EXPECT_EQ(Texts(ReadLog(log)),
              "+ Done (exit 1, --check): a real run: 3 areas written, 3 records changed, 0 erased, 2 groups written\n"
              "! " +
                  UndefinedGroup +
                  "\n"
                  "+ Done (exit 0): 3 areas written, 3 records changed, 0 erased, 2 groups written\n"
                  "! " +
                  UndefinedGroup +
                  "\n"
                  "+ Done (exit 0, --check): a real run: nothing changed\n"
                  "! " +
                  UndefinedGroup + "\n");
}

// Two real processes appending at once, each a long run of lines (a warning
// for each of many exclusions that match nothing): every line of both is
// there, whole, and each run's lines are in its order. Real runs, on boards
// of their own: their warnings go to standard error, a file, so that
// neither waits for the test to read its output.
TEST(Log, TwoRunsAppendingAtOnceKeepEveryLineWhole) {
#ifdef _WIN32
    constexpr int Patterns = 1500;  // a Windows command line holds at most 32767 characters
#else
    constexpr int Patterns = 6000;
#endif
    Scratch first;
    Scratch second;
    StandardSetup::Make().WriteTo(first);
    StandardSetup::Make().WriteTo(second);
    const fs::path log = first.Root() / "shared.log";
    const auto arguments = [&](const std::string& run) {
        std::vector<std::string> list{"--log", log.string()};
        for (int i = 0; i < Patterns; ++i) list.push_back("--exclude=" + run + std::to_string(i));
        return list;
    };
    RunningBinary a = StartBinary(first.Work(), arguments("A"), first.Environment());
    RunningBinary b = StartBinary(second.Work(), arguments("B"), second.Environment());
    EXPECT_EQ(FinishBinary(a).exitCode, 0);
    EXPECT_EQ(FinishBinary(b).exitCode, 0);

    const std::vector<LogLine> lines = ReadLog(log);
    EXPECT_EQ(lines.size(), 2u * (Patterns + 2));
    for (const std::string run : {"A", "B"}) {
        std::vector<std::string> own;
        for (const LogLine& line : lines) {
            if (line.text.starts_with("warning: --exclude \"" + run)) own.push_back(line.text);
        }
        ASSERT_EQ(own.size(), static_cast<std::size_t>(Patterns)) << run;
        for (int i = 0; i < Patterns; ++i) {
            EXPECT_EQ(own[i], "warning: --exclude \"" + run + std::to_string(i) + "\" matches no area of AREAFILE.GE");
        }
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const LogLine& line) { return line.text.starts_with("Done (exit 0): "); }),
              2);
}

// A log that can't be written is a warning on standard error; the run ends
// as it would without the log, and its files are what it writes without.
TEST(Log, ALogThatCantBeWrittenIsAWarningOnly) {
    struct Case {
        const char* name;
        std::function<fs::path(const Scratch&)> log;
        std::string said;  // the start of the warning
    };
    std::vector<Case> cases{
        {"a folder that is not there", [](const Scratch& s) { return s.Root() / "no-folder" / "TARNO.LOG"; },
         "tarno: warning: the log could not be written: "},
        {"a directory of that name",
         [](const Scratch& s) {
             fs::create_directory(s.Work() / "TARNO.LOG");
             return s.Work() / "TARNO.LOG";
         },
         "tarno: warning: the log could not be written: "},
    };
#ifndef _WIN32
    if (fs::exists("/dev/full")) {
        cases.push_back({"a full disk", [](const Scratch&) { return fs::path("/dev/full"); },
                         "tarno: warning: the log could not be written: /dev/full: write: "});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& more :
             {std::vector<std::string>{}, {"--strict", "--check"}, {"--max-changes", "1"}}) {
            Scratch scratch;
            StandardSetup setup = StandardSetup::WithEarlierFilesInNoGroup();
            setup.control += "C U 00001 - 00002 - 00003 - Third\r\n";
            setup.WriteTo(scratch);
            Scratch plain;
            setup.WriteTo(plain);
            const RunResult without = RunInProcess(plain.Work(), more, plain.Environment());
            std::vector<std::string> arguments{"--log", c.log(scratch).string()};
            arguments.insert(arguments.end(), more.begin(), more.end());
            const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
            EXPECT_EQ(result.exitCode, without.exitCode);
            EXPECT_EQ(result.output, without.output);
            ASSERT_TRUE(result.errors.starts_with(without.errors)) << result.errors;
            const std::string added = result.errors.substr(without.errors.size());
            EXPECT_TRUE(added.starts_with(c.said)) << added;
            EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
            EXPECT_EQ(scratch.Snapshot(scratch.Pb()), plain.Snapshot(plain.Pb()));
        }
    }
}

}  // namespace
}  // namespace tarno::fixture
