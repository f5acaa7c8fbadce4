// tarno-show --json: one document that a JSON parser reads, every field of
// every record equal to what the record's bytes say (worked out from the
// bytes at their literal offsets, support/show_expect.cpp), on the bundled
// example, on a full area file and on damaged, partial and empty files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/runner.hpp"
#include "support/show_expect.hpp"
#include "support/show_fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

ShowJson Parse(const ShowResult& result) {
    try {
        return ShowJson::parse(result.output);
    } catch (const ShowJson::parse_error& error) {
        ADD_FAILURE() << error.what() << "\n" << result.output;
        return {};
    }
}

// The document the files of `dir` call for.
ShowJson ExpectedDocument(const Scratch& scratch, const fs::path& dir, bool all) {
    return {{"groups", ExpectedGroups(scratch.Read(dir / "MGROUPS.PB"), all)},
            {"areas", ExpectedAreas(scratch.Read(dir / "MSGAREAS.PB"), all)}};
}

TEST(ShowJson, BundledExampleFieldByField) {
    Scratch scratch;
    StandardSetup example = StandardSetup::Example();
    std::ifstream control(TARNO_EXAMPLE_CONTROL, std::ios::binary);
    example.control.assign(std::istreambuf_iterator<char>(control), std::istreambuf_iterator<char>());
    ASSERT_FALSE(example.control.empty());
    example.WriteTo(scratch);
    ASSERT_EQ(RunInProcess(scratch.Work(), {"clear"}, scratch.Environment()).exitCode, 0);

    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "--all" : "without --all");
        std::vector<std::string> arguments{"--json", scratch.Pb().string()};
        if (all) arguments.insert(arguments.begin(), "--all");
        const ShowResult result = ShowInProcess(arguments);
        EXPECT_EQ(result.exitCode, 0);
        const ShowJson document = Parse(result);
        EXPECT_EQ(document, ExpectedDocument(scratch, scratch.Pb(), all));
        EXPECT_EQ(document["areas"].size(), all ? 221u : 8u);
    }
    // A few values as the example's TARNO.CTL and area list give them, so
    // that the expectations are seen to read the right bytes.
    const ShowJson document = Parse(ShowInProcess({"--json", scratch.Pb().string()}));
    EXPECT_EQ(document["groups"][2], ShowJson::parse(R"({"number":3,"name":"Othernet","level":20,"flags":"O"})"));
    const ShowJson& first = document["areas"][0];
    EXPECT_EQ(first["number"], 1);
    EXPECT_EQ(first["name"], "Net sysops only");
    EXPECT_EQ(first["tag"], "NET_SYSOP");
    EXPECT_EQ(first["group"], 1);
    EXPECT_EQ(first["sysop"], ShowJson::parse(R"({"level":100,"flags":""})"));
    EXPECT_EQ(first["group_text"], "FidoNet national echoes");
    EXPECT_FALSE(first.contains("stored_number"));
}

TEST(ShowJson, AreaFileOf32767Records) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Everything", 1, FlagA));
    Bytes areas = EmptyRecords(32767, 300);
    for (std::size_t i = 0; i < 32767; ++i) {
        const auto n = static_cast<std::uint16_t>(i + 1);
        PutRecord(areas, i, AreaRecord({.number = n, .name = "Area " + std::to_string(n), .path = "C:\\MSGS\\A" + std::to_string(n),
                                        .origin = "Origin", .tag = "TAG." + std::to_string(n),
                                        .mode = static_cast<std::uint8_t>(i % 4), .group = 1,
                                        .levels = {n, 2, 3}, .flags = {FlagB, 0, Flag6}}));
    }
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    const ShowResult result = ShowInProcess({"--json", scratch.Pb().string()});
    EXPECT_EQ(result.exitCode, 0);
    const ShowJson document = Parse(result);
    ASSERT_EQ(document["areas"].size(), 32767u);
    EXPECT_EQ(document, ExpectedDocument(scratch, scratch.Pb(), false));
    EXPECT_EQ(document["areas"][32766]["tag"], "TAG.32767");
}

