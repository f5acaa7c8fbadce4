// What a nightly, unattended run asks for: --max-changes N (a run that would
// change more than N records of MSGAREAS.PB changes nothing, exit code 252),
// --exclude TAG (an area left out as one GEcho does not carry on the board)
// and --strict (a run with a warning changes nothing, exit code 253). A dry
// run reports as usual, says whether the cap would refuse, and ends as the
// real run would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/options.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

constexpr std::size_t AreaRecord = 300;

// The standard set-up's MSGAREAS.PB with an area of another tool in each of
// `count` records from record 20 on (boards 21, 22 ...), which no area of
// AREAFILE.GE writes: kept by a run, erased by "clear". The records of the
// set-up's own areas are empty, so a run writes each of them as new.
Bytes AreaFileWithOthers(std::size_t count) {
    Bytes bytes(220 * AreaRecord, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (20 + i) * AreaRecord;
        const std::string number = std::to_string(21 + i);
        Put16(bytes, at, static_cast<std::uint16_t>(21 + i));
        PutText(bytes, at + 2, "Other " + number);
        PutText(bytes, at + 243, "OTHER." + number);
    }
    return bytes;
}

// The files of the ProBoard folder, and the rest, as they are.
struct Tree {
    std::map<std::string, Bytes> pb, work;
    bool operator==(const Tree&) const = default;
};

Tree Take(const Scratch& scratch) { return {scratch.Snapshot(scratch.Pb()), scratch.Snapshot(scratch.Work())}; }

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The MGROUPS.PB and MSGAREAS.PB a run without the new options writes for
// `setup` with `arguments`.
std::pair<Bytes, Bytes> FilesOfAPlainRun(const StandardSetup& setup, const std::vector<std::string>& arguments) {
    Scratch scratch;
    setup.WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return {scratch.Read(scratch.Pb() / "MGROUPS.PB"), scratch.Read(scratch.Pb() / "MSGAREAS.PB")};
}

// The cap just under, at and over the records a run changes: three areas
// new in empty records, and with "clear" two records of another tool
// erased as well.
TEST(MaxChanges, RefusesOnlyOverTheCapWithAndWithoutClear) {
    struct Case {
        bool clear;
        std::uint32_t cap;
        bool refused;
    };
    const std::vector<Case> cases{
        {false, 2, true}, {false, 3, false}, {false, 4, false}, {true, 4, true}, {true, 5, false}, {true, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clear ? "clear, " : "") + "cap " + std::to_string(c.cap));
        StandardSetup setup = StandardSetup::Make();
        setup.msgAreas = AreaFileWithOthers(2);
        const std::vector<std::string> plain = c.clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{};
        const auto [groups, areas] = FilesOfAPlainRun(setup, plain);
        const std::size_t total = c.clear ? 5 : 3;
        const std::string cap = std::to_string(c.cap);
        const std::string refusal = "More than " + cap + " records of MSGAREAS.PB would change; nothing was changed";

        for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
            SCOPED_TRACE(mode.empty() ? "real run" : mode.front());
            Scratch scratch;
            setup.WriteTo(scratch);
            const Tree before = Take(scratch);
            // Both forms of the option.
            const std::vector<std::string> option = mode.empty() ? std::vector<std::string>{"--max-changes", cap}
                                                                 : std::vector<std::string>{"--max-changes=" + cap};
            const RunResult result =
                RunInProcess(scratch.Work(), With(With(mode, option), plain), scratch.Environment());
            const bool dry = !mode.empty();
            if (c.refused) {
                EXPECT_EQ(result.exitCode, 252) << result.output;
                EXPECT_EQ(result.LastLine(), refusal);
                EXPECT_TRUE(Take(scratch) == before) << "a refused run changes nothing";
                const std::vector<std::string> facts = result.Facts();
                ASSERT_FALSE(facts.empty()) << result.errors;
                EXPECT_EQ(facts[0], "tarno: " + std::to_string(total) +
                                        " records of MSGAREAS.PB would change, more than --max-changes " + cap +
                                        " lets a run change: 3 new, 0 changed, 0 replaced by another area, " +
                                        (c.clear ? "2" : "0") + " erased by \"clear\"");
                std::vector<std::string> named{"tarno: area 5: NAT.GENERAL \"National general chat\", new"};
                if (c.clear) {
                    named.push_back("tarno: area 21: OTHER.21 \"Other 21\" erased by \"clear\"");
                    named.push_back("tarno: area 22: OTHER.22 \"Other 22\" erased by \"clear\"");
                }
                named.push_back("tarno: area 201: LOCAL.SYSOP \"LOCAL.SYSOP\", new");
                named.push_back("tarno: area 250: FIDONET.OTHER \"Zone 21 area\", new");
                EXPECT_EQ(std::vector<std::string>(facts.begin() + 1, facts.end()), named);
            } else {
                EXPECT_EQ(result.exitCode, mode == std::vector<std::string>{"--check"} ? 1 : 0) << result.output;
                EXPECT_EQ(result.LastLine(), "Done");
                EXPECT_TRUE(result.Facts().empty()) << result.errors;
                if (dry) {
                    EXPECT_TRUE(Take(scratch) == before);
                } else {
                    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), groups);
                    EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), areas);
                }
            }
            if (dry) {
                EXPECT_TRUE(Holds(result.Lines(), "  --max-changes " + cap + ": " + std::to_string(total) +
                                                      " records of MSGAREAS.PB would change; a real run " +
                                                      (c.refused ? "refuses" : "goes ahead")))
                    << result.output;
            }
        }
    }
}

