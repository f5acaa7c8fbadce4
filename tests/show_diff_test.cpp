// tarno-show --diff: two set-ups compared record by record, in the text
// view's words (one line per record that differs) or as a JSON array, with
// the exit codes of diff(1).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "host/files.hpp"
#include "support/runner.hpp"
#include "support/show_expect.hpp"
#include "support/show_fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

const std::string Arrow = " \xE2\x86\x92 ";  // U+2192, the console's glyph of byte 0x1A

// Copies a set-up's two ProBoard files into `to`.
void CopyProBoardFiles(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
    }
}

// The elements of a JSON comparison; one per line of the text comparison.
ShowJson DiffJson(const std::vector<std::string>& arguments, const ShowResult& text) {
    std::vector<std::string> json{"--json"};
    json.insert(json.end(), arguments.begin(), arguments.end());
    const ShowResult result = ShowInProcess(json);
    EXPECT_EQ(result.exitCode, text.exitCode);
    ShowJson elements;
    try {
        elements = ShowJson::parse(result.output);
    } catch (const ShowJson::parse_error& error) {
        ADD_FAILURE() << error.what() << "\n" << result.output;
        return ShowJson::array();
    }
    EXPECT_TRUE(elements.is_array());
    EXPECT_EQ(elements.size(), text.Lines().size()) << result.output << text.output;
    return elements;
}

// Two runs of tarno: the second with other levels, flags and group text for
// group A, and one area more, keeping backups of the files it replaces.
TEST(ShowDiff, TwoRunsOfTarno) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.WriteTo(scratch);
    ASSERT_EQ(RunInProcess(scratch.Work(), {"clear"}, scratch.Environment()).exitCode, 0);
    const fs::path before = scratch.Root() / "before";
    CopyProBoardFiles(scratch.Pb(), before);

    setup.control = "A O 00020 - 00010 XY- 00100 - National echoes\r\nB R 00005 AB- 00010 1- 65535 Z6- -\r\n";
    setup.areas.areas.push_back({.tag = "NAT.NEW", .comment = "New national", .board = 6, .group = 'A', .baseKind = 1});
    setup.msgAreas.reset();  // updated in place
    setup.WriteTo(scratch);
    ASSERT_EQ(RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment()).exitCode, 0);

    const std::vector<std::string> arguments{"--diff", before.string(), scratch.Pb().string()};
    const ShowResult result = ShowInProcess(arguments);
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> expected{
        "Group 1: level 10" + Arrow + "20",
        "Area 5: read 10 -" + Arrow + "20 -, write 10 X" + Arrow + "10 XY, group text Echo areas" + Arrow +
            "National echoes",
        "Area 6 added: New national",
    };
    EXPECT_EQ(result.Lines(), expected);

    const ShowJson elements = DiffJson(arguments, result);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], ShowJson::parse(R"({"file":"groups","number":1,"change":"changed",
                                               "fields":{"level":{"old":10,"new":20}}})"));
    EXPECT_EQ(elements[1], ShowJson::parse(R"({"file":"areas","number":5,"change":"changed","fields":{
        "read":{"old":{"level":10,"flags":""},"new":{"level":20,"flags":""}},
        "write":{"old":{"level":10,"flags":"X"},"new":{"level":10,"flags":"XY"}},
        "group_text":{"old":"Echo areas","new":"National echoes"}}})"));
    const Bytes areas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    EXPECT_EQ(elements[2], (ShowJson{{"file", "areas"}, {"number", 6}, {"change", "added"},
                                     {"new", ExpectedArea(std::span(areas).subspan(5 * 300, 300), 5)}}));

    // A set-up and itself, and the old one the other way round.
    for (const fs::path& dir : {before, scratch.Pb()}) {
        const std::vector<std::string> same{"--diff", dir.string(), dir.string()};
        const ShowResult equal = ShowInProcess(same);
        EXPECT_EQ(equal.exitCode, 0);
        EXPECT_EQ(equal.output, "");
        EXPECT_TRUE(DiffJson(same, equal).empty());
    }
    // The backups the second run kept, named by their paths: the same
    // differences, file by file (an area file alone shows group numbers).
    const std::string pb = scratch.Pb().string();
    const ShowResult groups = ShowInProcess({"--diff", pb + "/MGROUPS.BAK", pb + "/MGROUPS.PB"});
    EXPECT_EQ(groups.exitCode, 1);
    EXPECT_EQ(groups.Lines(), std::vector<std::string>{expected[0]});
    const ShowResult areaFiles = ShowInProcess({"--diff", pb + "\\msgareas.bak", pb + "/MSGAREAS.PB"});
    EXPECT_EQ(areaFiles.exitCode, 1);
    EXPECT_EQ(areaFiles.Lines(), std::vector<std::string>(expected.begin() + 1, expected.end()));

    const ShowResult back = ShowInProcess({"--diff", scratch.Pb().string(), before.string()});
    EXPECT_EQ(back.exitCode, 1);
    EXPECT_TRUE(back.Has("Area 6 removed: New national")) << back.output;
    EXPECT_TRUE(back.Has("Group 1: level 20" + Arrow + "10"));
}

