// The run as a whole, in-process: the banner, the environment rules for "PB"
// and "GE", the "clear" argument, the line of a checked stop, interruption
// by the user and heap exhaustion.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "host/console_output.hpp"
#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/memory.hpp"
#include "run/run.hpp"
#include "state/state.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t AreaRecordBytes = 300;  // one MSGAREAS.PB record
constexpr std::string_view PbMessage = "The ProBoard environment variable is not set, please correct this.";
constexpr std::string_view GeMessage = "The GEcho environment variable is not set, please correct this.";
const std::string FullBlock = "\xE2\x96\x88";  // U+2588

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are those that begin a
// character. FullBlock is E2 96 88: E2 counts, while 96 and 88 mask to 0x80 and are skipped, so
// three bytes give one column.
std::size_t CodePoints(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Takes a text and not a char because FullBlock is three bytes long, which the fill constructor of
// std::string cannot repeat. Zero times gives an empty string.
std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// ---------------------------------------------------------------- banner

TEST(Banner, ThreeLinesOfSeventyNineColumns) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    const auto lines = result.Lines();
    // Stops the test here if lines are missing, since lines[0] to lines[3] are indexed below.
    ASSERT_GE(lines.size(), 4u) << result.output;

    const std::string title = "GEcho 1.10 -> ProBoard 2.0x \xE2\x88\x99 Conversion util";  // U+2219 bullet
    // The padding is worked out in characters. The title has 45 characters in 47 bytes, so 25
    // spaces bring it to column 70 and nine blocks to 79. With title.size() the pad would be two
    // spaces short.
    EXPECT_EQ(lines[0], title + std::string(70 - CodePoints(title), ' ') + Repeat(FullBlock, 9));
    EXPECT_EQ(lines[2], std::string(70, ' ') + Repeat(FullBlock, 9));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(CodePoints(lines[i]), 79u) << "banner line " << i + 1;
    // The notice says something, and the tag fills the last nine columns.
    EXPECT_NE(lines[1].substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(lines[3], "Reading SETUP.GE");
}

TEST(Banner, ShownAlsoWhenTheEnvironmentIsMissing) {
    HostSeamsReset reset;
    Scratch scratch;
    const RunResult result = RunInProcess(scratch.Work(), {}, {});
    // Three banner lines and the one message about the missing variable. The exact count also
    // shows that no phase was started.
    ASSERT_EQ(result.Lines().size(), 4u) << result.output;
    EXPECT_EQ(CodePoints(result.Lines()[0]), 79u);
}

// ---------------------------------------------------------------- environment

struct MissingVariableCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // letters and digits without spaces or punctuation.
    const char* name;
    std::optional<std::string> pb;  // "*": the scratch folder's real directory
    // As for pb, nullopt leaves the variable out of the environment, while an empty string sets it
    // to nothing. The run has to treat both alike.
    std::optional<std::string> ge;
    std::string_view message;
};
// GoogleTest finds this function through the namespace of its argument and prints the case by
// name. Without it a failure would show the raw bytes of the struct.
void PrintTo(const MissingVariableCase& c, std::ostream* os) { *os << c.name; }

class MissingVariable : public ::testing::TestWithParam<MissingVariableCase> {};