// The records a run changes are those whose bytes change: an area's own
// record with new texts and a record another area takes count, a record
// written with the bytes it has does not; standard error names the first
// ten, and how many more there are.
TEST(MaxChanges, CountsTheRecordsWhoseBytesChangeAndNamesTheFirstTen) {
    StandardSetup setup = StandardSetup::Make();
    const auto [groups, converted] = FilesOfAPlainRun(setup, {});
    // Board 5 keeps its area with an older name, board 201 holds another
    // area, board 250 is as a run writes it; twelve records of another tool.
    Bytes areas = AreaFileWithOthers(12);
    areas.resize(std::max(areas.size(), converted.size()), 0);
    std::copy_n(converted.begin() + 4 * AreaRecord, AreaRecord, areas.begin() + 4 * AreaRecord);
    PutText(areas, 4 * AreaRecord + 2, "An older name");
    Put16(areas, 200 * AreaRecord, 201);
    PutText(areas, 200 * AreaRecord + 2, "Sysop corner");
    PutText(areas, 200 * AreaRecord + 243, "SYSOP.CORNER");
    std::copy_n(converted.begin() + 249 * AreaRecord, AreaRecord, areas.begin() + 249 * AreaRecord);
    setup.msgAreas = areas;

    Scratch scratch;
    setup.WriteTo(scratch);
    const Tree before = Take(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {"--max-changes", "13", "clear"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 252) << result.output;
    EXPECT_TRUE(Take(scratch) == before);
    const std::vector<std::string> facts = result.Facts();
    std::vector<std::string> expected{
        "tarno: 14 records of MSGAREAS.PB would change, more than --max-changes 13 lets a run change: 0 new, 1 "
        "changed, 1 replaced by another area, 12 erased by \"clear\"",
        "tarno: area 5: NAT.GENERAL \"National general chat\", changed",
    };
    for (int board = 21; board <= 29; ++board) {
        const std::string number = std::to_string(board);
        expected.push_back("tarno: area " + number + ": OTHER." + number + " \"Other " + number +
                           "\" erased by \"clear\"");
    }
    expected.push_back("tarno: and 4 records more");
    EXPECT_EQ(facts, expected);

    // At the cap the same run goes ahead, and writes what a run without it
    // writes.
    const RunResult allowed = RunInProcess(scratch.Work(), {"--max-changes", "14", "clear"}, scratch.Environment());
    EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
    Scratch plain;
    setup.WriteTo(plain);
    EXPECT_EQ(RunInProcess(plain.Work(), {"clear"}, plain.Environment()).exitCode, 0);
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), plain.Read(plain.Pb() / "MSGAREAS.PB"));
}