// MSGAREAS.BAK and MGROUPS.BAK beside the files, named by their paths in
// any letter case.
TEST(ShowDiff, BackupFilesByPath) {
    Scratch scratch;
    const fs::path pb = scratch.Pb();
    scratch.Write(pb / "MGROUPS.BAK", Concat({GroupRecord("One", 1, 0), GroupRecord("Two", 2, 0)}));
    scratch.Write(pb / "MGROUPS.PB", Concat({GroupRecord("One", 1, 0), GroupRecord("Two", 2, FlagA)}));
    Bytes areas = EmptyRecords(200, 300);
    PutRecord(areas, 9, AreaRecord({.number = 10, .name = "Ten", .group = 2}));
    scratch.Write(pb / "MSGAREAS.BAK", areas);
    PutRecord(areas, 9, AreaRecord({.number = 10, .name = "Ten", .group = 1}));
    scratch.Write(pb / "MSGAREAS.PB", areas);
    const std::string dir = pb.string();

    struct Case {
        std::string oldFile, newFile;
        int exitCode;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {dir + "/MGROUPS.BAK", dir + "/mgroups.pb", 1, {"Group 2: flags -" + Arrow + "A"}},
        // Alone, an area file has no group names to show.
        {dir + "\\msgareas.bak", dir + "/MSGAREAS.PB", 1, {"Area 10: group 2" + Arrow + "1"}},
        {dir + "/MSGAREAS.BAK", dir + "/MSGAREAS.BAK", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldFile + " " + c.newFile);
        const std::vector<std::string> arguments{"--diff", c.oldFile, c.newFile};
        const ShowResult result = ShowInProcess(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.Lines(), c.lines);
        DiffJson(arguments, result);
    }
}