// The run is given "clear" on purpose: the single expected step and the unchanged pb/ snapshot
// show that the environment is checked before any erasing is announced or done.
TEST_P(MissingVariable, OneMessageAndExit255) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    std::map<std::string, std::string> env;
    const auto& c = GetParam();
    // The scratch path exists only while the test runs, so the static table cannot hold it and
    // writes "*" instead. A nullopt adds no entry to the map at all.
    if (c.pb) env["PB"] = *c.pb == "*" ? scratch.Pb().string() : *c.pb;
    if (c.ge) env["GE"] = *c.ge == "*" ? scratch.Ge().string() : *c.ge;

    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, env);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.Steps(), std::vector<std::string>{std::string(c.message)}) << result.output;
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// PB is looked at first: with both values missing or empty the ProBoard message is expected, and
// the GEcho one appears only in the cases where PB holds a real directory.
INSTANTIATE_TEST_SUITE_P(
    Environment, MissingVariable,
    ::testing::Values(MissingVariableCase{"BothUnset", std::nullopt, std::nullopt, PbMessage},
                      MissingVariableCase{"BothEmpty", "", "", PbMessage},
                      MissingVariableCase{"PbUnset", std::nullopt, "*", PbMessage},
                      MissingVariableCase{"PbEmpty", "", "*", PbMessage},
                      MissingVariableCase{"PbEmptyGeUnset", "", std::nullopt, PbMessage},
                      MissingVariableCase{"GeUnset", "*", std::nullopt, GeMessage},
                      MissingVariableCase{"GeEmpty", "*", "", GeMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory texts the run makes of the two values. The literal DOS values
// name no real directory, so these runs end at SETUP.GE; the texts are kept.
struct DirectoryTextCase {
    const char* name;
    std::string pb, ge;
    // The texts expected in PbDir and GeDir after the run, each with its closing separator.
    std::string pbDir, geDir;
};
void PrintTo(const DirectoryTextCase& c, std::ostream* os) { *os << c.name; }

class DirectoryText : public ::testing::TestWithParam<DirectoryTextCase> {};

// No set-up is written here, so the run has no SETUP.GE to open and stops there. By then PbDir and
// GeDir have been set, and the test reads them after the run has returned.
TEST_P(DirectoryText, SeparatorAndCut) {
    HostSeamsReset reset;
    Scratch scratch;
    const auto& c = GetParam();
    const RunResult result = RunInProcess(scratch.Work(), {}, {{"PB", c.pb}, {"GE", c.ge}});
    EXPECT_EQ(result.Steps().back(), "Unable to open SETUP.GE") << result.output;
    EXPECT_EQ(PbDir, c.pbDir);
    EXPECT_EQ(GeDir, c.geDir);
}

const std::string Long255 = "C:\\" + std::string(252, 'X');  // 255 characters, no separator
// 3 + 297 characters. LongValueNeverCut appends " /X" to it for GE, so the cut has to fall at the
// space and nowhere earlier, and 301 characters with the separator are expected.
const std::string Long300 = "C:\\" + std::string(297, 'Y');

// GE is cut at its first space and then gets a backslash unless it already ends in a slash or
// backslash: "C:\GECHO /X" becomes "C:\GECHO" and then "C:\GECHO\". A leading space leaves an
// empty text, so the separator alone remains. PB gets the separator but keeps its spaces.
INSTANTIATE_TEST_SUITE_P(
    Environment, DirectoryText,
    ::testing::Values(
        DirectoryTextCase{"GeCutAtFirstSpace", "C:\\PB", "C:\\GECHO /X", "C:\\PB\\", "C:\\GECHO\\"},
        DirectoryTextCase{"GeCutAtFirstOfSeveralSpaces", "C:\\PB", "C:\\GE  CHO X", "C:\\PB\\", "C:\\GE\\"},
        DirectoryTextCase{"GeBackslashKept", "C:\\PB\\", "C:\\GECHO\\", "C:\\PB\\", "C:\\GECHO\\"},
        DirectoryTextCase{"SlashCountsAsSeparator", "/bbs/pb/", "/bbs/gecho/", "/bbs/pb/", "/bbs/gecho/"},
        DirectoryTextCase{"PbNeverCutAtSpace", "C:\\PB BOARD", "C:\\GECHO", "C:\\PB BOARD\\", "C:\\GECHO\\"},
        DirectoryTextCase{"GeLeadingSpaceGivesRoot", "C:\\PB", " C:\\GECHO", "C:\\PB\\", "\\"},
        DirectoryTextCase{"FullLengthValueStillGetsSeparator", Long255, Long255, Long255 + "\\", Long255 + "\\"},
        DirectoryTextCase{"LongValueNeverCut", Long300, Long300 + " /X", Long300 + "\\", Long300 + "\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real directories named in every way a sysop may write them: each run must
// find its files and convert.
struct RealDirectoryCase {
    const char* name;
    // Moves the scratch pb/ and ge/ folders where the case wants them and
    // returns the values of PB and GE.
    std::function<std::pair<std::string, std::string>(const Scratch&)> place;
};
void PrintTo(const RealDirectoryCase& c, std::ostream* os) { *os << c.name; }

class RealDirectory : public ::testing::TestWithParam<RealDirectoryCase> {};

// Changes only the text handed to the run. The folder on disk keeps its name, so the run must turn
// the backslashes back into separators to find it.
std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A folder below `base` whose path is exactly `length` characters long when
// written as `prefix` + the part below base (made of 50-character names).
fs::path NestedFolder(const fs::path& base, std::size_t prefixLength, std::size_t length) {
    fs::path dir = base;
    // The part already written counts towards the length, so callers pass the length of the base
    // as it will appear in the value: the whole path for absolute values, one letter for relative
    // ones.
    std::size_t used = prefixLength;
    char fill = 'a';
    while (used < length) {
        // One character is set aside for the separator before the name. With used at 22 and a
        // length of 100 the names get 50 and then 26 characters: 22 + 51 + 27 = 100. The
        // subtraction cannot wrap, because used is below length here.
        const std::size_t name = std::min<std::size_t>(50, length - used - 1);
        // With a single character left there is room for a separator but not for a name. The path
        // then stays one character short, as an empty name would only add a trailing separator.
        if (name == 0) break;
        dir /= std::string(name, fill++);
        used += name + 1;
    }
    // Creates the parents but not the last folder, because MoveBoth renames a scratch folder to
    // that very path.
    fs::create_directories(dir.parent_path());
    return dir;
}

// Moves the two folders together with the files in them, so it must run after the set-up has been
// written. It returns the new places as full paths; cases that want a relative value ignore the
// result and build their own.
std::pair<std::string, std::string> MoveBoth(const Scratch& s, const fs::path& pb, const fs::path& ge) {
    // A rename creates no folders, so both parents must exist beforehand.
    fs::create_directories(pb.parent_path());
    fs::create_directories(ge.parent_path());
    fs::rename(s.Pb(), pb);
    fs::rename(s.Ge(), ge);
    return {pb.string(), ge.string()};
}

TEST_P(RealDirectory, Converts) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    // The case moves the folders only now, with the set-up already in them. From here on the
    // returned values, and not scratch.Environment(), tell where the files are.
    const auto [pb, ge] = GetParam().place(scratch);

    const RunResult result = RunInProcess(scratch.Work(), {}, {{"PB", pb}, {"GE", ge}});
    EXPECT_EQ(result.exitCode, 0) << "PB=" << pb << "\nGE=" << ge << "\n" << result.output;
    ASSERT_FALSE(result.Steps().empty());
    EXPECT_EQ(result.Steps().back(), "Done");
}

const RealDirectoryCase RealDirectoryCases[] = {
    {"Absolute", [](const Scratch& s) { return std::pair{s.Pb().string(), s.Ge().string()}; }},
    {"AbsoluteEndingInSlash", [](const Scratch& s) { return std::pair{s.Pb().string() + "/", s.Ge().string() + "/"}; }},
    {"AbsoluteEndingInBackslash",
     [](const Scratch& s) { return std::pair{s.Pb().string() + "\\", s.Ge().string() + "\\"}; }},
    {"AbsoluteWrittenWithBackslashes",
     [](const Scratch& s) { return std::pair{Backslashed(s.Pb().string()), Backslashed(s.Ge().string())}; }},
    {"GeWithSwitchAfterSpace", [](const Scratch& s) { return std::pair{s.Pb().string(), s.Ge().string() + " /X"}; }},
    {"PbWithSpaceInside",
     [](const Scratch& s) {
         // Only pb/ moves. Renaming ge/ to its own path has no effect, so MoveBoth can still be
         // used to obtain both values.
         auto [pb, ge] = MoveBoth(s, s.Root() / "pro board", s.Ge());
         return std::pair{pb, ge};
     }},
    {"RelativeToCurrentDirectory", [](const Scratch&) { return std::pair{std::string("../pb"), std::string("..\\ge\\")}; }},
    {"RelativeBelowCurrentDirectory",
     [](const Scratch& s) {
         // The run has the work folder as its current directory, so "pb" and "sub\ge" are looked
         // up from there. The second value also mixes a relative path with a backslash in the
         // middle.
         MoveBoth(s, s.Work() / "pb", s.Work() / "sub" / "ge");
         return std::pair{std::string("pb"), std::string("sub\\ge")};
     }},
    {"AbsoluteLongerThan79",
     [](const Scratch& s) {
         // root + 2 is the length of the base folder's path: the root itself, a separator and the
         // one letter "p" or "g".
         const std::size_t root = s.Root().string().size();
         return MoveBoth(s, NestedFolder(s.Root() / "p", root + 2, 100), NestedFolder(s.Root() / "g", root + 2, 120));
     }},
    {"AbsoluteOfExactly255",
     [](const Scratch& s) {
         const std::size_t root = s.Root().string().size();
         return MoveBoth(s, NestedFolder(s.Root() / "p", root + 2, 255), NestedFolder(s.Root() / "g", root + 2, 255));
     }},
    {"AbsoluteLongerThan255",
     [](const Scratch& s) {
         const std::size_t root = s.Root().string().size();
         return MoveBoth(s, NestedFolder(s.Root() / "p", root + 2, 300), NestedFolder(s.Root() / "g", root + 2, 400));
     }},
    {"RelativeLongerThan255",
     [](const Scratch& s) {
         // The prefix is 1 because the value starts at the letter "p" and leaves out the work
         // folder. Five names of 50 bring the length from 1 to 256, and a last one of 23 with its
         // separator to 280.
         const fs::path pb = NestedFolder(s.Work() / "p", 1, 280);
         const fs::path ge = NestedFolder(s.Work() / "g", 1, 270);
         MoveBoth(s, pb, ge);
         // Built after the move, when both folders exist at their new places. GE is also written
         // with backslashes, so length and separator style are tried together.
         return std::pair{fs::relative(pb, s.Work()).string(), Backslashed(fs::relative(ge, s.Work()).string())};
     }},
};

INSTANTIATE_TEST_SUITE_P(Environment, RealDirectory, ::testing::ValuesIn(RealDirectoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealDirectoryLengths, CasesReachTheirLengths) {
    // The long cases above are only worth something if their values really
    // are that long.
    Scratch scratch;
    const std::size_t root = scratch.Root().string().size();
    // The exact comparison fails if the scratch root is already too long, or if NestedFolder had
    // to stop one character short, and so shows that the 255 case tests what its name says.
    EXPECT_EQ(NestedFolder(scratch.Root() / "p", root + 2, 255).string().size(), 255u);
    EXPECT_GT(NestedFolder(scratch.Root() / "p", root + 2, 300).string().size(), 255u);
    // lexically_relative works on the text alone, which matters here because the last folder has
    // not been created.
    EXPECT_GT(NestedFolder(scratch.Work() / "p", 1, 280).lexically_relative(scratch.Work()).string().size(), 255u);
}

// ---------------------------------------------------------------- "clear"

struct ClearCase {
    const char* name;
    std::vector<std::string> arguments;
    // Decides both what is expected on the console and which bytes board 2 must hold afterwards.
    bool erases;
};
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClearArgument : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearArgument, OnlyLowerCaseFirstArgumentErases) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgAreas = Bytes(260 * AreaRecordBytes, 0xAA);  // old records, board 2 among them
    setup.WriteTo(scratch);

    const RunResult result = RunInProcess(scratch.Work(), GetParam().arguments, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto steps = result.Steps();
    // Guards the indexing of steps[0] and steps[1] below.
    ASSERT_GE(steps.size(), 2u);
    if (GetParam().erases) {
        EXPECT_EQ(steps[0], "Erasing MSGAREAS.PB");
        EXPECT_EQ(steps[1], "Reading SETUP.GE");
    } else {
        EXPECT_EQ(steps[0], "Reading SETUP.GE");
        // Looks through the whole run, so erasing that came later than the first step would be
        // caught too.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "Erasing MSGAREAS.PB"), 0);
    }
    EXPECT_EQ(steps.back(), "Done");

    // Board 2 is no area of the set-up: its record is the old one unless the
    // file was emptied first.
    const Bytes areas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    // Two whole records must be there before the second is copied out, or the iterators would run
    // past the end.
    ASSERT_GE(areas.size(), 2 * AreaRecordBytes);
    // Records are stored by board number from 1, so board 2 takes bytes 300 to 599.
    const Bytes board2(areas.begin() + AreaRecordBytes, areas.begin() + 2 * AreaRecordBytes);
    EXPECT_EQ(board2, Bytes(AreaRecordBytes, GetParam().erases ? 0x00 : 0xAA));
}

// Only the exact text "clear" in first place counts: another case, a trailing space, a longer word
// or a second position leaves the file alone, and whatever follows a valid "clear" changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ClearArgument,
    ::testing::Values(ClearCase{"None", {}, false}, ClearCase{"LowerCase", {"clear"}, true},
                      ClearCase{"UpperCase", {"CLEAR"}, false}, ClearCase{"MixedCase", {"Clear"}, false},
                      ClearCase{"FurtherArgumentsIgnored", {"clear", "now", "CLEAR"}, true},
                      ClearCase{"NotFirst", {"now", "clear"}, false}, ClearCase{"TrailingSpace", {"clear "}, false},
                      ClearCase{"Prefix", {"clearer"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClearArgument, CreatesAMissingAreaFile) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgAreas.reset();
    setup.WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::is_regular_file(scratch.Pb() / "MSGAREAS.PB"));
}

TEST(ClearArgument, LaterFailureLeavesTheAreaFileAsItWas) {
    // Nothing reaches the ProBoard files before the whole run has succeeded,
    // the emptying by "clear" included.
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgAreas = Bytes(3 * AreaRecordBytes, 0x55);
    setup.WriteTo(scratch);
    // Removed after the set-up is written, so that the run gets past the erasing step and fails in
    // the next one.
    fs::remove(scratch.Ge() / "SETUP.GE");
    const auto before = scratch.Snapshot(scratch.Pb());

    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.Steps(),
              (std::vector<std::string>{"Erasing MSGAREAS.PB", "Reading SETUP.GE", "Unable to open SETUP.GE"}));
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

TEST(ClearArgument, UncreatableAreaFileIsACheckedStop) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    // Without this the set-up would put a file in the place where the folder is created below.
    setup.msgAreas.reset();
    setup.WriteTo(scratch);
    fs::create_directory(scratch.Pb() / "MSGAREAS.PB");

    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 5);  // access denied
    // The error number is padded to three digits on the console, while the exit code is the plain
    // number.
    EXPECT_EQ(result.Steps(), (std::vector<std::string>{"Erasing MSGAREAS.PB", "Runtime error 005 at Run."}));
    EXPECT_TRUE(fs::is_directory(scratch.Pb() / "MSGAREAS.PB"));
}

TEST(ClearArgument, MissingProBoardDirectoryIsPathNotFound) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    auto env = scratch.Environment();
    // PB is not cut at spaces, so the run looks for the full name and fails because the folder is
    // missing, not because the text was shortened.
    env["PB"] = (scratch.Root() / "no such folder").string();
    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, env);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.Steps(), (std::vector<std::string>{"Erasing MSGAREAS.PB", "Runtime error 003 at Run."}));
    // The failed run must not create the missing folder either.
    EXPECT_FALSE(fs::exists(scratch.Root() / "no such folder"));
}

