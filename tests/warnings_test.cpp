// The warnings of runs that do what nobody meant: a level field that holds
// no number, a group text a column off, arguments that are neither an option
// nor "clear", areas that change group without being touched, and GEcho
// set-ups that ProBoard can't use as meant. Each is said on standard error by
// a real run and listed at the end of --dry-run's report, and changes
// nothing else: each case has a twin, a set-up without the warning's cause
// that gives the same standard output, exit code and files (but for the
// bytes the case names, where the cause is in them).
//
// And the facts said when a run ends that its own line does not name: a
// variable not set, a TARNO.CTL saved as UTF-16 without its mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t AreaRecord = 300;

// The example set-up, whose TARNO.CTL defines every group its areas use:
// a run of it says nothing on standard error. Its group lines are lines 4
// (A), 5 (B), 6 (C) and 7 (L).
StandardSetup CleanSetup() {
    StandardSetup setup = StandardSetup::Example();
    std::ifstream control(TARNO_EXAMPLE_CONTROL, std::ios::binary);
    setup.control.assign(std::istreambuf_iterator<char>(control), std::istreambuf_iterator<char>());
    return setup;
}

// The set-up with the group line of `letter` replaced.
std::function<void(StandardSetup&)> GroupLine(char letter, std::string line) {
    return [letter, line](StandardSetup& s) {
        const std::size_t at = s.control.find("\r\n" + std::string(1, letter) + " ") + 2;
        s.control.replace(at, s.control.find("\r\n", at) - at, line);
    };
}

// A text field of record `index` written as a run writes it: the text, then
// zeros to the end of the field.
void PutField(Bytes& file, std::size_t index, std::size_t offset, std::size_t size, std::string_view text) {
    std::fill_n(file.begin() + static_cast<long>(index * AreaRecord + offset), size, 0);
    PutText(file, index * AreaRecord + offset, text);
}

// The practice board's older files: MGROUPS.PB with the groups `groups`,
// and a MSGAREAS.PB of 200 records whose area 30, "Sysop's corner", no GEcho
// area writes; it is in group `group`, and so are the `more` areas after it
// ("Local 31" ...).
std::function<void(StandardSetup&)> OlderFiles(std::vector<std::string> groups, std::uint8_t group,
                                               std::size_t more = 0) {
    return [groups, group, more](StandardSetup& s) {
        Bytes file;
        for (const std::string& name : groups) {
            const Bytes record = GroupRecord(name, 10, 0);
            file.insert(file.end(), record.begin(), record.end());
        }
        s.msgGroups = file;
        Bytes areas(200 * AreaRecord, 0);
        for (std::size_t index = 29; index <= 29 + more; ++index) {
            Put16(areas, index * AreaRecord, static_cast<std::uint16_t>(index + 1));
            PutText(areas, index * AreaRecord + 2,
                    index == 29 ? "Sysop's corner" : "Local " + std::to_string(index + 1));
            for (const std::size_t level : {117, 123, 129}) Put16(areas, index * AreaRecord + level, 100);
            areas[index * AreaRecord + 277] = group;
        }
        s.msgAreas = areas;
    };
}

struct Case {
    const char* name;
    std::function<void(StandardSetup&)> alter;
    std::function<void(StandardSetup&)> twin;  // the same run without the warning
    std::vector<std::string> warnings;
    std::vector<std::string> arguments = {};
    // Where the cause of the warning is in the bytes: what the twin's
    // ProBoard files differ by.
    std::function<void(std::map<std::string, Bytes>&)> differsBy = [](std::map<std::string, Bytes>&) {};
    std::vector<std::string> twinWarnings = {};
    // A line of the dry run's report that names what only the twin does
    // otherwise (the number of records of its other MGROUPS.PB).
    std::string reportLineOfTheTwin = {};
};

std::vector<std::string> WithoutLine(std::vector<std::string> lines, const std::string& prefix) {
    if (!prefix.empty()) std::erase_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
    return lines;
}

