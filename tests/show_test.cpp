// tarno-show: the groups and areas as a sysop reads them, every record field
// taken from its offset, and a clear error with its own exit code for every
// kind of bad input. The records here are built from literal offsets.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/files.hpp"
#include "show/fields.hpp"
#include "support/runner.hpp"
#include "support/show_fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

TEST(Show, GroupsAndAreasAsTheSysopReadsThem) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB",
                  Concat({GroupRecord("National areas", 10, 0), GroupRecord("Local", 5, FlagA | FlagZ | Flag1 | Flag6)}));
    Bytes areas = EmptyRecords(200, 300);
    PutRecord(areas, 4, AreaRecord({.number = 5, .name = "National general chat", .origin = "Own origin A",
                                    .groupText = "Echo areas", .tag = "NAT.GENERAL", .mode = 0, .type = 2,
                                    .baseKind = 0, .group = 1, .levels = {10, 10, 100}, .flags = {0, FlagX, 0},
                                    .address = 0}));
    PutRecord(areas, 199, AreaRecord({.number = 200, .name = "LOCAL.SYSOP", .path = "C:\\MSGS\\SYSOP",
                                      .origin = "The Standard BBS", .tag = "LOCAL.SYSOP", .mode = 1, .type = 3,
                                      .baseKind = 2, .group = 2, .levels = {5, 10, 65535},
                                      .flags = {FlagA | FlagB, Flag1, FlagZ | Flag6}, .address = 255}));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);

    const ShowResult result = ShowInProcess({}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    const std::string pb = (scratch.Pb() / "").string();  // the host path, with its separator
    const std::vector<std::string> expected{
        "MGROUPS.PB: " + pb + "MGROUPS.PB, 2 records",
        "Group  Level  Flags     Name",
        "    1     10  -         National areas",
        "    2      5  AZ16      Local",
        "2 groups shown",
        "",
        "MSGAREAS.PB: " + pb + "MSGAREAS.PB, 200 records",
        "Area 5: National general chat",
        "  tag NAT.GENERAL, group 1 (National areas), mode O, type 2, base kind 0",
        "  path (none)",
        "  levels and flags: read 10 -, write 10 X, sysop 100 -",
        "  origin Own origin A",
        "  address number 0, group text Echo areas",
        "Area 200: LOCAL.SYSOP",
        "  tag LOCAL.SYSOP, group 2 (Local), mode R, type 3, base kind 2",
        "  path C:\\MSGS\\SYSOP",
        "  levels and flags: read 5 AB, write 10 1, sysop 65535 Z6",
        "  origin The Standard BBS",
        "  address number 255 (none), group text (none)",
        "2 areas shown, 198 empty records left out",
    };
    EXPECT_EQ(result.Lines(), expected);
}

TEST(Show, OddValuesAreShownForWhatTheyAre) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("", 0, 0));
    Bytes areas = Concat({AreaRecord({.number = 7, .name = "", .tag = "", .mode = 9, .group = 0}),
                          AreaRecord({.number = 2, .name = "Misplaced", .group = 3})});
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    const ShowResult result = ShowInProcess({}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.Has("0 groups shown, 1 empty record left out")) << result.output;
    EXPECT_TRUE(result.Has("Area 1: (none)   [its area number field says 7]")) << result.output;
    EXPECT_TRUE(result.Has("  tag (none), group 0 (no group), mode 9 (no mode letter), type 0, base kind 0"));
    EXPECT_TRUE(result.Has("Area 2: Misplaced"));
    EXPECT_TRUE(result.Has("  tag (none), group 3 (not in MGROUPS.PB), mode O, type 0, base kind 0"));
}

TEST(Show, AllShowsTheEmptyRecordsToo) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", Concat({GroupRecord("One", 1, 0), EmptyRecords(1, 100)}));
    Bytes areas = EmptyRecords(3, 300);
    PutRecord(areas, 0, AreaRecord({.number = 1, .name = "First"}));
    PutRecord(areas, 2, AreaRecord({.number = 3, .name = "Third"}));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);

    const ShowResult some = ShowInProcess({}, scratch.Environment());
    EXPECT_FALSE(some.Has("Area 2: (empty)"));
    EXPECT_TRUE(some.Has("2 areas shown, 1 empty record left out"));
    EXPECT_TRUE(some.Has("1 group shown, 1 empty record left out"));

    for (const char* option : {"--all", "-a"}) {
        const ShowResult all = ShowInProcess({option}, scratch.Environment());
        EXPECT_EQ(all.exitCode, 0);
        EXPECT_TRUE(all.Has("Area 2: (empty)")) << all.output;
        EXPECT_TRUE(all.Has("    2      0  -         (none)")) << all.output;
        EXPECT_TRUE(all.Has("3 records shown"));
        EXPECT_TRUE(all.Has("2 groups shown"));
    }
}