// ---------------------------------------------------------------- checked stops

struct CheckedStopCase {
    const char* name;
    std::function<void(const Scratch&)> change;  // after the standard set-up is written
    // A failAt of 0 means no fault. Any other value counts the operations of ReadSetup from 1, and
    // the test shifts it to a count over the whole run.
    host::FaultPlan fault;
    std::optional<std::size_t> heapLimit;
    int code;
    std::string lastLine;
};
void PrintTo(const CheckedStopCase& c, std::ostream* os) { *os << c.name; }

class CheckedStop : public ::testing::TestWithParam<CheckedStopCase> {};

TEST_P(CheckedStop, LastLineNamesCodeAndPlace) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgGroups = Bytes(2 * 100, 0x33);
    setup.msgAreas = Bytes(4 * AreaRecordBytes, 0x44);
    setup.WriteTo(scratch);
    const auto& c = GetParam();
    if (c.change) c.change(scratch);
    // Taken after the change, because a case may itself rewrite a file in pb/, as
    // PartialAddressRecord does with AKA.PRO.
    const auto before = scratch.Snapshot(scratch.Pb());

    // A fault counts from the first file operation of ReadSetup (before it
    // the run takes its lock).
    host::FaultPlan fault = c.fault;
    if (fault.failAt != 0) {
        // A rehearsal in a second folder with the same files and the same change gives the order
        // of file operations without touching the folder under test.
        Scratch clean;
        setup.WriteTo(clean);
        if (c.change) c.change(clean);
        const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {}, clean.Environment()); });
        const auto first = std::find_if(trace.begin(), trace.end(),
                                        [](const TracedOperation& op) { return op.procedure == "ReadSetup"; });
        // Adds the number of operations that come before ReadSetup. If there were three, a failAt
        // of 2 would become 5, the second operation of ReadSetup. If ReadSetup were missing from
        // the trace, the fault would lie past its end and the expected code would not appear.
        fault.failAt += static_cast<long>(first - trace.begin());
    }
    // Limit and fault are set only after the rehearsal, which has to run undisturbed to give a
    // full trace. Both are lifted again right after the real run.
    host::LimitHeapForTesting(c.heapLimit);
    host::InjectFault(fault);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    host::InjectFault({});
    host::LimitHeapForTesting(std::nullopt);

    EXPECT_EQ(result.exitCode, c.code);
    const auto lines = result.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine) << result.output;
    // rfind with position 0 matches only at the start of a line. One match in all means that the
    // stop is reported once, even if cleaning up meets trouble of its own.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Runtime error ", 0) == 0; }),
              1);
    EXPECT_EQ(result.output.back(), '\n');
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