// A run with nothing to change is under any cap, 0 included.
TEST(MaxChanges, NothingToChangeIsUnderACapOfZero) {
    StandardSetup setup = StandardSetup::Make();
    const auto [groups, areas] = FilesOfAPlainRun(setup, {});
    setup.msgGroups = groups;
    setup.msgAreas = areas;
    Scratch scratch;
    setup.WriteTo(scratch);
    const RunResult check = RunInProcess(scratch.Work(), {"--check", "--max-changes", "0"}, scratch.Environment());
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_TRUE(
        Holds(check.Lines(), "  --max-changes 0: 0 records of MSGAREAS.PB would change; a real run goes ahead"));
    EXPECT_EQ(RunInProcess(scratch.Work(), {"--max-changes=0"}, scratch.Environment()).exitCode, 0);
}

// --exclude: the run writes what it writes when GEcho marks the excluded
// areas as not carried on the board (bit 2 of their options), standard
// output included ("done (4 areas read)" counts every entry of the index).
TEST(Exclude, AnExcludedAreaIsOneGEchoDoesNotCarry) {
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        std::vector<std::string> excludedTags;  // of the carried areas
        std::vector<std::string> unmatched;
    };
    const std::vector<Case> cases{
        {"none at all", {}, {}, {}},
        {"exact", {"NAT.GENERAL"}, {"NAT.GENERAL"}, {}},
        {"letter case ignored", {"nat.General"}, {"NAT.GENERAL"}, {}},
        {"prefix", {"LOCAL.*"}, {"LOCAL.SYSOP"}, {}},
        {"prefix, letter case ignored", {"fidonet*"}, {"FIDONET.OTHER"}, {}},
        {"a prefix is no part of a tag", {"NAT.GEN"}, {}, {"NAT.GEN"}},
        {"several", {"NAT.GENERAL", "fidonet.other"}, {"NAT.GENERAL", "FIDONET.OTHER"}, {}},
        {"two that match one area", {"NAT.*", "NAT.GENERAL"}, {"NAT.GENERAL"}, {}},
        {"one that matches nothing", {"NAT.GENERAL", "NO.SUCH.ECHO*"}, {"NAT.GENERAL"}, {"NO.SUCH.ECHO*"}},
        // An area GEcho does not carry is matched all the same: no warning.
        {"an area not carried", {"INTL.EXCLUDED"}, {}, {}},
        {"every tag", {"*"}, {"NAT.GENERAL", "LOCAL.SYSOP", "FIDONET.OTHER"}, {}},
    };
    for (const bool clear : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (clear ? ", clear" : ""));
            StandardSetup setup = StandardSetup::Make();
            setup.msgAreas = Pattern(220 * AreaRecord, 7);
            StandardSetup notCarried = setup;
            for (Area& area : notCarried.areas.areas) {
                if (std::find(c.excludedTags.begin(), c.excludedTags.end(), area.tag) != c.excludedTags.end()) {
                    area.options |= 4;
                }
            }
            std::vector<std::string> arguments;
            for (const std::string& pattern : c.patterns) {
                arguments.push_back("--exclude");
                arguments.push_back(pattern);
            }
            if (clear) arguments.push_back("clear");

            Scratch expected;
            notCarried.WriteTo(expected);
            const RunResult plain =
                RunInProcess(expected.Work(), clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{},
                             expected.Environment());
            Scratch scratch;
            setup.WriteTo(scratch);
            const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
            EXPECT_EQ(result.exitCode, plain.exitCode);
            EXPECT_EQ(result.output, plain.output);
            EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), expected.Read(expected.Pb() / "MSGAREAS.PB"));
            EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), expected.Read(expected.Pb() / "MGROUPS.PB"));
            std::string warnings;
            for (const std::string& pattern : c.unmatched) {
                warnings += "tarno: warning: --exclude \"" + pattern + "\" matches no area of AREAFILE.GE\n";
            }
            EXPECT_EQ(result.errors, warnings + plain.errors);

            // The dry run lists each area the exclusion keeps out, in index
            // order.
            Scratch dry;
            setup.WriteTo(dry);
            const RunResult report = RunInProcess(dry.Work(), With({"--dry-run"}, arguments), dry.Environment());
            EXPECT_EQ(report.exitCode, 0);
            std::vector<std::string> listed;
            for (const std::string& line : report.Lines()) {
                if (line.starts_with("  Excluded: ")) listed.push_back(line);
            }
            std::vector<std::string> wanted;
            for (const Area& area : setup.areas.areas) {
                if (std::find(c.excludedTags.begin(), c.excludedTags.end(), area.tag) == c.excludedTags.end()) continue;
                wanted.push_back("  Excluded: " + area.tag + ", board " + std::to_string(area.board));
            }
            EXPECT_EQ(listed, wanted) << report.output;
            for (const std::string& pattern : c.unmatched) {
                EXPECT_TRUE(
                    Holds(report.Lines(), "  Warning: --exclude \"" + pattern + "\" matches no area of AREAFILE.GE"))
                    << report.output;
            }
        }
    }
}