TEST(Show, AreaFileOf32767Records) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Everything", 1, 0));
    Bytes areas = EmptyRecords(32767, 300);
    for (std::size_t i = 0; i < 32767; ++i) {
        PutRecord(areas, i, AreaRecord({.number = static_cast<std::uint16_t>(i + 1),
                                        .name = "Area number " + std::to_string(i + 1), .tag = "TAG", .group = 1}));
    }
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    const ShowResult result = ShowInProcess({}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    const auto lines = result.Lines();
    ASSERT_GE(lines.size(), 32767u * 6);
    EXPECT_EQ(lines[6], "Area 1: Area number 1");
    EXPECT_EQ(lines[lines.size() - 7], "Area 32767: Area number 32767");
    EXPECT_EQ(lines.back(), "32767 areas shown, 0 empty records left out");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Area ", 0) == 0; }),
              32767);
}

// Bad input of every kind: a message, a defined exit code, what can be shown
// is shown.
TEST(Show, DamagedOrMissingFiles) {
    struct Case {
        std::string name;
        std::function<void(const Scratch&)> make;
        int exitCode;
        std::vector<std::string> lines;  // lines that must be there
    };
    const Bytes oneGroup = GroupRecord("One", 1, 0);
    const Bytes twoAreas = Concat({AreaRecord({.number = 1, .name = "First"}), AreaRecord({.number = 2, .name = "Second"})});
    auto both = [=](const Bytes& groups, const Bytes& areas) {
        return [=](const Scratch& s) {
            s.Write(s.Pb() / "MGROUPS.PB", groups);
            s.Write(s.Pb() / "MSGAREAS.PB", areas);
        };
    };
    const std::vector<Case> cases{
        {"partial area record",
         both(oneGroup, Concat({twoAreas, Bytes(100, 7)})),
         2,
         {"MSGAREAS.PB is damaged: its 700 bytes are 2 whole records of 300 bytes and 100 bytes more; the whole "
          "records follow",
          "Area 2: Second", "2 areas shown, 0 empty records left out"}},
        {"partial group record",
         both(Concat({oneGroup, Bytes(50, 1)}), twoAreas),
         2,
         {"MGROUPS.PB is damaged: its 150 bytes are 1 whole record of 100 bytes and 50 bytes more; the whole "
          "records follow",
          "    1      1  -         One", "Area 2: Second"}},
        {"shorter than one record",
         both(Bytes(99, 1), Bytes(299, 1)),
         2,
         {"MGROUPS.PB is damaged: its 99 bytes are 0 whole records of 100 bytes and 99 bytes more; the whole "
          "records follow",
          "0 areas shown, 0 empty records left out"}},
        {"empty files", both({}, {}), 0, {"0 groups shown", "0 areas shown, 0 empty records left out"}},
        {"missing MSGAREAS.PB",
         [=](const Scratch& s) { s.Write(s.Pb() / "MGROUPS.PB", oneGroup); },
         1,
         {"MSGAREAS.PB not found in PBPATH", "    1      1  -         One"}},
        {"missing MGROUPS.PB",
         [=](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.PB", twoAreas); },
         1,
         {"MGROUPS.PB not found in PBPATH", "Area 1: First",
          "  tag (none), group 0 (no group), mode O, type 0, base kind 0"}},
        {"directory instead of MSGAREAS.PB",
         [=](const Scratch& s) {
             s.Write(s.Pb() / "MGROUPS.PB", oneGroup);
             fs::create_directory(s.Pb() / "MSGAREAS.PB");
         },
         1,
         {"Unable to open PBPATHMSGAREAS.PB: it is a directory, or it may not be read"}},
        {"damaged groups, then missing areas",
         [=](const Scratch& s) { s.Write(s.Pb() / "MGROUPS.PB", Bytes(1, 1)); },
         2,
         {"MSGAREAS.PB not found in PBPATH"}},
        // The first trouble gives the exit code, whichever is worse.
        {"missing groups, then damaged areas",
         [=](const Scratch& s) {
             s.Write(s.Pb() / "MSGAREAS.PB", Concat({twoAreas, Bytes(100, 7)}));
         },
         1,
         {"MGROUPS.PB not found in PBPATH",
          "MSGAREAS.PB is damaged: its 700 bytes are 2 whole records of 300 bytes and "
          "100 bytes more; the whole records follow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        c.make(scratch);
        const ShowResult result = ShowInProcess({scratch.Pb().string()}, {});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (std::string line : c.lines) {
            const std::string word = "PBPATH";  // the ProBoard folder as the host spells it, with its separator
            if (const auto at = line.find(word); at != std::string::npos)
                line.replace(at, word.size(), (scratch.Pb() / "").string());
            EXPECT_TRUE(result.Has(line)) << line << "\n" << result.output;
        }
    }
}

// Text fields are read within their width, and their bytes go through the
// code page 437 rendering: no control byte reaches the terminal raw.
TEST(Show, FieldsAreBoundedAndControlBytesRendered) {
    Scratch scratch;
    Bytes group(100, 'G');  // no NUL within the 80-byte name; level and flags follow
    Put16(group, 80, 3);
    Put32(group, 82, 0);
    scratch.Write(scratch.Pb() / "MGROUPS.PB", group);
    Bytes area(300, 0);
    Put16(area, 0, 1);
    std::fill(area.begin() + 2, area.begin() + 33, 'N');     // name: 31 bytes, no NUL
    area[33] = 'M';                                          // mode right after it
    std::fill(area.begin() + 36, area.begin() + 87, 'P');    // path: 51 bytes, no NUL
    area[87] = 'q';
    std::fill(area.begin() + 135, area.begin() + 197, 'O');  // origin: 62 bytes, no NUL
    std::fill(area.begin() + 205, area.begin() + 241, 'g');  // group text: 36 bytes, no NUL
    area[241] = 'x';
    std::fill(area.begin() + 243, area.begin() + 264, 'T');  // tag: 21 bytes, no NUL
    area[264] = 'S';
    area[277] = 1;
    Bytes control(300, 0);
    Put16(control, 0, 2);
    PutText(control, 2, "Bell\x07" "Esc\x1b[2J" "Cr\r" "Lf\n" "Del\x7f" "Nul");
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", Concat({area, control}));

    const ShowResult result = ShowInProcess({scratch.Pb().string() + "/"}, {});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.Has("    1      3  -         " + std::string(80, 'G')));
    EXPECT_TRUE(result.Has("Area 1: " + std::string(31, 'N')));
    EXPECT_TRUE(result.Has("  tag " + std::string(21, 'T') + ", group 1 (" + std::string(80, 'G') +
                           "), mode 77 (no mode letter), type 0, base kind 0"))
        << result.output;
    EXPECT_TRUE(result.Has("  path " + std::string(51, 'P')));
    EXPECT_TRUE(result.Has("  origin " + std::string(62, 'O')));
    EXPECT_TRUE(result.Has("  address number 0, group text " + std::string(36, 'g')));
    // 0x07 U+2022, 0x1B U+2190, 0x0D U+266A, 0x0A U+25D9, 0x7F U+2302.
    EXPECT_TRUE(result.Has("Area 2: Bell\xE2\x80\xA2" "Esc\xE2\x86\x90[2JCr\xE2\x99\xAAL" "f\xE2\x97\x99" "Del\xE2\x8C\x82Nul"))
        << result.output;
    for (const char raw : {'\x07', '\x1b', '\r', '\x7f'}) EXPECT_EQ(result.output.find(raw), std::string::npos);
}

TEST(Show, DirectoryFromPbOrFromTheArgument) {
    Scratch scratch;
    const fs::path other = scratch.Root() / "other";
    fs::create_directory(other);
    // Names in other letter cases are found, as tarno finds them.
    scratch.Write(scratch.Pb() / "mgroups.pb", GroupRecord("From PB", 1, 0));
    scratch.Write(scratch.Pb() / "MsgAreas.Pb", AreaRecord({.number = 1, .name = "Area in PB"}));
    scratch.Write(other / "MGROUPS.PB", GroupRecord("From the argument", 1, 0));
    scratch.Write(other / "msgareas.PB", AreaRecord({.number = 1, .name = "Area in other"}));
    const auto env = scratch.Environment();

    const ShowResult fromPb = ShowInProcess({}, env);
    EXPECT_EQ(fromPb.exitCode, 0) << fromPb.output;
    EXPECT_TRUE(fromPb.Has("    1      1  -         From PB"));
    EXPECT_TRUE(fromPb.Has("Area 1: Area in PB"));
    EXPECT_TRUE(fromPb.Has("MSGAREAS.PB: " + (scratch.Pb() / "MsgAreas.Pb").string() + ", 1 record"));

    for (const std::string& argument : {other.string(), other.string() + "/", other.string() + "\\"}) {
        const ShowResult fromArgument = ShowInProcess({"--all", argument}, env);
        EXPECT_EQ(fromArgument.exitCode, 0) << fromArgument.output;
        EXPECT_TRUE(fromArgument.Has("Area 1: Area in other")) << argument;
        EXPECT_FALSE(fromArgument.Has("Area 1: Area in PB"));
    }

    struct Usage {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> env;
        std::string message;
    };
    const std::vector<Usage> usages{
        {{}, {}, "tarno-show: no ProBoard directory: set PB or name the directory"},
        {{}, {{"PB", ""}}, "tarno-show: no ProBoard directory: set PB or name the directory"},
        {{""}, env, "tarno-show: the directory named is empty"},
        {{"a", "b"}, env, "tarno-show: give one ProBoard directory or file at most"},
        {{"--bogus"}, env, "tarno-show: unknown option \"--bogus\""},
        {{"--json", "a", "b"}, env, "tarno-show: give one ProBoard directory or file at most"},
        {{"--json", "--bogus"}, env, "tarno-show: unknown option \"--bogus\""},
        {{"--json"}, {}, "tarno-show: no ProBoard directory: set PB or name the directory"},
    };
    // A usage error goes to standard error: standard output, which a script
    // may hand to a JSON parser, stays empty.
    for (const Usage& u : usages) {
        const ShowResult result = ShowInProcess(u.arguments, u.env);
        EXPECT_EQ(result.exitCode, 255);
        const std::vector<std::string> expected{
            u.message, "Usage: tarno-show [--json] [--all] [DIRECTORY|FILE]",
            "       tarno-show [--json] --diff OLD NEW   (tarno-show --help tells more)"};
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(SplitLines(result.errors), expected);
    }
    const ShowResult help = ShowInProcess({"--help"}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.Lines().front(), "Usage: tarno-show [--json] [--all] [DIRECTORY|FILE]");
}

// The lookups of an area's group and mode at their edges: the last group
// and the one past it, a group number of 255 (the most a byte names), the
// mode letters' last and the first byte past them.
TEST(Show, LookupsAtTheirEdges) {
    struct Case {
        std::string name;
        std::size_t groups;
        std::uint8_t group;
        std::uint8_t mode;
        std::string words;  // what the tag line says of group and mode
    };
    const std::vector<Case> cases{
        {"the last group", 3, 3, 0, "group 3 (Group 3), mode O"},
        {"one past the last group", 3, 4, 0, "group 4 (not in MGROUPS.PB), mode O"},
        {"no group", 3, 0, 1, "group 0 (no group), mode R"},
        {"255 groups, an area in group 255", 255, 255, 2, "group 255 (Group 255), mode U"},
        {"254 groups, an area in group 255", 254, 255, 0, "group 255 (not in MGROUPS.PB), mode O"},
        {"the last mode letter", 1, 1, 3, "group 1 (Group 1), mode L"},
        {"the first mode byte past the letters", 1, 1, 4, "group 1 (Group 1), mode 4 (no mode letter)"},
        {"the highest mode byte", 1, 1, 255, "group 1 (Group 1), mode 255 (no mode letter)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        Bytes groups;
        for (std::size_t i = 1; i <= c.groups; ++i) {
            const Bytes group = GroupRecord("Group " + std::to_string(i), 1, 0);
            groups.insert(groups.end(), group.begin(), group.end());
        }
        scratch.Write(scratch.Pb() / "MGROUPS.PB", groups);
        scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "A", .tag = "T", .mode = c.mode,
                                                                .group = c.group}));
        const ShowResult result = ShowInProcess({scratch.Pb().string()});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.Has("  tag T, " + c.words + ", type 0, base kind 0")) << result.output;
    }
}