const CheckedStopCase CheckedStopCases[] = {
    {"LevelBelowRange",
     [](const Scratch& s) { s.Write(s.Work() / "TARNO.CTL", "A O -0001 - 00010 - 00100 - Text\r\n"); },
     {},
     {},
     201,
     "Runtime error 201 at ReadControlFile."},
    {"PartialAddressRecord",
     [](const Scratch& s) {
         // One address is four words of two bytes, 8 bytes in all. The extra byte begins a second
         // record that cannot be read whole.
         Bytes aka = AkaFile({{2, 280, 1, 0}});
         aka.push_back(0);  // 9 bytes
         s.Write(s.Pb() / "AKA.PRO", aka);
     },
     {},
     {},
     100,
     "Runtime error 100 at MatchAddresses."},
    // The first two file operations of ReadSetup are the opening and the
    // reading of SETUP.GE.
    {"HostErrorShownWithLeadingZeros", {}, {2, ENOENT}, {}, 2, "Runtime error 002 at ReadSetup."},
    {"DeviceError", {}, {2, EIO}, {}, 162, "Runtime error 162 at ReadSetup."},
    // The index of four areas (40 bytes) fits, the first area record doesn't.
    {"HeapExhaustedByAreas", {}, {}, 40, 203, "Runtime error 203 at ReadAreas."},
};