TEST(ShowDiff, OnlyTrailingEmptyRecords) {
    Scratch scratch;
    Bytes areas = EmptyRecords(200, 300);
    PutRecord(areas, 0, AreaRecord({.number = 1, .name = "One"}));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    areas.resize(205 * 300);
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", areas);
    const std::string shorter = (scratch.Pb() / "MSGAREAS.PB").string();
    const std::string longer = (scratch.Pb() / "MSGAREAS.BAK").string();

    const ShowResult grew = ShowInProcess({"--diff", shorter, longer});
    EXPECT_EQ(grew.exitCode, 1);
    EXPECT_EQ(grew.Lines(), std::vector<std::string>{"Area records: 200" + Arrow + "205 (5 empty records more at the end)"});
    const ShowJson elements = DiffJson({"--diff", shorter, longer}, grew);
    EXPECT_EQ(elements, ShowJson::parse(R"([{"file":"areas","change":"records","old":200,"new":205,
                                              "extra_records_empty":true}])"));
    const ShowResult shrank = ShowInProcess({"--diff", longer, shorter});
    EXPECT_EQ(shrank.exitCode, 1);
    EXPECT_EQ(shrank.Lines(), std::vector<std::string>{"Area records: 205" + Arrow + "200 (5 empty records fewer at the end)"});

    // A record past the shorter file's end that is not empty is added, and
    // the count says nothing of empty records.
    PutRecord(areas, 204, AreaRecord({.number = 205, .name = "Last"}));
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", areas);
    const ShowResult added = ShowInProcess({"--diff", shorter, longer});
    EXPECT_EQ(added.Lines(), (std::vector<std::string>{"Area 205 added: Last", "Area records: 200" + Arrow + "205"}));

    // So for one among empty records, either way round: every extra record
    // counts, not only the last.
    PutRecord(areas, 204, EmptyRecords(1, 300));
    PutRecord(areas, 202, AreaRecord({.number = 203, .name = "Between"}));
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", areas);
    EXPECT_EQ(ShowInProcess({"--diff", shorter, longer}).Lines(),
              (std::vector<std::string>{"Area 203 added: Between", "Area records: 200" + Arrow + "205"}));
    EXPECT_EQ(ShowInProcess({"--diff", longer, shorter}).Lines(),
              (std::vector<std::string>{"Area 203 removed: Between", "Area records: 205" + Arrow + "200"}));
}

