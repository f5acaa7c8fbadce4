// tarno's options: --help, --version, unknown options and where "clear"
// stands. Help, version and a wrong option print their text only: no banner,
// no file read or written.
#include <gtest/gtest.h>

#include <filesystem>

#include "run/options.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

// The usage, as options.cpp holds it once: its words may change with any
// new option (the documents test checks that it names every option).
std::vector<std::string> Usage() {
    // The lines are copied into strings so that tests can compare them with a run's output and
    // insert them into an expected one.
    const auto lines = UsageLines();
    return {lines.begin(), lines.end()};
}

// A set-up whose MSGAREAS.PB holds an area GEcho does not list (record 9), so
// that emptying it by "clear" shows in the file.
Bytes AreaFileWithRecord9() {
    // Records are 300 bytes and count from 0, so record 9 starts at byte 2700. It holds the number
    // 10, one more than its index, with its text from byte 2702; all other bytes stay zero.
    Bytes bytes(250 * 300, 0);
    Put16(bytes, 9 * 300, 10);
    PutText(bytes, 9 * 300 + 2, "Kept area");
    return bytes;
}

// The files of the three directories by name. The defaulted comparison takes in names and bytes,
// so a file added, removed or changed in one of them makes two trees unequal.
struct Tree {
    std::map<std::string, Bytes> pb, ge, work;
    bool operator==(const Tree&) const = default;
};

// Call it once the set-up is written and again after the run; the two results show whether the run
// changed a file.
Tree Take(const Scratch& scratch) {
    return {scratch.Snapshot(scratch.Pb()), scratch.Snapshot(scratch.Ge()), scratch.Snapshot(scratch.Work())};
}

TEST(Options, HelpPrintsUsageOnlyAndTouchesNothing) {
    // The first element names its type, and the list's type is deduced from it alone; the bare
    // braces after it could not give one.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"clear", "--help"}, {"--help", "--dry-run"}, {"/?"}}) {
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        setup.msgAreas = AreaFileWithRecord9();
        setup.WriteTo(scratch);
        const Tree before = Take(scratch);
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0);
        const auto lines = result.Lines();
        const std::vector<std::string> usage = Usage();
        // Strictly more lines than the usage has: the range below and lines[usage.size()] would
        // otherwise reach past the end.
        ASSERT_GT(lines.size(), usage.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::ssize(usage)), usage)
            << arguments.front();
        EXPECT_EQ(lines[usage.size()], "       tarno --help | --version");
        EXPECT_EQ(result.output.find("GEcho 1.10 -> ProBoard"), std::string::npos) << "no banner";
        EXPECT_NE(result.output.find("Exit codes:"), std::string::npos);
        EXPECT_NE(result.output.find("  PB  "), std::string::npos);
        EXPECT_NE(result.output.find("TARNO.CTL"), std::string::npos);
        for (const auto& line : lines) EXPECT_LE(line.size(), 79u) << line;
        EXPECT_TRUE(Take(scratch) == before);
    }
}