INSTANTIATE_TEST_SUITE_P(Run, CheckedStop, ::testing::ValuesIn(CheckedStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs with HeapExhaustedByAreas: at 40 bytes the index fits and the run ends with code 203,
// while at 39 it ends with 254 and a plain message instead of a runtime error line.
TEST(HeapExhaustion, NoRoomForTheIndexIsInsufficientMemory) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    host::LimitHeapForTesting(39);  // one byte short of the 4 index entries
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    host::LimitHeapForTesting(std::nullopt);
    EXPECT_EQ(result.exitCode, 254);
    const auto steps = result.Steps();
    // Also keeps steps.size() - 2 from wrapping round, as the size is unsigned.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2], "Reading AREAFILE.GEX");
    EXPECT_EQ(steps.back(), "Insufficient memory") << result.output;
    EXPECT_EQ(result.output.find("Runtime error"), std::string::npos);
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

TEST(Success, EndsWithDoneAndExitZero) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.Lines().back(), "Done");
    EXPECT_EQ(result.output.find("Runtime error"), std::string::npos);
    // Runs follow each other in one process: the second starts from scratch.
    const RunResult again = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(again.exitCode, 0);
    // The second run works in the folder the first has already converted, so equal output also
    // shows that the console text does not depend on which ProBoard files were there before.
    EXPECT_EQ(again.output, result.output);
}