TEST(Warnings, SaidByARealRunListedByADryRunAndNothingElseChanges) {
    const auto keep = [](StandardSetup&) {};
    const std::string national = "FidoNet national echoes";
    const std::vector<Case> cases{
        // A number field that holds no number is read as 0.
        {"a sysop level of three digits",
         GroupLine('A', "A O 00010 - 00010 - 100 - " + national),
         GroupLine('A', "A O 00010 - 00010 - 00000 - idoNet national echoes"),
         {"TARNO.CTL line 4, column 21: '100 -' is not a sysop level (five columns, such as 00010): read as 0, so "
          "every caller is sysop of the areas of group A",
          "TARNO.CTL line 4, column 27: no '-' ends the sysop flags: 'F' is taken for the column after them, and "
          "the group text is read as \"idoNet national echoes\""}},
        {"a letter O in a read level",
         GroupLine('A', "A O 0001O - 00010 - 00100 - " + national),
         GroupLine('A', "A O 00000 - 00010 - 00100 - " + national),
         {"TARNO.CTL line 4, column 5: '0001O' is not a read level (five columns, such as 00010): read as 0, so "
          "every caller may read the areas of group A"}},
        // Write level 0 is below every other read level, too.
        {"a comma in a write level",
         GroupLine('C', "C R 00020 O- 00,20 O- 00100 - Othernet echoes"),
         GroupLine('C', "C R 00020 O- 00000 O- 00100 - Othernet echoes"),
         {"TARNO.CTL line 6, column 14: '00,20' is not a write level (five columns, such as 00010): read as 0, so "
          "every caller may write in the areas of group C",
          "group C (TARNO.CTL line 6): its write level 0 is below its read level 20, so in OTHER.CHAT callers of "
          "levels 0 to 19 may write but not read"},
         {},
         [](std::map<std::string, Bytes>&) {},
         {"group C (TARNO.CTL line 6): its write level 0 is below its read level 20, so in OTHER.CHAT callers of "
          "levels 0 to 19 may write but not read"}},
        {"a level with trailing spaces",
         GroupLine('L', "L L 10    - 00010 - 00100 - -"),
         GroupLine('L', "L L 00000 - 00010 - 00100 - -"),
         {"TARNO.CTL line 7, column 5: '10   ' is not a read level (five columns, such as 00010): read as 0, so "
          "every caller may read the areas of group L"}},
        {"a level pair left out",
         GroupLine('L', "L L 00005 - 00010 -"),
         GroupLine('L', "L L 00005 - 00010 - 00000 - "),
         {"TARNO.CTL line 7, column 20: the line ends before its sysop level: read as 0, so every caller is sysop "
          "of the areas of group L"}},
        {"a line of its letter and mode only",
         GroupLine('L', "L L"),
         GroupLine('L', "L L 00000 - 00000 - 00000 - "),
         {"TARNO.CTL line 7, column 4: the line ends before its read level: read as 0, so every caller may read the "
          "areas of group L",
          "TARNO.CTL line 7, column 4: the line ends before its write level: read as 0, so every caller may write in "
          "the areas of group L",
          "TARNO.CTL line 7, column 4: the line ends before its sysop level: read as 0, so every caller is sysop of "
          "the areas of group L"}},
        // A group text one column early loses its first letter; one column
        // late, it begins with a space.
        {"a group text a column early",
         GroupLine('A', "A O 00010 - 00010 - 00100 -" + national),
         GroupLine('A', "A O 00010 - 00010 - 00100 - idoNet national echoes"),
         {"TARNO.CTL line 4, column 28: the group text begins right after the sysop flags' '-', a column early: 'F' "
          "is taken for the column after them, and the group text is read as \"idoNet national echoes\""}},
        {"a group text a column late",
         GroupLine('A', "A O 00010 - 00010 - 00100 -  " + national),
         keep,
         {"TARNO.CTL line 4, column 29: the group text begins a column late, with a space: the group text is read as "
          "\" FidoNet national echoes\""},
         {},
         [&](std::map<std::string, Bytes>& pb) {
             for (const std::size_t index : {0, 1, 2}) PutField(pb["MSGAREAS.PB"], index, 205, 36, " " + national);
         }},
        // Arguments that are neither an option nor "clear".
        {"an option written the DOS way",
         keep,
         keep,
         {"argument \"/backup\" is taken as a plain argument and ignored: options begin with \"--\" (--backup)"},
         {"/backup"}},
        {"the way back written the DOS way",
         keep,
         keep,
         {"argument \"/RESTORE\" is taken as a plain argument and ignored: options begin with \"--\" (--restore)"},
         {"/RESTORE"}},
        {"clear in upper case",
         keep,
         keep,
         {"argument \"CLEAR\" is taken as a plain argument and ignored: \"clear\" is written in lower case"},
         {"CLEAR"}},
        {"clear after another argument",
         keep,
         keep,
         {"argument \"now\" is taken as a plain argument and ignored: it is neither \"clear\" nor an option (options "
          "begin with \"--\")",
          "argument \"clear\" is taken as a plain argument and ignored: only the first argument that is not an option "
          "can be \"clear\""},
         {"now", "clear"}},
        {"an option after \"--\"",
         keep,
         keep,
         {"argument \"--backup\" is taken as a plain argument and ignored: it follows \"--\", which ends the options"},
         {"--", "--backup"}},
        // A record no area writes keeps its group number, and MGROUPS.PB is
        // written anew: number 2 was Local, and is now group B's.
        {"a kept area in another group",
         OlderFiles({"FidoNet", "Local"}, 2),
         OlderFiles({"FidoNet", "FidoNet international"}, 2),
         {"MSGAREAS.PB area 30 \"Sysop's corner\", which no GEcho area writes, keeps its group number 2: that was "
          "\"Local\" and is now \"FidoNet international\""}},
        {"kept areas in another group: four named",
         OlderFiles({"FidoNet", "Local"}, 2, 3),
         OlderFiles({"FidoNet", "FidoNet international"}, 2, 3),
         {"MSGAREAS.PB areas 30 \"Sysop's corner\", 31 \"Local 31\", 32 \"Local 32\" and 33 \"Local 33\", which no "
          "GEcho area writes, keep their group number 2: that was \"Local\" and is now \"FidoNet international\""}},
        {"kept areas in another group: five, three named",
         OlderFiles({"FidoNet", "Local"}, 2, 4),
         OlderFiles({"FidoNet", "FidoNet international"}, 2, 4),
         {"MSGAREAS.PB areas 30 \"Sysop's corner\", 31 \"Local 31\", 32 \"Local 32\" and 2 more, which no GEcho "
          "area writes, keep their group number 2: that was \"Local\" and is now \"FidoNet international\""}},
        {"a kept area in a group no more",
         OlderFiles({"One", "Two", "Three", "Four", "Five"}, 5),
         OlderFiles({"One", "Two", "Three", "Four"}, 5),
         {"MSGAREAS.PB area 30 \"Sysop's corner\", which no GEcho area writes, keeps its group number 5: that was "
          "\"Five\" and is now no group"},
         {},
         [](std::map<std::string, Bytes>&) {},
         {},
         "  MGROUPS.PB : 4 groups, changed from the "},
        {"a kept area in a group at last",
         OlderFiles({"FidoNet"}, 4),
         OlderFiles({"One", "Two", "Three", "Local areas"}, 4),
         {"MSGAREAS.PB area 30 \"Sysop's corner\", which no GEcho area writes, keeps its group number 4: that was no "
          "group and is now \"Local areas\""},
         {},
         [](std::map<std::string, Bytes>&) {},
         {},
         "  MGROUPS.PB : 4 groups, changed from the "},
        // GEcho set-ups that ProBoard can't use as meant.
        {"two areas with one echo tag",
         [](StandardSetup& s) {
             s.areas.areas.push_back({.tag = "DUTCH.GENERAL",
                                      .comment = "Dutch chat again",
                                      .board = 4,
                                      .group = 'A',
                                      .originIndex = 1,
                                      .baseKind = 1});
         },
         [](StandardSetup& s) {
             s.areas.areas.push_back({.tag = "DUTCH.AGAIN",
                                      .comment = "Dutch chat again",
                                      .board = 4,
                                      .group = 'A',
                                      .originIndex = 1,
                                      .baseKind = 1});
         },
         {"AREAFILE.GE: the areas of boards 2 and 4 have one echo tag, DUTCH.GENERAL: ProBoard gets 2 areas of one "
          "echo"},
         {},
         [](std::map<std::string, Bytes>& pb) {
             PutField(pb["MSGAREAS.PB"], 3, 243, 21, "DUTCH.GENERAL");
             PutField(pb["MSGAREAS.PB"], 3, 264, 13, "DUTCH.GENERA");
         }},
        {"two areas with one message base path, in other letter case and separators",
         [](StandardSetup& s) {
             s.areas.areas.push_back({.tag = "DOS.AGAIN",
                                      .comment = "DOS help again",
                                      .path = "d:/msgs/doshelp",
                                      .board = 212,
                                      .group = 'B',
                                      .originIndex = 1,
                                      .baseKind = 3});
         },
         [](StandardSetup& s) {
             s.areas.areas.push_back({.tag = "DOS.AGAIN",
                                      .comment = "DOS help again",
                                      .path = "d:/msgs/dosagain",
                                      .board = 212,
                                      .group = 'B',
                                      .originIndex = 1,
                                      .baseKind = 3});
         },
         {"AREAFILE.GE: areas DOS.HELP (board 211) and DOS.AGAIN (board 212) have one message base path, "
          "D:\\MSGS\\DOSHELP: ProBoard keeps their messages in one base"},
         {},
         [](std::map<std::string, Bytes>& pb) { PutField(pb["MSGAREAS.PB"], 211, 36, 51, "d:/msgs/doshelp"); }},
        {"a write level below the read level",
         GroupLine('B', "B O 00020 - 00010 V- 00100 - FidoNet international echoes"),
         GroupLine('B', "B O 00020 - 00020 V- 00100 - FidoNet international echoes"),
         {"group B (TARNO.CTL line 5): its write level 10 is below its read level 20, so in BBS_CARRIER and DOS.HELP "
          "callers of levels 10 to 19 may write but not read"},
         {},
         [](std::map<std::string, Bytes>& pb) {
             for (const std::size_t index : {209, 210}) Put16(pb["MSGAREAS.PB"], index * AreaRecord + 123, 10);
         }},
        // A TARNO.CTL saved as UTF-16 without its mark that gets through
        // (it defines no group, so every group warns).
        {"UTF-16 without its mark",
         [](StandardSetup& s) {
             s.control.clear();
             for (const char c : std::string("; nothing but a comment")) s.control += std::string{c, '\0'};
         },
         [](StandardSetup& s) { s.control = "; nothing but a comment"; },
         {"TARNO.CTL looks saved as UTF-16 without a byte-order mark (every other byte is zero): it is read as code "
          "page 437; save it as UTF-16 with its mark (Notepad's \"Unicode\"), as UTF-8 with BOM, or in code page 437 "
          "(as a DOS editor does)",
          "group A has no line in TARNO.CTL: its 3 areas get level 0 and no flags, open to every caller",
          "group B has no line in TARNO.CTL: its 2 areas get level 0 and no flags, open to every caller",
          "group C has no line in TARNO.CTL: its 1 area gets level 0 and no flags, open to every caller",
          "group L has no line in TARNO.CTL: its 2 areas get level 0 and no flags, open to every caller"},
         {},
         [](std::map<std::string, Bytes>&) {},
         {"group A has no line in TARNO.CTL: its 3 areas get level 0 and no flags, open to every caller",
          "group B has no line in TARNO.CTL: its 2 areas get level 0 and no flags, open to every caller",
          "group C has no line in TARNO.CTL: its 1 area gets level 0 and no flags, open to every caller",
          "group L has no line in TARNO.CTL: its 2 areas get level 0 and no flags, open to every caller"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch, twin;
        StandardSetup setup = CleanSetup(), twinSetup = CleanSetup();
        c.alter(setup);
        c.twin(twinSetup);
        setup.WriteTo(scratch);
        twinSetup.WriteTo(twin);
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.insert(dryArguments.begin(), "--dry-run");

        const RunResult dry = RunInProcess(scratch.Work(), dryArguments, scratch.Environment());
        const RunResult twinDry = RunInProcess(twin.Work(), {"--dry-run"}, twin.Environment());
        const RunResult real = RunInProcess(scratch.Work(), c.arguments, scratch.Environment());
        const RunResult twinReal = RunInProcess(twin.Work(), {}, twin.Environment());

        std::string told;
        std::vector<std::string> listed;
        for (const std::string& warning : c.warnings) {
            told += "tarno: warning: " + warning + "\n";
            listed.push_back("  Warning: " + warning);
        }
        std::string twinTold;
        for (const std::string& warning : c.twinWarnings) twinTold += "tarno: warning: " + warning + "\n";
        EXPECT_EQ(twinReal.errors, twinTold) << "the twin gives none of the warnings";

        // The real run: the warnings on standard error, the rest as the twin's.
        EXPECT_EQ(real.errors, told);
        EXPECT_EQ(real.exitCode, 0) << real.output;
        EXPECT_EQ(real.exitCode, twinReal.exitCode);
        EXPECT_EQ(real.output, twinReal.output);
        std::map<std::string, Bytes> expected = twin.Snapshot(twin.Pb());
        c.differsBy(expected);
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected) << "the files are not the twin's";

        // The dry run: the warnings end its listing, nothing on standard error.
        EXPECT_EQ(dry.errors, "");
        EXPECT_EQ(dry.exitCode, 0);
        const auto lines = dry.Lines();
        ASSERT_GT(lines.size(), listed.size() + 1);
        std::vector<std::string> twinLines = twinDry.Lines();
        twinLines.erase(twinLines.end() - 1 - static_cast<long>(c.twinWarnings.size()), twinLines.end() - 1);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 1 - static_cast<long>(listed.size()), lines.end() - 1),
                  listed);
        std::vector<std::string> unlisted(lines.begin(), lines.end() - 1 - static_cast<long>(listed.size()));
        unlisted.push_back(lines.back());
        EXPECT_EQ(WithoutLine(unlisted, c.reportLineOfTheTwin), WithoutLine(twinLines, c.reportLineOfTheTwin));
    }
}