TEST(Options, HelpNeedsNoEnvironment) {
    Scratch scratch;
    // With an empty environment, help has to be answered before the directories are looked up, or
    // the message about a variable that is not set would appear.
    const RunResult result = RunInProcess(scratch.Work(), {"--help"}, {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.find("environment variable is not set"), std::string::npos);
}

TEST(Options, VersionPrintsTheVersionOnly) {
    Scratch scratch;
    const RunResult result = RunInProcess(scratch.Work(), {"--version"}, {});
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_FALSE(result.Lines().empty());
    // Searching backwards from position 0 can match only at the start, so 0 means the line begins
    // with "tarno ".
    EXPECT_EQ(result.Lines().front().rfind("tarno ", 0), 0u) << result.output;
    EXPECT_EQ(result.output.find("GEcho 1.10 -> ProBoard"), std::string::npos);
}

TEST(Options, UnknownOptionIsAnErrorWithAUsageHint) {
    // Options match exactly: another case, an added "=yes" or a lone hyphen is unknown. An unknown
    // option wins over a --help after it, and of two unknown ones the first is named.
    const std::vector<std::vector<std::string>> cases{
        {"--foo"},
        {"-x"},
        {"-"},
        {"--dry-run=yes"},
        {"--HELP"},
        {"--clear"},
        {"clear", "--frobnicate"},
        {"--frobnicate", "--help"},
        {"--first", "--second"},
    };
    for (const auto& arguments : cases) {
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        setup.msgAreas = AreaFileWithRecord9();
        setup.WriteTo(scratch);
        const Tree before = Take(scratch);
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255) << arguments.front();
        std::string bad;
        // Picks the first argument that is neither "clear" nor "--help": {"clear", "--frobnicate"}
        // gives "--frobnicate", {"--first", "--second"} gives "--first". A case with another valid
        // argument before the wrong one needs it excluded here too.
        for (const auto& a : arguments) {
            if (a != "clear" && a != "--help" && bad.empty()) bad = a;
        }
        std::vector<std::string> expected{"tarno: unknown option \"" + bad + "\""};
        const std::vector<std::string> usage = Usage();
        expected.insert(expected.end(), usage.begin(), usage.end());
        expected.emplace_back("       (tarno --help tells more)");
        // The whole output is compared, so a banner or a step line would fail here as well.
        EXPECT_EQ(result.Lines(), expected);
        EXPECT_TRUE(Take(scratch) == before) << "an unknown option must never become a real run";
    }
}

TEST(Options, UnknownOptionIsShownWithoutItsControlBytes) {
    Scratch scratch;
    // The bytes are ESC [2J, which clears the screen of many terminals if printed raw. Only the
    // ESC is replaced; the printable rest stays as typed.
    const RunResult result = RunInProcess(scratch.Work(), {"--\x1b[2J"}, {});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    EXPECT_NE(result.output.find("--\xE2\x86\x90[2J"), std::string::npos);  // U+2190 for 0x1B
}

// "clear" counts only as the first argument that is not an option.
TEST(Options, ClearIsTheFirstArgumentThatIsNotAnOption) {
    struct Case {
        std::vector<std::string> arguments;
        bool clears;
    };
    // Each case is a real run that must succeed; `clears` says whether it empties the area file
    // first. The word is case-sensitive, and another plain argument before it, even "--help" after
    // "--", takes its place.
    const std::vector<Case> cases{
        {{"clear"}, true},
        {{"clear", "extra"}, true},
        {{"--", "clear"}, true},
        {{"extra", "clear"}, false},
        {{"CLEAR"}, false},
        {{"--", "--help"}, false},  // after "--" nothing is an option: a real run
        {{"--", "--help", "clear"}, false},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        setup.msgAreas = AreaFileWithRecord9();
        setup.WriteTo(scratch);
        const RunResult result = RunInProcess(scratch.Work(), c.arguments, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const auto steps = result.Steps();
        ASSERT_FALSE(steps.empty());
        // Comparing two truth values checks both ways: the step must come first when clearing and
        // must not when not.
        EXPECT_EQ(steps.front() == "Erasing MSGAREAS.PB", c.clears) << c.arguments.back();
        const Bytes after = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
        // Record 9 ends at byte 3000, so a shorter file must stop the test before the number is
        // read at byte 2700.
        ASSERT_GE(after.size(), 300u * 10);
        // The 10 written by the set-up survives only without "clear", since GEcho's areas do not
        // fill this record again.
        EXPECT_EQ(Get16(after, 9 * 300) == 10, !c.clears) << c.arguments.back();
    }
}

TEST(Options, RealBinaryAnswersHelpAndRefusesUnknownOptions) {
    Scratch scratch;
    const RunResult help = RunBinary(scratch.Work(), {"--help"}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: tarno", 0), 0u);
    const RunResult version = RunBinary(scratch.Work(), {"--version"}, {});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("tarno ", 0), 0u);
    // The full environment is given here, so the refusal comes from the option and not from a
    // missing variable.
    const RunResult unknown = RunBinary(scratch.Work(), {"--nope"}, scratch.Environment());
    EXPECT_EQ(unknown.exitCode, 255);
    EXPECT_EQ(unknown.output.rfind("tarno: unknown option \"--nope\"\n", 0), 0u);
}

}  // namespace
}  // namespace tarno::fixture