// ---------------------------------------------------------------- interruption

// A set-up whose ProBoard files exist, so that "unchanged" means something.
StandardSetup WithProBoardFiles() {
    StandardSetup setup = StandardSetup::Make();
    // Each file gets a whole number of records and its own fill byte, so a file that was emptied,
    // replaced or swapped shows up in the snapshot.
    setup.msgGroups = Bytes(3 * 100, 0x61);
    setup.msgAreas = Bytes(5 * AreaRecordBytes, 0x62);
    return setup;
}

TEST(Interruption, RaisedBeforeTheRunEndsItAtTheFirstOutput) {
    HostSeamsReset reset;
    Scratch scratch;
    WithProBoardFiles().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    host::RaiseInterrupt();
    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255);
    // Not even the banner is shown, since the pending interrupt is noticed before the first text
    // goes out.
    EXPECT_EQ(result.output, "^C\n");
    // The run has to use up the interrupt. If it stayed pending, the next run in this process
    // would end at once as well.
    EXPECT_FALSE(host::InterruptPending());
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// Drives Run directly, with an environment lookup that presses Ctrl-C while
// the run reads the environment.
RunResult RunPressingCtrlC(const Scratch& scratch, const std::vector<std::string>& arguments) {
    // The current directory belongs to the whole process, so it is put back after the run for the
    // tests that follow.
    const auto previous = fs::current_path();
    fs::current_path(scratch.Work());
    host::ConsoleToMemory(host::ConsoleMode::Plain);
    const auto env = scratch.Environment();
    RunResult result;
    // Each lookup raises the interrupt and still returns a proper value, so the run stops because
    // of Ctrl-C and not because of a missing variable. The at() call would throw for a name
    // outside the scratch environment.
    result.exitCode = Run(arguments, [&](std::string_view name) -> std::optional<std::string> {
        host::RaiseInterrupt();
        return env.at(std::string(name));
    });
    result.output = host::TakeConsoleMemory();
    fs::current_path(previous);
    return result;
}