// The real program says the warnings of its arguments too, from its own
// command line.
TEST(Warnings, ArgumentsOfTheRealProgram) {
    Scratch scratch;
    CleanSetup().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    const RunResult result = RunBinary(scratch.Work(), {"--dry-run", "CLEAR"}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(result.output.find("  Warning: argument \"CLEAR\" is taken as a plain argument and ignored: \"clear\" is "
                                 "written in lower case\n"),
              std::string::npos)
        << result.output;
    const RunResult real = RunBinary(scratch.Work(), {"CLEAR"}, scratch.Environment());
    EXPECT_EQ(real.exitCode, 0) << real.output;
    EXPECT_EQ(real.errors,
              "tarno: warning: argument \"CLEAR\" is taken as a plain argument and ignored: \"clear\" is written in "
              "lower case\n");
    EXPECT_FALSE(scratch.Snapshot(scratch.Pb()) == before) << "the run converts";
}

// What the line that ends a run does not say is said on standard error, by
// the real run and the dry run alike; the line and the exit code stay.
TEST(Warnings, WhatTheEndOfARunLeavesUnsaid) {
    struct Case {
        const char* name;
        std::function<void(StandardSetup&, std::map<std::string, std::string>&)> alter;
        std::string lastLine;  // or its beginning, for a line that ends in ")"
        int exitCode;
        std::vector<std::string> errors;
    };
    const std::string utf16 =
        "tarno: TARNO.CTL looks saved as UTF-16 without a byte-order mark (every other byte is zero): it is read as "
        "code page 437; save it as UTF-16 with its mark (Notepad's \"Unicode\"), as UTF-8 with BOM, or in code page "
        "437 (as a DOS editor does)";
    const auto asUtf16 = [](const std::string& text, bool lowByteFirst) {
        std::string bytes;
        for (const char c : text) bytes += lowByteFirst ? std::string{c, '\0'} : std::string{'\0', c};
        return bytes;
    };
    const std::vector<Case> cases{
        {"PB not set",
         [](StandardSetup&, auto& env) { env.erase("PB"); },
         "The ProBoard environment variable is not set, please correct this.",
         255,
         {"tarno: PB is not set: set it to the folder of ProBoard's files"}},
        {"PB and GE not set",
         [](StandardSetup&, auto& env) { env.clear(); },
         "The ProBoard environment variable is not set, please correct this.",
         255,
         {"tarno: PB is not set: set it to the folder of ProBoard's files"}},
        {"PB empty",
         [](StandardSetup&, auto& env) { env["PB"] = ""; },
         "The ProBoard environment variable is not set, please correct this.",
         255,
         {"tarno: PB is empty: set it to the folder of ProBoard's files"}},
        {"GE not set",
         [](StandardSetup&, auto& env) { env.erase("GE"); },
         "The GEcho environment variable is not set, please correct this.",
         255,
         {"tarno: GE is not set: set it to the folder of GEcho's files"}},
        {"a level of four digits",
         [](StandardSetup& s, auto&) { GroupLine('A', "A O 0010 - 00010 - 00100 - National")(s); },
         "Runtime error 201 at ReadControlFile.",
         201,
         {"tarno: TARNO.CTL line 4, column 11: a space is not a flag letter (A-Z, 1-6, ended by '-'); the read level "
          "takes columns 5 to 9 and its flags begin at column 11"}},
        {"UTF-16 without its mark, the low byte first",
         [&](StandardSetup& s, auto&) { s.control = asUtf16(s.control, true); },
         "Error in TARNO.CTL ()",
         255,
         {"tarno: TARNO.CTL line 2, column 3: the line ends before its mode letter (O, R, U or L)", utf16}},
        {"UTF-16 without its mark, the high byte first",
         [&](StandardSetup& s, auto&) { s.control = asUtf16(s.control, false); },
         "Error in TARNO.CTL (",
         255,
         {"tarno: TARNO.CTL line 1, column 3: byte 00 is not a mode letter (O, R, U or L, upper case)", utf16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = CleanSetup();
        auto env = scratch.Environment();
        c.alter(setup, env);
        setup.WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--dry-run"}}) {
            SCOPED_TRACE(arguments.empty() ? "a real run" : "a dry run");
            const RunResult result = RunInProcess(scratch.Work(), arguments, env);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
            if (c.lastLine.ends_with("(")) {
                EXPECT_TRUE(result.LastLine().starts_with(c.lastLine)) << result.LastLine();
            } else {
                EXPECT_EQ(result.LastLine(), c.lastLine);
            }
            EXPECT_EQ(SplitLines(result.errors), c.errors);
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
        }
    }
}

}  // namespace
}  // namespace tarno::fixture