// Each field that differs, in the text view's words; bytes no field shows
// count too, so equal means equal byte for byte.
TEST(ShowDiff, EveryFieldInTheTextViewsWords) {
    struct Case {
        std::string name;
        std::function<void(Bytes&)> change;
        std::string words;  // after "Area 1: "
    };
    const std::vector<Case> cases{
        {"name", [](Bytes& r) { PutText(r, 2, "Renamed"); }, "name Area" + Arrow + "Renamed"},
        {"tag", [](Bytes& r) { PutText(r, 243, "NEW.TAG"); }, "tag TAG" + Arrow + "NEW.TAG"},
        {"short tag", [](Bytes& r) { PutText(r, 264, "SHORT"); }, "short tag (none)" + Arrow + "SHORT"},
        {"group", [](Bytes& r) { r[277] = 3; }, "group 1 (One)" + Arrow + "3 (not in MGROUPS.PB)"},
        {"mode", [](Bytes& r) { r[33] = 9; }, "mode R" + Arrow + "9 (no mode letter)"},
        {"type", [](Bytes& r) { r[34] = 4; }, "type 2" + Arrow + "4"},
        {"base kind", [](Bytes& r) { r[35] = 1; }, "base kind 0" + Arrow + "1"},
        {"path", [](Bytes& r) { PutText(r, 36, "C:\\NEW"); }, "path (none)" + Arrow + "C:\\NEW"},
        {"read", [](Bytes& r) { Put16(r, 117, 11); }, "read 10 -" + Arrow + "11 -"},
        {"write flags", [](Bytes& r) { Put32(r, 125, FlagZ | Flag6); }, "write 20 X" + Arrow + "20 Z6"},
        {"sysop", [](Bytes& r) { Put16(r, 129, 0); }, "sysop 30 -" + Arrow + "0 -"},
        {"origin", [](Bytes& r) { PutText(r, 135, "Other origin"); }, "origin Origin" + Arrow + "Other origin"},
        {"address", [](Bytes& r) { Put16(r, 197, 255); }, "address number 1" + Arrow + "255 (none)"},
        {"group text", [](Bytes& r) { std::fill_n(r.begin() + 205, 4, 0); }, "group text Text" + Arrow + "(none)"},
        {"carried words", [](Bytes& r) { Put16(r, 201, 0xFFFF); }, "carried words 0 0 0" + Arrow + "0 -1 0"},
        {"area number field", [](Bytes& r) { Put16(r, 0, 7); }, "area number field 1" + Arrow + "7"},
        {"unused byte", [](Bytes& r) { r[290] = 1; }, "other bytes differ (1 byte, the first at offset 290)"},
        // The unused space, each piece from its first byte to its last.
        {"bytes 87..116", [](Bytes& r) { r[87] = r[116] = 1; }, "other bytes differ (2 bytes, the first at offset 87)"},
        {"bytes 241..242", [](Bytes& r) { r[241] = r[242] = 1; },
         "other bytes differ (2 bytes, the first at offset 241)"},
        {"bytes 278..280", [](Bytes& r) { r[278] = r[280] = 1; },
         "other bytes differ (2 bytes, the first at offset 278)"},
        {"bytes 281..299", [](Bytes& r) { r[281] = r[299] = 1; },
         "other bytes differ (2 bytes, the first at offset 281)"},
        {"bytes after a text's NUL", [](Bytes& r) { PutText(r, 10, "xy"); },
         "other bytes differ (2 bytes, the first at offset 10)"},
        {"the byte right after a text's NUL", [](Bytes& r) { r[7] = 'x'; },
         "other bytes differ (1 byte, the first at offset 7)"},
        {"a short tag that fills its field", [](Bytes& r) { std::fill_n(r.begin() + 264, 13, 'S'); },
         "short tag (none)" + Arrow + std::string(13, 'S')},
        {"two fields",
         [](Bytes& r) {
             r[34] = 4;
             r[35] = 2;
         },
         "type 2" + Arrow + "4, base kind 0" + Arrow + "2"},
    };
    const Bytes old = AreaRecord({.number = 1, .name = "Area", .origin = "Origin", .groupText = "Text", .tag = "TAG",
                                  .mode = 1, .type = 2, .group = 1, .levels = {10, 20, 30}, .flags = {0, FlagX, 0},
                                  .address = 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path oldDir = scratch.Root() / "old";
        fs::create_directory(oldDir);
        for (const fs::path& dir : {oldDir, scratch.Pb()}) scratch.Write(dir / "MGROUPS.PB", GroupRecord("One", 1, 0));
        scratch.Write(oldDir / "MSGAREAS.PB", old);
        Bytes changed = old;
        c.change(changed);
        scratch.Write(scratch.Pb() / "MSGAREAS.PB", changed);
        const std::vector<std::string> arguments{"--diff", oldDir.string(), scratch.Pb().string()};
        const ShowResult result = ShowInProcess(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.Lines(), std::vector<std::string>{"Area 1: " + c.words});
        DiffJson(arguments, result);
    }
}

std::string emptiedPath;
int emptiedAtRead = 0;
int readsSeen = 0;
// Reads come in the order the files are opened, one for each small file:
// both MGROUPS.PB, then OLD's and NEW's MSGAREAS.PB. The file is emptied
// after its size was taken, right before its read.
void EmptyAtRead(host::FileOperation operation, std::string_view) {
    if (operation == host::FileOperation::Read && ++readsSeen == emptiedAtRead) fs::resize_file(emptiedPath, 0);
}

// Trouble is exit 2 (3 for a read error) with the text view's message; what
// can be compared is compared all the same. Arguments that name no two
// set-ups of one kind are a usage error.
TEST(ShowDiff, TroubleAndUsage) {
    Scratch scratch;
    const fs::path oldDir = scratch.Root() / "old";
    fs::create_directory(oldDir);
    scratch.Write(oldDir / "MGROUPS.PB", GroupRecord("One", 1, 0));
    scratch.Write(oldDir / "MSGAREAS.PB", Concat({AreaRecord({.number = 1, .name = "A"}), Bytes(10, 1)}));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "B"}));
    const std::string oldPath = oldDir.string();
    const std::string newPath = scratch.Pb().string();

    const std::vector<std::string> arguments{"--diff", oldPath, newPath};
    const ShowResult result = ShowInProcess(arguments);
    EXPECT_EQ(result.exitCode, 2);
    const std::vector<std::string> expected{
        "MGROUPS.PB not found in " + (scratch.Pb() / "").string(),
        "MSGAREAS.PB is damaged: its 310 bytes are 1 whole record of 300 bytes and 10 bytes more; the whole records "
        "follow",
        "Area 1: name A" + Arrow + "B",
    };
    EXPECT_EQ(result.Lines(), expected);
    const ShowJson elements = DiffJson(arguments, result);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], (ShowJson{{"error", expected[0]}}));

    // A file that yields fewer bytes than its size says: exit 3, and the
    // comparison of that file ends there: nothing is added or removed for
    // the records not read, and no record counts are compared. The first
    // trouble gives the exit code.
    struct ReadError {
        const char* name;
        bool oldEmptied;
        std::size_t oldRecords, newRecords;
        bool newGroups;
        int exitCode;
    };
    const std::vector<ReadError> readErrors{
        {"NEW's MSGAREAS.PB", false, 1, 1, true, 3},
        {"OLD's MSGAREAS.PB, with more records than NEW's", true, 2, 1, true, 3},
        {"NEW's MSGAREAS.PB after NEW's MGROUPS.PB was not found", false, 1, 2, false, 2},
    };
    for (const ReadError& r : readErrors) {
        SCOPED_TRACE(r.name);
        const auto areas = [](std::size_t count, const std::string& name) {
            Bytes file;
            for (std::size_t i = 0; i < count; ++i) file = Concat({file, AreaRecord({.number = 1, .name = name})});
            return file;
        };
        scratch.Write(oldDir / "MSGAREAS.PB", areas(r.oldRecords, "A"));
        scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas(r.newRecords, "B"));
        fs::remove(scratch.Pb() / "MGROUPS.PB");
        if (r.newGroups) scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("One", 1, 0));
        emptiedPath = ((r.oldEmptied ? oldDir : scratch.Pb()) / "MSGAREAS.PB").string();
        emptiedAtRead = (r.newGroups ? 2 : 0) + (r.oldEmptied ? 1 : 2);
        readsSeen = 0;
        host::ObserveFileOperations(EmptyAtRead);
        const ShowResult shrunk = ShowInProcess(arguments);
        host::ObserveFileOperations(nullptr);
        EXPECT_EQ(shrunk.exitCode, r.exitCode);
        std::vector<std::string> expectedLines;
        if (!r.newGroups) expectedLines.push_back("MGROUPS.PB not found in " + host::HostPath(newPath + "/", ""));
        expectedLines.push_back("Error reading " + emptiedPath + " after 0 records (DOS error 100)");
        EXPECT_EQ(shrunk.Lines(), expectedLines);
    }

    struct Usage {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Usage> usages{
        {{"--diff", oldPath}, "--diff compares two set-ups: give OLD and NEW"},
        {{"--diff", oldPath, newPath, newPath}, "--diff compares two set-ups: give OLD and NEW"},
        {{"--diff", "--all", oldPath, newPath}, "--all does not go with --diff: empty records are compared too"},
        {{"--diff", oldPath, newPath + "/MSGAREAS.PB"}, "--diff compares two directories, or two files of the same kind"},
        {{"--diff", newPath + "/MGROUPS.PB", newPath + "/MSGAREAS.PB"},
         "--diff compares two directories, or two files of the same kind"},
        {{"--diff", "", newPath}, "the directory named is empty"},
    };
    for (const Usage& u : usages) {
        SCOPED_TRACE(u.message);
        const ShowResult usage = ShowInProcess(u.arguments);
        EXPECT_EQ(usage.exitCode, 255);
        EXPECT_EQ(usage.output, "");
        ASSERT_FALSE(usage.errors.empty());
        EXPECT_EQ(SplitLines(usage.errors).front(), "tarno-show: " + u.message);
    }
}

}  // namespace
}  // namespace tarno::fixture