// The text view names the fields of its lines by their JSON keys: a key of
// no field is a mistake of the program, said as such, never a read past the
// end of the table.
TEST(Show, FieldLookedUpByAKeyOfNoField) {
    EXPECT_EQ(show::AreaFieldNamed("group_text").words, "group text");
    EXPECT_THROW(show::AreaFieldNamed("group_txt"), std::logic_error);
}

TEST(Show, FilesNamedByTheirPaths) {
    Scratch scratch;
    const fs::path pb = scratch.Pb();
    scratch.Write(pb / "MGROUPS.PB", GroupRecord("Current", 1, 0));
    scratch.Write(pb / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Current area", .group = 1}));
    scratch.Write(pb / "MGROUPS.BAK", Concat({GroupRecord("Backed up", 7, FlagB), EmptyRecords(1, 100)}));
    scratch.Write(pb / "MSGAREAS.BAK", Concat({EmptyRecords(1, 300), AreaRecord({.number = 2, .name = "Old area", .group = 1})}));
    scratch.Write(pb / "notes.txt", "not a ProBoard file");
    fs::create_directory(pb / "MSGAREAS.OLD");
    scratch.Write(pb / "MSGAREAS.OLD" / "MGROUPS.PB", GroupRecord("In a folder", 1, 0));
    scratch.Write(pb / "MSGAREAS.OLD" / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Folder area"}));
    const std::string dir = pb.string();

    struct Case {
        std::string argument;
        int exitCode;
        std::vector<std::string> lines;  // the whole output
    };
    const std::vector<Case> cases{
        {dir + "/MGROUPS.BAK",
         0,
         {"MGROUPS.BAK: " + (pb / "MGROUPS.BAK").string() + ", 2 records", "Group  Level  Flags     Name",
          "    1      7  B         Backed up", "1 group shown, 1 empty record left out"}},
        // Backslashes and another letter case, as a sysop on DOS types it;
        // an area file alone does not know the groups' names.
        {dir + "\\msgareas.bak",
         0,
         {"msgareas.bak: " + (pb / "MSGAREAS.BAK").string() + ", 2 records", "Area 2: Old area",
          "  tag (none), group 1, mode O, type 0, base kind 0", "  path (none)",
          "  levels and flags: read 0 -, write 0 -, sysop 0 -", "  origin (none)",
          "  address number 0, group text (none)", "1 area shown, 1 empty record left out"}},
        {dir + "/MSGAREAS", 1, {"MSGAREAS not found in " + (pb / "").string()}},
        {dir + "/notes.txt",
         255,
         {"tarno-show: \"" + dir +
              "/notes.txt\" is no directory, and its name begins with neither MGROUPS nor "
              "MSGAREAS",
          "Usage: tarno-show [--json] [--all] [DIRECTORY|FILE]",
          "       tarno-show [--json] --diff OLD NEW   (tarno-show --help tells more)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const ShowResult result = ShowInProcess({c.argument});
        EXPECT_EQ(result.exitCode, c.exitCode);
        // A usage error is said on standard error.
        EXPECT_EQ(c.exitCode == 255 ? SplitLines(result.errors) : result.Lines(), c.lines);
    }
    // A directory is a directory, whatever its name.
    const ShowResult folder = ShowInProcess({dir + "/MSGAREAS.OLD"});
    EXPECT_EQ(folder.exitCode, 0);
    EXPECT_TRUE(folder.Has("    1      1  -         In a folder")) << folder.output;
    EXPECT_TRUE(folder.Has("Area 1: Folder area"));
}

// A read error: the records before it are shown and counted, the message
// says how many were read, and none that was not read counts as an empty
// record left out.
namespace {
std::string shrinkPath;
int readsSeen = 0;
// Makes MSGAREAS.PB 300 records and 50 bytes long while it is read: after
// its size was taken, at its second read (of the second block of records).
// The observer is told the name of a file only when it is opened, not when
// it is read, so the reads are counted from the open of MSGAREAS.PB, and the
// open of any other file stops the count. That holds while tarno-show reads
// its files one after the other, each to its end before it opens the next,
// as the text view and the JSON document do (not the comparison, which reads
// two files side by side and is not run with this hook).
void ShrinkAtSecondRead(host::FileOperation operation, std::string_view path) {
    if (operation == host::FileOperation::Open) readsSeen = path == "MSGAREAS.PB" ? 0 : -1000;
    if (operation == host::FileOperation::Read && ++readsSeen == 2) fs::resize_file(shrinkPath, 300 * 300 + 50);
}
std::vector<long> readOperations;
void NoteReads(host::FileOperation operation, std::string_view) {
    if (operation == host::FileOperation::Read) readOperations.push_back(host::FileOperationsSoFar());
}
}  // namespace

TEST(Show, ReadErrorsCountOnlyTheRecordsRead) {
    const HostSeamsReset reset;
    Scratch scratch;
    Bytes groups = EmptyRecords(40, 100);
    PutRecord(groups, 0, GroupRecord("First", 1, 0));
    scratch.Write(scratch.Pb() / "MGROUPS.PB", groups);
    Bytes areas = EmptyRecords(600, 300);
    for (const std::size_t at : {0, 299, 450}) {
        PutRecord(areas, at, AreaRecord({.number = static_cast<std::uint16_t>(at + 1), .name = "Area"}));
    }
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    const std::string areasPath = (scratch.Pb() / "MSGAREAS.PB").string();
    const std::string groupsPath = (scratch.Pb() / "MGROUPS.PB").string();

    // A file that yields fewer bytes than its size says.
    shrinkPath = areasPath;
    for (const bool json : {false, true}) {
        scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
        host::ObserveFileOperations(ShrinkAtSecondRead);
        const ShowResult result = ShowInProcess(json ? std::vector<std::string>{"--json", scratch.Pb().string()}
                                                     : std::vector<std::string>{scratch.Pb().string()});
        host::ObserveFileOperations(nullptr);
        EXPECT_EQ(result.exitCode, 3) << result.output;
        const std::string message = "Error reading " + areasPath + " after 300 records (DOS error 100)";
        if (json) {
            const auto document = nlohmann::json::parse(result.output);
            EXPECT_EQ(document["areas"].size(), 2u);
            EXPECT_EQ(document["errors"], nlohmann::json::array({message}));
        } else {
            const auto lines = result.Lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], message);
            EXPECT_EQ(lines.back(), "2 areas shown, 298 empty records left out");
        }
    }

    // A read that fails outright, the first of MGROUPS.PB.
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    readOperations.clear();
    host::InjectFault({});
    host::ObserveFileOperations(NoteReads);
    EXPECT_EQ(ShowInProcess({scratch.Pb().string()}).exitCode, 0);
    host::ObserveFileOperations(nullptr);
    ASSERT_FALSE(readOperations.empty());
    host::InjectFault({.failAt = readOperations.front(), .hostError = EIO});
    const ShowResult failed = ShowInProcess({scratch.Pb().string()});
    EXPECT_EQ(failed.exitCode, 3);
    const std::vector<std::string> expected{"MGROUPS.PB: " + groupsPath + ", 40 records", "Group  Level  Flags     Name",
                                            "Error reading " + groupsPath + " after 0 records (DOS error 162)",
                                            "0 groups shown"};
    const auto lines = failed.Lines();
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
    EXPECT_TRUE(failed.Has("3 areas shown, 597 empty records left out")) << failed.output;
}

#ifndef _WIN32
// The real binary, through a shell: exit codes and output on a pipe.
ShowResult RunShowBinary(const std::string& arguments, const std::string& pb) {
    const std::string command = "PB='" + pb + "' '" TARNO_SHOW_BINARY "' " + arguments;
    ShowResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

#endif

// A folder named with and without a separator at its end is the same
// folder: the same lines, the same exit code, whatever is missing in it.
TEST(Show, FolderWithAndWithoutItsSeparator) {
    struct Case {
        const char* name;
        bool groups, areas, folder;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"both files", true, true, true, 0},      {"no MGROUPS.PB", false, true, true, 1},
        {"no MSGAREAS.PB", true, false, true, 1}, {"neither", false, false, true, 1},
        {"no folder", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path pb = scratch.Root() / "board";
        if (c.folder) fs::create_directory(pb);
        if (c.groups) scratch.Write(pb / "MGROUPS.PB", GroupRecord("Group", 1, 0));
        if (c.areas) scratch.Write(pb / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Area"}));
        const std::string dir = pb.string();
        for (const bool json : {false, true}) {
            std::vector<ShowResult> results;
            for (const std::string& argument : {dir, dir + "/", dir + "\\"}) {
                results.push_back(ShowInProcess(json ? std::vector<std::string>{"--json", argument}
                                                     : std::vector<std::string>{argument}));
                EXPECT_EQ(results.back().exitCode, c.exitCode) << argument;
            }
            for (const ShowResult& result : results) EXPECT_EQ(result.output, results.front().output);
        }
    }
}

// Host paths are shown as the host spells them: the bytes of a folder's
// name as they are (no code page 437 rendering of UTF-8), with the host's
// own separator.
TEST(Show, HostPathsAsTheHostSpellsThem) {
#ifdef _WIN32
    GTEST_SKIP() << "paths given to a Windows program are in its ANSI code page; this test names them in UTF-8";
#else
    Scratch scratch;
    const std::string folder = (scratch.Root() / "j\xC3\xB6rg").string();
    fs::create_directory(folder);
    scratch.Write(fs::path(folder) / "msgareas.pb", AreaRecord({.number = 1, .name = "Area"}));
    const ShowResult text = ShowInProcess({folder + "\\"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.Has("MGROUPS.PB not found in " + folder + "/")) << text.output;
    EXPECT_TRUE(text.Has("MSGAREAS.PB: " + folder + "/msgareas.pb, 1 record")) << text.output;
    const ShowResult json = ShowInProcess({"--json", folder});
    EXPECT_EQ(nlohmann::json::parse(json.output)["errors"],
              nlohmann::json::array({"MGROUPS.PB not found in " + folder + "/"}));
    scratch.Write(fs::path(folder) / "notes.t\xC3\xABxt", "not a ProBoard file");
    const ShowResult usage = ShowInProcess({folder + "/notes.t\xC3\xABxt"});
    EXPECT_EQ(usage.exitCode, 255);
    EXPECT_EQ(SplitLines(usage.errors).front(), "tarno-show: \"" + folder +
                                                    "/notes.t\xC3\xABxt\" is no directory, and its name begins with "
                                                    "neither MGROUPS nor MSGAREAS");

    // A name that is no UTF-8 keeps its bytes in the text; the JSON document
    // stays JSON, with U+FFFD for them.
    const std::string odd = (scratch.Root() / "odd\xFF").string();
    fs::create_directory(odd);
    const ShowResult oddText = ShowInProcess({odd});
    EXPECT_TRUE(oddText.Has("MGROUPS.PB not found in " + odd + "/")) << oddText.output;
    const ShowResult oddJson = ShowInProcess({"--json", odd});
    EXPECT_EQ(oddJson.exitCode, 1);
    const auto document = nlohmann::json::parse(oddJson.output);
    EXPECT_EQ(document["errors"][0], "MGROUPS.PB not found in " + (scratch.Root() / "odd").string() + "\xEF\xBF\xBD/");
#endif
}

// The output stops at the first line that could not be written: nothing
// more is written, no further file is opened, and the exit code is 4, with
// the reason on standard error unless the reader went away.
namespace {
std::vector<std::string> openedNames;
void NoteOpens(host::FileOperation operation, std::string_view path) {
    if (operation == host::FileOperation::Open) openedNames.emplace_back(path);
}
}  // namespace

TEST(Show, OutputStopsAtTheFirstLineNotWritten) {
    const HostSeamsReset reset;
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Group", 1, 0));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Area"}));
    const fs::path old = scratch.Root() / "old";
    fs::create_directory(old);
    scratch.Write(old / "MGROUPS.PB", GroupRecord("Old group", 1, 0));
    scratch.Write(old / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Old area"}));
    const std::string pb = scratch.Pb().string();
    const std::string firstLine = "MGROUPS.PB: " + (scratch.Pb() / "MGROUPS.PB").string() + ", 1 record\n";
    const std::string full = "tarno-show: standard output: " + std::string(std::strerror(ENOSPC)) + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        OutputLimit limit;
        std::string output;
        std::string errors;
    };
    const std::vector<Case> cases{
        {"a full disk after the first line", {pb}, {firstLine.size(), ENOSPC}, firstLine, full},
        {"a full disk within the first line", {pb}, {10, ENOSPC}, firstLine.substr(0, 10), full},
        {"a reader gone after the first line", {pb}, {firstLine.size(), EPIPE}, firstLine, ""},
        {"JSON on a full disk", {"--json", pb}, {0, ENOSPC}, "", full},
        {"a comparison on a full disk", {"--diff", old.string(), pb}, {0, ENOSPC}, "", full},
        {"the help on a full disk", {"--help"}, {0, ENOSPC}, "", full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openedNames.clear();
        host::ObserveFileOperations(NoteOpens);
        const ShowResult result = ShowInProcess(c.arguments, {}, c.limit);
        host::ObserveFileOperations(nullptr);
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(std::count(openedNames.begin(), openedNames.end(), "MSGAREAS.PB"), 0) << "read on after the failure";
    }
}

// Every line is checked as it is written, and so are the last flush and the
// close: a full disk or a closed file ends tarno-show with exit code 4 and
// the host's reason on standard error; a reader that went away ends it
// quietly, with that exit code too.
TEST(Show, OutputThatCannotBeWritten) {
    {
        // Every line taken, and only the close fails (a file system that
        // tells a lost write at the close): the whole output, and still 4.
        Scratch scratch;
        scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Group", 1, FlagA));
        scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Only area"}));
        scratch.Write(scratch.Pb() / "MSGAREAS.BAK", AreaRecord({.number = 1, .name = "Old area"}));
        const std::string pb = scratch.Pb().string();
        const std::string lost = "tarno-show: standard output: " + std::string(std::strerror(EIO)) + "\n";
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{pb},
              {"--json", pb},
              {"--help"},
              {"--diff", (scratch.Pb() / "MSGAREAS.BAK").string(), (scratch.Pb() / "MSGAREAS.PB").string()}}) {
            SCOPED_TRACE(arguments.front());
            const ShowResult whole = ShowInProcess(arguments);
            const ShowResult closing = ShowInProcess(arguments, {}, OutputLimit{.error = EIO, .atClose = true});
            EXPECT_EQ(closing.exitCode, 4);
            EXPECT_FALSE(closing.output.empty());
            EXPECT_EQ(closing.output, whole.output);
            EXPECT_EQ(closing.errors, lost);
        }
    }
#ifdef _WIN32
    GTEST_SKIP() << "needs a full device (/dev/full)";
#else
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Group", 1, FlagA));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Only area"}));
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", AreaRecord({.number = 1, .name = "Old area"}));
    const std::string pb = scratch.Pb().string();
    const std::string full = "tarno-show: standard output: No space left on device\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        BinaryOptions options;
        std::string errors;
    };
    const std::vector<Case> cases{
        {"the text to a full device", {pb}, {.stdoutFile = "/dev/full"}, full},
        {"JSON to a full device", {"--json", pb}, {.stdoutFile = "/dev/full"}, full},
        {"a comparison to a full device",
         {"--diff", (scratch.Pb() / "MSGAREAS.BAK").string(), (scratch.Pb() / "MSGAREAS.PB").string()},
         {.stdoutFile = "/dev/full"},
         full},
        {"the help to a full device", {"--help"}, {.stdoutFile = "/dev/full"}, full},
        {"a closed standard output", {pb}, {.closeStdout = true}, "tarno-show: standard output: Bad file descriptor\n"},
        {"a pipe nobody reads", {pb}, {.brokenStdout = true}, ""},
        {"JSON into a pipe nobody reads", {"--json", pb}, {.brokenStdout = true}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryOptions options = c.options;
        options.program = TARNO_SHOW_BINARY;
        const RunResult result = RunBinary(scratch.Work(), c.arguments, {}, options);
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_EQ(result.errors, c.errors);
    }
    // An equal comparison writes nothing, so nothing fails; nor does a
    // usage error, which goes to standard error.
    const RunResult equal =
        RunBinary(scratch.Work(), {"--diff", pb, pb}, {}, {.program = TARNO_SHOW_BINARY, .stdoutFile = "/dev/full"});
    EXPECT_EQ(equal.exitCode, 0);
    EXPECT_EQ(equal.errors, "");
    const RunResult usage =
        RunBinary(scratch.Work(), {"--json", "--nope"}, {}, {.program = TARNO_SHOW_BINARY, .stdoutFile = "/dev/full"});
    EXPECT_EQ(usage.exitCode, 255);
    EXPECT_EQ(SplitLines(usage.errors).front(), "tarno-show: unknown option \"--nope\"");
#endif
}