// Trouble: the whole records are in the document all the same, and the
// text view's messages are in "errors"; the exit codes are the text view's.
TEST(ShowJson, DamagedPartialAndEmptyFiles) {
    struct Case {
        std::string name;
        std::optional<Bytes> groups, areas;
        int exitCode;
        std::size_t errors;
    };
    const Bytes oneGroup = GroupRecord("One", 1, 0);
    const Bytes twoAreas = Concat({AreaRecord({.number = 1, .name = "First"}), AreaRecord({.number = 2, .name = "Second"})});
    const std::vector<Case> cases{
        {"partial area record", oneGroup, Concat({twoAreas, Bytes(100, 7)}), 2, 1},
        {"partial group record", Concat({oneGroup, Bytes(50, 1)}), twoAreas, 2, 1},
        {"both shorter than one record", Bytes(99, 1), Bytes(299, 1), 2, 2},
        {"empty files", Bytes{}, Bytes{}, 0, 0},
        {"no MSGAREAS.PB", oneGroup, std::nullopt, 1, 1},
        {"no files at all", std::nullopt, std::nullopt, 1, 2},
        // The first trouble gives the exit code, whichever is worse.
        {"no MGROUPS.PB, then a partial area record", std::nullopt, Concat({twoAreas, Bytes(100, 7)}), 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        if (c.groups) scratch.Write(scratch.Pb() / "MGROUPS.PB", *c.groups);
        if (c.areas) scratch.Write(scratch.Pb() / "MSGAREAS.PB", *c.areas);
        const ShowResult result = ShowInProcess({"--json", scratch.Pb().string()});
        EXPECT_EQ(result.exitCode, c.exitCode);
        const ShowJson document = Parse(result);
        EXPECT_EQ(document["groups"], ExpectedGroups(c.groups.value_or(Bytes{}), false));
        EXPECT_EQ(document["areas"], ExpectedAreas(c.areas.value_or(Bytes{}), false));
        ASSERT_EQ(document.contains("errors"), c.errors > 0) << result.output;
        if (c.errors == 0) continue;
        ASSERT_EQ(document["errors"].size(), c.errors);
        // The same messages as the text view's.
        const ShowResult text = ShowInProcess({scratch.Pb().string()});
        EXPECT_EQ(text.exitCode, result.exitCode);
        for (const auto& error : document["errors"]) EXPECT_TRUE(text.Has(error.get<std::string>())) << error;
    }
}

// Every code page 437 byte becomes its character, the control bytes the
// console's glyphs; texts end at their NUL or their field; flags are letters
// in the control file's order; the stored area number shows where it
// differs from the position.
TEST(ShowJson, TextsFlagsAndNumbers) {
    Scratch scratch;
    Bytes group = GroupRecord("", 65535, FlagZ | FlagA | Flag6 | Flag1);
    PutText(group, 0, std::string(80, 'G'));  // no NUL before the level
    scratch.Write(scratch.Pb() / "MGROUPS.PB", group);
    Bytes area = AreaRecord({.number = 0xFFFF, .name = "Bell\x07" "Esc\x1b[2J\x01\x7f", .tag = "\x80\xe1\xff\xdb",
                             .mode = 200, .group = 255, .address = 255});
    std::fill(area.begin() + 36, area.begin() + 87, 'P');  // a path of all its 51 bytes
    Put16(area, 199, 0x8000);
    Put16(area, 203, 0x7FFF);
    PutText(area, 264, "SHORT");
    Bytes fullShortTag = AreaRecord({.number = 2, .name = "Full short tag", .group = 1});
    std::fill_n(fullShortTag.begin() + 264, 13, 'S');  // all 13 bytes, the group byte right after
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", Concat({area, fullShortTag}));

    const ShowResult result = ShowInProcess({"--json", scratch.Pb().string()});
    EXPECT_EQ(result.exitCode, 0);
    const ShowJson document = Parse(result);
    EXPECT_EQ(document, ExpectedDocument(scratch, scratch.Pb(), false));
    EXPECT_EQ(document["groups"][0]["name"], std::string(80, 'G'));
    EXPECT_EQ(document["groups"][0]["flags"], "AZ16");
    EXPECT_EQ(document["groups"][0]["level"], 65535);
    const ShowJson& a = document["areas"][0];
    // 0x07 U+2022, 0x1B U+2190, 0x01 U+263A, 0x7F U+2302; 0x80 U+00C7,
    // 0xE1 U+00DF, 0xFF U+00A0, 0xDB U+2588.
    EXPECT_EQ(a["name"], "Bell\u2022Esc\u2190[2J\u263a\u2302");
    EXPECT_EQ(a["tag"], "\u00c7\u00df\u00a0\u2588");
    EXPECT_EQ(a["path"], std::string(51, 'P'));
    EXPECT_EQ(a["short_tag"], "SHORT");
    EXPECT_EQ(document["areas"][1]["short_tag"], std::string(13, 'S'));
    EXPECT_EQ(a["carried"], ShowJson::parse("[-32768, 0, 32767]"));
    EXPECT_EQ(a["stored_number"], -1);
    EXPECT_EQ(a["mode"], 200);
    EXPECT_EQ(a["group"], 255);
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

// --all puts the empty records in too; a file named by its path gives the
// document its key alone.
TEST(ShowJson, EmptyRecordsAndSingleFiles) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", Concat({EmptyRecords(1, 100), GroupRecord("Two", 2, 0)}));
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", Concat({AreaRecord({.number = 1, .name = "One"}), EmptyRecords(1, 300)}));
    const ShowJson groups = Parse(ShowInProcess({"--all", "--json", (scratch.Pb() / "MGROUPS.PB").string()}));
    EXPECT_EQ(groups, ShowJson::parse(R"({"groups": [{"number":1,"name":"","level":0,"flags":""},
                                                      {"number":2,"name":"Two","level":2,"flags":""}]})"));
    const ShowJson areas = Parse(ShowInProcess({"--json", (scratch.Pb() / "msgareas.bak").string()}));
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas["areas"].size(), 1u);
    const ShowJson all = Parse(ShowInProcess({"--json", "--all", (scratch.Pb() / "MSGAREAS.BAK").string()}));
    ASSERT_EQ(all["areas"].size(), 2u);
    EXPECT_EQ(all["areas"][1]["stored_number"], 0);  // an empty record's area number field is 0, not 2
    EXPECT_EQ(all["areas"][1]["name"], "");
}

}  // namespace
}  // namespace tarno::fixture