TEST(Interruption, NoticedAtTheNextOutput) {
    // The two forms differ in the output that is due next, "Erasing MSGAREAS.PB" or "Reading
    // SETUP.GE". In both the ^C must take its place.
    for (const bool clear : {false, true}) {
        HostSeamsReset reset;
        Scratch scratch;
        WithProBoardFiles().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        const RunResult result = RunPressingCtrlC(scratch, clear ? std::vector<std::string>{"clear"}
                                                                 : std::vector<std::string>{});
        EXPECT_EQ(result.exitCode, 255);
        // The banner came before the environment; the next output is the ^C.
        ASSERT_EQ(result.Lines().size(), 4u) << result.output;
        EXPECT_EQ(result.Steps(), std::vector<std::string>{"^C"});
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    }
}

TEST(Interruption, AfterMessageGroupsAreStagedLeavesEveryFileAsItWas) {
    // AREAFILE.GE is a FIFO: the run blocks reading its header after
    // MGROUPS.PB has been written to its staged copy. The feeder presses
    // Ctrl-C and then gives the run the file.
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs on Windows; Staging.InterruptionAtAnyOperationChangesNothing covers it through the fault seam";
#else
    HostSeamsReset reset;
    Scratch scratch;
    const StandardSetup setup = WithProBoardFiles();
    setup.WriteTo(scratch);
    const fs::path areaFile = scratch.Ge() / "AREAFILE.GE";
    // mkfifo fails if the name is taken, so the ordinary file has to go first.
    fs::remove(areaFile);
    ASSERT_EQ(::mkfifo(areaFile.c_str(), 0600), 0);
    const auto before = scratch.Snapshot(scratch.Pb());

    // Needs a thread of its own, because opening a FIFO for reading blocks until someone opens it
    // for writing. It uses the test's locals by reference and must be joined before they go away.
    std::thread feeder([&] {
        const int fd = OpenFifoForWriting(areaFile);  // once the run has opened the file
        if (fd < 0) return;
        // Raised before the bytes are written: when the blocked read returns, the interrupt is
        // already pending and the next output shows it.
        host::RaiseInterrupt();
        const Bytes bytes = setup.areas.BuildAreaFile();
        [[maybe_unused]] const auto put = ::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    });
    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    // Joined before the first ASSERT, since a failing one returns from the test and destroying a
    // thread that is still joinable ends the whole process.
    feeder.join();

    EXPECT_EQ(result.exitCode, 255);
    const auto steps = result.Steps();
    ASSERT_GE(steps.size(), 3u) << result.output;
    // These three steps show where the run was stopped: past the message groups, inside the
    // reading of the areas, and before any later phase was announced.
    EXPECT_EQ(steps[steps.size() - 3], "Writing MGROUPS.PB");
    EXPECT_EQ(steps[steps.size() - 2], "Reading AREAFILE.GE");
    EXPECT_EQ(steps.back(), "^C");
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);  // no staged copy left either
#endif
}

}  // namespace
}  // namespace tarno::fixture