// A reader that takes the first line and goes (tarno-show | head -n 1).
TEST(Show, ReaderThatStopsEarly) {
#ifdef _WIN32
    GTEST_SKIP() << "runs a pipe through a POSIX shell";
#else
    Scratch scratch;
    Bytes areas;
    for (std::uint16_t i = 1; i <= 3000; ++i) {
        const Bytes area = AreaRecord({.number = i, .name = "Area " + std::to_string(i), .tag = "TAG"});
        areas.insert(areas.end(), area.begin(), area.end());
    }
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Group", 1, 0));
    // The output is far more than a pipe holds, so tarno-show is still
    // writing when head has gone.
    const RunResult result =
        RunBinary(scratch.Work(),
                  {"-c", "exec 3>&1; { \"$0\" \"$1\"; echo \"exit $?\" >&3; } | head -n 1 >/dev/null",
                   TARNO_SHOW_BINARY, scratch.Pb().string()},
                  {}, {.program = "/bin/sh"});
    EXPECT_EQ(result.output, "exit 4\n");
    EXPECT_EQ(result.errors, "");
#endif
}

TEST(Show, RealBinary) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the binary through a POSIX shell; tarno-show's own behaviour is tested in process";
#else
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Group", 1, FlagA));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Only area"}));
    const ShowResult shown = RunShowBinary("", scratch.Pb().string());
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.Has("Area 1: Only area")) << shown.output;
    EXPECT_EQ(RunShowBinary("'" + (scratch.Root() / "nothing").string() + "'", "").exitCode, 1);
    const ShowResult json = RunShowBinary("--json", scratch.Pb().string());
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(json.output)["areas"][0]["name"], "Only area");
    const std::string areas = "'" + (scratch.Pb() / "MSGAREAS.PB").string() + "'";
    EXPECT_EQ(RunShowBinary("--diff " + areas + " " + areas, "").exitCode, 0);
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", AreaRecord({.number = 1, .name = "Other area"}));
    const ShowResult diff = RunShowBinary("--diff " + areas + " '" + (scratch.Pb() / "MSGAREAS.BAK").string() + "'", "");
    EXPECT_EQ(diff.exitCode, 1);
    EXPECT_EQ(diff.output, "Area 1: name Only area \xE2\x86\x92 Other area\n");
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", Bytes(301, 1));
    EXPECT_EQ(RunShowBinary("--diff " + areas + " " + areas, "").exitCode, 2);
    EXPECT_EQ(RunShowBinary("", scratch.Pb().string()).exitCode, 2);
    EXPECT_EQ(RunShowBinary("--nope", scratch.Pb().string()).exitCode, 255);
#endif
}

}  // namespace
}  // namespace tarno::fixture