// --strict: a warning stops the run before anything is put in place, and
// the warnings are said as ever; a run without one goes ahead.
TEST(Strict, AWarningStopsTheRunAndChangesNothing) {
    const std::string undefinedGroup =
        "group C has no line in TARNO.CTL: its 1 area gets level 0 and no flags, open to every caller";
    struct Case {
        const char* name;
        bool defineGroupC;
        std::vector<std::string> more;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases{
        {"an undefined group", false, {}, {undefinedGroup}},
        {"no warning", true, {}, {}},
        {"an exclusion that matches nothing",
         true,
         {"--exclude", "NO.SUCH"},
         {"--exclude \"NO.SUCH\" matches no area of AREAFILE.GE"}},
        {"two warnings",
         false,
         {"--exclude=NO.SUCH"},
         {"--exclude \"NO.SUCH\" matches no area of AREAFILE.GE", undefinedGroup}},
        // Both refusals at once: --strict is asked first.
        {"a warning over the cap", false, {"--max-changes", "0"}, {undefinedGroup}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandardSetup setup = StandardSetup::WithEarlierFilesInNoGroup();
        if (c.defineGroupC) setup.control += "C U 00001 - 00002 - 00003 - Third\r\n";
        const bool stops = !c.warnings.empty();
        const std::string stopped = "Stopped by --strict after " + std::to_string(c.warnings.size()) + " warning" +
                                    (c.warnings.size() == 1 ? "" : "s") + "; nothing was changed";
        for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
            SCOPED_TRACE(mode.empty() ? "real run" : mode.front());
            Scratch scratch;
            setup.WriteTo(scratch);
            const Tree before = Take(scratch);
            const RunResult result =
                RunInProcess(scratch.Work(), With(With(mode, {"--strict"}), c.more), scratch.Environment());
            const std::vector<std::string> lines = result.Lines();
            if (stops) {
                EXPECT_EQ(result.exitCode, 253) << result.output;
                EXPECT_EQ(result.LastLine(), stopped);
                EXPECT_TRUE(Take(scratch) == before);
            } else {
                EXPECT_EQ(result.exitCode, mode == std::vector<std::string>{"--check"} ? 1 : 0) << result.output;
                EXPECT_EQ(result.LastLine(), "Done");
                EXPECT_EQ(Take(scratch) == before, !mode.empty());
            }
            // A real run says each warning on standard error; a dry run
            // lists it at the end of its report, before the line that ends
            // the run.
            std::string errors;
            for (const std::string& warning : c.warnings) {
                if (mode.empty()) {
                    errors += "tarno: warning: " + warning + "\n";
                } else {
                    ASSERT_GE(lines.size(), 2u);
                    EXPECT_TRUE(Holds(lines, "  Warning: " + warning)) << result.output;
                }
            }
            EXPECT_EQ(result.errors, errors);
        }
    }
}

// The options' values: a usage error with the code of an unknown option
// (255), before anything is read or written.
TEST(Options, ValuesThatAreMissingOrWrongAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--max-changes"}, "--max-changes needs a number of records (0 or more)"},
        {{"--max-changes", "ten"}, "--max-changes needs a number of records (0 or more), not \"ten\""},
        {{"--max-changes", "-1"}, "--max-changes needs a number of records (0 or more), not \"-1\""},
        {{"--max-changes=-1"}, "--max-changes needs a number of records (0 or more), not \"-1\""},
        {{"--max-changes="}, "--max-changes needs a number of records (0 or more), not \"\""},
        {{"--max-changes", "1.5"}, "--max-changes needs a number of records (0 or more), not \"1.5\""},
        {{"--max-changes", "+3"}, "--max-changes needs a number of records (0 or more), not \"+3\""},
        {{"--max-changes", "4294967296"}, "--max-changes needs a number of records (0 or more), not \"4294967296\""},
        // The next option is no value: it is not swallowed.
        {{"--max-changes", "--dry-run"}, "--max-changes needs a number of records (0 or more)"},
        {{"--exclude"}, "--exclude needs an echo tag"},
        {{"--exclude", ""}, "--exclude needs an echo tag, not \"\""},
        {{"--exclude="}, "--exclude needs an echo tag, not \"\""},
        {{"--exclude", "--dry-run", "clear"}, "--exclude needs an echo tag"},
        {{"--log"}, "--log needs a file name"},
        {{"--log="}, "--log needs a file name, not \"\""},
        {{"--log", "--check"}, "--log needs a file name"},
        // Only the first usage error is said.
        {{"--exclude", "", "--bogus"}, "--exclude needs an echo tag, not \"\""},
        {{"--bogus", "--exclude"}, "unknown option \"--bogus\""},
        {{"--strict=yes"}, "unknown option \"--strict=yes\""},
        // A restore puts the backups back whole.
        {{"--restore", "clear"},
         "--restore puts the backups back as they are; it can't start from an empty MSGAREAS.PB (\"clear\")"},
        {{"clear", "--dry-run", "--restore"},
         "--restore puts the backups back as they are; it can't start from an empty MSGAREAS.PB (\"clear\")"},
        {{"--exclude", "LOCAL.*", "--restore"},
         "--restore puts the backups back whole; it can't leave areas out (--exclude)"},
        {{"--restore", "--exclude"}, "--exclude needs an echo tag"},
    };
    // The usage that follows the message, as options.cpp holds it once.
    const std::vector<std::string> usage(UsageLines().begin(), UsageLines().end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        const Tree before = Take(scratch);
        const RunResult result = RunInProcess(scratch.Work(), c.arguments, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255);
        std::vector<std::string> expected{"tarno: " + c.message};
        expected.insert(expected.end(), usage.begin(), usage.end());
        expected.emplace_back("       (tarno --help tells more)");
        EXPECT_EQ(result.Lines(), expected);
        EXPECT_TRUE(Take(scratch) == before);
    }
    // Values that are right, in both forms; after "--" nothing is an option.
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--max-changes", "0042", "--exclude=X*", "--log", "T.LOG", "--dry-run"},
          {"--dry-run", "--", "--max-changes"}}) {
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.LastLine(), "Done");
    }
}

// The real program: the refusals' exit codes are its own, too.
TEST(MaxChanges, RealBinaryEndsWithTheCodesOfTheRefusals) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const Tree before = Take(scratch);
    const RunResult capped = RunBinary(scratch.Work(), {"--max-changes", "1"}, scratch.Environment());
    EXPECT_EQ(capped.exitCode, 252) << capped.output;
    const RunResult strict = RunBinary(scratch.Work(), {"--strict"}, scratch.Environment());
    EXPECT_EQ(strict.exitCode, 253) << strict.output;
    EXPECT_TRUE(Take(scratch) == before);
}

}  // namespace
}  // namespace tarno::fixture
