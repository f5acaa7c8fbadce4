// --dry-run: every phase runs as in a real run and prints the same lines, no
// file changes (not even for a moment: nothing is created), the exit code is
// the real run's, and the report tells what the real run then does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "host/files.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t AreaRecord = 300;
constexpr std::size_t GroupRecord = 100;

struct Tree {
    std::map<std::string, Bytes> pb, ge, work;
    bool operator==(const Tree&) const = default;
};

Tree Take(const Scratch& scratch) {
    auto snapshot = [&](const fs::path& dir) {
        return fs::exists(dir) ? scratch.Snapshot(dir) : std::map<std::string, Bytes>{};
    };
    return {snapshot(scratch.Pb()), snapshot(scratch.Ge()), snapshot(scratch.Work())};
}

// The MSGAREAS.PB a real run writes for the standard set-up on an empty
// file, taken from such a run.
Bytes ConvertedAreaFile() {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return scratch.Read(scratch.Pb() / "MSGAREAS.PB");
}

// An older MSGAREAS.PB for the standard set-up (boards 5, 201 and 250): 220
// records, so board 250 is new; record 4 (board 5) is the same area with an
// older name, which the run replaces; record 200 (board 201) is what the run
// writes; record 9 holds an area that GEcho does not list.
Bytes OlderAreaFile() {
    Bytes bytes = ConvertedAreaFile();
    bytes.resize(220 * AreaRecord);
    PutText(bytes, 4 * AreaRecord + 2, "An older name");
    Put16(bytes, 9 * AreaRecord, 10);
    PutText(bytes, 9 * AreaRecord + 2, "Area of another tool");
    return bytes;
}

Bytes OlderGroupFile() {
    Bytes bytes(GroupRecord, 0);
    PutText(bytes, 0, "An old group");
    return bytes;
}

// The lines of the dry run's report, and the rest.
struct SplitOutput {
    std::vector<std::string> report;
    std::vector<std::string> others;
};

SplitOutput Split(const std::vector<std::string>& lines) {
    SplitOutput split;
    bool inReport = false;
    for (const auto& line : lines) {
        if (line.rfind("Dry run:", 0) == 0) inReport = true;
        if (line == "Done") inReport = false;
        (inReport ? split.report : split.others).push_back(line);
    }
    return split;
}

std::string Counted(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The record positions the set-up's areas are written to, and the tag of
// the area each position ends up holding: areas are written group letter by
// group letter, each group's areas in the reverse of their index order, a
// later one taking the board of an earlier one. Also the areas left out that
// way, in the order they are written, with the tag of the one that wins.
struct Placement {
    std::map<std::size_t, std::string> winners;
    std::vector<std::string> leftOut;
};

Placement Place(const StandardSetup& setup) {
    std::vector<const Area*> order;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        for (auto it = setup.areas.areas.rbegin(); it != setup.areas.areas.rend(); ++it) {
            if (it->group == letter && (it->options & 4) == 0) order.push_back(&*it);
        }
    }
    Placement placement;
    for (const Area* area : order) placement.winners[area->board - 1u] = area->tag;
    for (const Area* area : order) {
        const std::string& winner = placement.winners.at(area->board - 1u);
        if (winner != area->tag) {
            placement.leftOut.push_back("  Left out: " + area->tag + ", board " + std::to_string(area->board) + ", " +
                                        winner + " takes the board");
        }
    }
    return placement;
}

// The warnings of a set-up's listing: each group letter that carried areas
// use and no line of the control file begins with.
std::vector<std::string> UndefinedGroupWarnings(const StandardSetup& setup) {
    std::set<char> defined;
    for (const std::string& line : SplitLines(setup.control)) {
        if (!line.empty() && line[0] != ';') defined.insert(static_cast<char>(std::toupper(line[0])));
    }
    std::map<char, std::size_t> areas;
    for (const Area& area : setup.areas.areas) {
        if ((area.options & 4) == 0 && !defined.contains(area.group)) ++areas[area.group];
    }
    std::vector<std::string> warnings;
    for (const auto& [letter, count] : areas) {
        warnings.push_back("  Warning: group " + std::string(1, letter) + " has no line in TARNO.CTL: its " +
                           std::to_string(count) + (count == 1 ? " area gets" : " areas get") +
                           " level 0 and no flags, open to every caller");
    }
    return warnings;
}

// A record's text field up to its NUL.
std::string TextAt(const Bytes& record, std::size_t at, std::size_t size) {
    std::string t;
    for (std::size_t i = at; i < at + size && record[i] != 0; ++i) t += static_cast<char>(record[i]);
    return t;
}

// A record's tag (offset 243, 21 bytes) and name (offset 2, 31 bytes), as the
// listing shows them.
std::string Described(const Bytes& record) {
    const std::string tag = TextAt(record, 243, 21);
    return (tag.empty() ? "(no tag)" : tag) + " \"" + TextAt(record, 2, 31) + "\"";
}

// The report a dry run must give, worked out from the files before and after
// the real run and the placement of the set-up's areas.
std::vector<std::string> ExpectedReport(const Tree& before, const Tree& after, const StandardSetup& setup, bool clear) {
    const Placement placement = Place(setup);
    std::vector<std::string> report{"Dry run: no file was changed. A real run would write:"};
    const Bytes& groups = after.pb.at("MGROUPS.PB");
    std::string groupLine = "  MGROUPS.PB : " + Counted(groups.size() / GroupRecord, "group", "groups") + ", ";
    if (!before.pb.contains("MGROUPS.PB")) {
        groupLine += "a new file";
    } else if (before.pb.at("MGROUPS.PB") == groups) {
        groupLine += "the same as now";
    } else {
        groupLine += "changed from the " +
                     Counted(before.pb.at("MGROUPS.PB").size() / GroupRecord, "record", "records") + " there now";
    }
    report.push_back(groupLine);

    const Bytes& areas = after.pb.at("MSGAREAS.PB");
    const Bytes old = before.pb.contains("MSGAREAS.PB") ? before.pb.at("MSGAREAS.PB") : Bytes{};
    std::string areaLine = "  MSGAREAS.PB: " + Counted(areas.size() / AreaRecord, "record", "records") + ", ";
    if (!before.pb.contains("MSGAREAS.PB")) {
        areaLine += "a new file";
    } else if (old == areas) {
        areaLine += "the same as now";
    } else {
        areaLine += "changed from the " + Counted(old.size() / AreaRecord, "record", "records") + " there now";
    }
    report.push_back(areaLine);

    auto record = [](const Bytes& file, std::size_t i) {
        if (file.size() < (i + 1) * AreaRecord) return Bytes{};
        return Bytes(file.begin() + static_cast<long>(i * AreaRecord), file.begin() + static_cast<long>((i + 1) * AreaRecord));
    };
    auto empty = [](const Bytes& r) { return std::all_of(r.begin(), r.end(), [](auto b) { return b == 0; }); };
    std::size_t added = 0, changed = 0, replacing = 0, unchanged = 0, kept = 0, erased = 0;
    std::vector<std::string> replacedLines, erasedLines;
    const std::size_t count = std::max(areas.size(), old.size()) / AreaRecord;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes was = record(old, i), now = record(areas, i);
        const std::string number = "  Area " + std::to_string(i + 1) + ": ";
        if (placement.winners.contains(i)) {
            if (was.empty() || empty(was)) {
                ++added;
            } else if (was == now) {
                ++unchanged;
            } else if (TextAt(was, 243, 21) == TextAt(now, 243, 21)) {
                // The same area with new levels or texts stays a count.
                ++changed;
            } else {
                // Named: another area takes the record.
                ++replacing;
                replacedLines.push_back(number + Described(was) + " replaced by " + Described(now));
            }
        } else if (!was.empty() && !empty(was)) {
            if (was == now) {
                ++kept;
            } else {
                ++erased;
                erasedLines.push_back(number + Described(was) + " erased by \"clear\"");
            }
        }
    }
    const std::string indent(15, ' ');
    report.push_back(indent + Counted(placement.winners.size(), "area", "areas") +
                     " written: " + std::to_string(added) + " new, " + std::to_string(changed) + " changed, " +
                     std::to_string(replacing) + " replacing a different record, " + std::to_string(unchanged) +
                     " unchanged");
    std::string others = indent + Counted(kept, "other area", "other areas") + " kept";
    if (clear) others += ", " + Counted(erased, "area", "areas") + " erased by \"clear\"";
    report.push_back(others);
    if (!placement.leftOut.empty()) {
        report.push_back(indent + Counted(placement.leftOut.size(), "area", "areas") +
                         " left out: a later area has the same board number");
    }
    report.insert(report.end(), replacedLines.begin(), replacedLines.end());
    report.insert(report.end(), placement.leftOut.begin(), placement.leftOut.end());
    report.insert(report.end(), erasedLines.begin(), erasedLines.end());
    const auto warnings = UndefinedGroupWarnings(setup);
    report.insert(report.end(), warnings.begin(), warnings.end());
    // A record kept as it was keeps its group number (offset 277), which
    // may name another group (name at offset 0 of record number - 1) in the
    // new MGROUPS.PB than in the old one.
    const Bytes oldGroups = before.pb.contains("MGROUPS.PB") ? before.pb.at("MGROUPS.PB") : Bytes{};
    auto groupName = [](const Bytes& file, std::uint8_t number) -> std::string {
        if (number == 0 || file.size() / GroupRecord < number) return "no group";
        return "\"" + TextAt(file, (number - 1u) * GroupRecord, 80) + "\"";
    };
    // One warning per group number, naming the first three records and
    // counting the rest (all four, when there are four).
    std::map<int, std::vector<std::string>> keptIn;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes was = record(old, i);
        if (placement.winners.contains(i) || was.empty() || empty(was) || was != record(areas, i)) continue;
        if (groupName(oldGroups, was[277]) == groupName(groups, was[277])) continue;
        keptIn[was[277]].push_back(std::to_string(i + 1) + " \"" + TextAt(was, 2, 31) + "\"");
    }
    for (const auto& [number, kept] : keptIn) {
        const std::size_t shown = kept.size() > 4 ? 3 : kept.size();
        std::string list;
        for (std::size_t k = 0; k < shown; ++k) list += (k == 0 ? "" : k + 1 == kept.size() ? " and " : ", ") + kept[k];
        if (shown < kept.size()) list += " and " + std::to_string(kept.size() - shown) + " more";
        report.push_back("  Warning: MSGAREAS.PB area" + std::string(kept.size() == 1 ? " " : "s ") + list +
                         ", which no GEcho area writes, " + (kept.size() == 1 ? "keeps its" : "keep their") +
                         " group number " + std::to_string(number) + ": that was " +
                         groupName(oldGroups, static_cast<std::uint8_t>(number)) + " and is now " +
                         groupName(groups, static_cast<std::uint8_t>(number)));
    }
    return report;
}

struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::function<void(StandardSetup&)> alter = [](StandardSetup&) {};
    std::function<void(const Scratch&)> afterWrite = [](const Scratch&) {};
    // PB pointed somewhere else than pb/ (relative to the scratch root).
    std::optional<std::string> pbElsewhere;
    int exitCode = 0;
    // The same real run once before the dry run: nothing is left to change.
    bool realRunFirst = false;
};

void WithOlderFiles(StandardSetup& s) {
    s.msgAreas = OlderAreaFile();
    s.msgGroups = OlderGroupFile();
}

std::vector<Case> Cases() {
    return {
        {.name = "missing SETUP.GE",
         .arguments = {"clear"},
         .alter = WithOlderFiles,
         .afterWrite = [](const Scratch& s) { fs::remove(s.Ge() / "SETUP.GE"); },
         .exitCode = 255},
        {.name = "error line in TARNO.CTL",
         .arguments = {"clear"},
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.control = "A x 00010 - 00010 - 00010 - Text\r\n; comment\r\n";
             },
         .exitCode = 255},
        {.name = "address missing from AKA.PRO",
         .arguments = {},
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.aka = {{2, 280, 1, 0}, {2, 280, 1, 1}};
             },
         .exitCode = 255},
        {.name = "short CONFIG.PRO",
         .arguments = {"clear"},
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.config = ConfigFile(1999);
             },
         .exitCode = 255},
        {.name = "checked stop: board number 0",
         .arguments = {},
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.areas.areas[0].board = 0;
             },
         .exitCode = 215},
        {.name = "no MSGAREAS.PB without clear",
         .arguments = {},
         .alter = [](StandardSetup& s) { s.msgAreas.reset(); },
         .exitCode = 255},
        {.name = "PB names a missing directory", .arguments = {}, .pbElsewhere = "nowhere", .exitCode = 255},
        {.name = "PB names a missing directory, clear",
         .arguments = {"clear"},
         .pbElsewhere = "nowhere",
         .exitCode = 3},
        {.name = "PB names a file",
         .arguments = {"clear"},
         .afterWrite =
             [](const Scratch& s) {
                 s.Write(s.Root() / "plain-file", Bytes{1, 2, 3});
             },
         .pbElsewhere = "plain-file",
         .exitCode = 3},
        {.name = "success on empty files", .arguments = {}},
        {.name = "success on older files", .arguments = {}, .alter = WithOlderFiles},
        {.name = "success on older files, clear", .arguments = {"clear"}, .alter = WithOlderFiles},
        {.name = "success, clear without MSGAREAS.PB",
         .arguments = {"clear"},
         .alter = [](StandardSetup& s) { s.msgAreas.reset(); }},
        {.name = "two areas on one board",
         .arguments = {},
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.areas.areas[1].board = 5;
                 s.areas.areas[1].baseKind = 1;
                 s.areas.areas.push_back(
                     {.tag = "NAT.SECOND", .comment = "Also board 5", .board = 5, .group = 'A', .baseKind = 1});
             }},
        {.name = "a local area under a GEcho area",
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 std::fill_n(s.msgAreas->begin() + 200 * AreaRecord, AreaRecord, 0);
                 PutText(*s.msgAreas, 200 * AreaRecord + 2, "Local chat");
                 PutText(*s.msgAreas, 200 * AreaRecord + 243, "LOCAL.CHAT");
             }},
        {.name = "an all-zero old record under an area is new",
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 std::fill_n(s.msgAreas->begin() + 4 * AreaRecord, AreaRecord, 0);
             }},
        {.name = "an area without a path in the file's last record",
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.areas.areas.push_back(
                     {.tag = "LAST.RECORD", .comment = "Board 251", .board = 251, .group = 'B', .baseKind = 1});
             }},
        // "clear" erases records past the end of the new file too.
        {.name = "clear on a MSGAREAS.PB longer than the new one",
         .arguments = {"clear"},
         .alter =
             [](StandardSetup& s) {
                 WithOlderFiles(s);
                 s.msgAreas->resize(300 * AreaRecord);
                 Put16(*s.msgAreas, 280 * AreaRecord, 281);
                 PutText(*s.msgAreas, 280 * AreaRecord + 2, "Past the new end");
                 PutText(*s.msgAreas, 280 * AreaRecord + 243, "FAR.AREA");
             }},
        {.name = "right after a real run", .arguments = {}, .alter = WithOlderFiles, .realRunFirst = true},
        {.name = "right after a real run, clear",
         .arguments = {"clear"},
         .alter = WithOlderFiles,
         .realRunFirst = true},
    };
}

TEST(DryRun, ChangesNothingAndEndsLikeTheRealRun) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        c.alter(setup);
        setup.WriteTo(scratch);
        c.afterWrite(scratch);
        auto environment = scratch.Environment();
        if (c.pbElsewhere) environment["PB"] = (scratch.Root() / *c.pbElsewhere).string();
        if (c.realRunFirst) {
            ASSERT_EQ(RunInProcess(scratch.Work(), c.arguments, environment).exitCode, 0);
        }

        const Tree before = Take(scratch);
        // Creating or removing a file, even for a moment, changes the
        // directory's modification time.
        const auto pbTime = fs::last_write_time(scratch.Pb());
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.insert(dryArguments.begin(), "--dry-run");
        const RunResult dry = RunInProcess(scratch.Work(), dryArguments, environment);
        EXPECT_TRUE(Take(scratch) == before) << "the dry run changed a file";
        EXPECT_EQ(fs::last_write_time(scratch.Pb()), pbTime) << "the dry run created a file for a moment";
        EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(scratch.Root()), fs::directory_iterator()).size(),
                  fs::exists(scratch.Root() / "plain-file") ? 4u : 3u)
            << "the dry run left something behind";

        const RunResult real = RunInProcess(scratch.Work(), c.arguments, environment);
        EXPECT_EQ(real.exitCode, c.exitCode) << real.output;
        EXPECT_EQ(dry.exitCode, real.exitCode);

        const SplitOutput split = Split(dry.Lines());
        EXPECT_EQ(split.others, real.Lines()) << "the dry run prints the real run's lines";
        if (c.exitCode != 0) {
            EXPECT_TRUE(split.report.empty());
            EXPECT_EQ(dry.output, real.output);
            EXPECT_TRUE(Take(scratch) == before) << "the failed real run changed a file";
            continue;
        }
        const bool clear = !c.arguments.empty() && c.arguments.front() == "clear";
        EXPECT_EQ(split.report, ExpectedReport(before, Take(scratch), setup, clear));
    }
}

// The standard set-up's group C has areas but no line in TARNO.CTL.
const std::string OpenGroupC =
    "  Warning: group C has no line in TARNO.CTL: its 1 area gets level 0 and no flags, open to every caller";

// The older files give every kind of change once.
TEST(DryRun, ReportNamesEveryKindOfChange) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    WithOlderFiles(setup);
    // Record 4 holds a local area, which the GEcho area of board 5 takes the
    // place of.
    std::fill_n(setup.msgAreas->begin() + 4 * AreaRecord + 243, 21, 0);
    PutText(*setup.msgAreas, 4 * AreaRecord + 243, "LOCAL.CHAT");
    setup.WriteTo(scratch);
    const std::vector<std::string> expected{
        "Dry run: no file was changed. A real run would write:",
        "  MGROUPS.PB : 2 groups, changed from the 1 record there now",
        "  MSGAREAS.PB: 251 records, changed from the 220 records there now",
        "               3 areas written: 1 new, 0 changed, 1 replacing a different record, 1 unchanged",
        "               1 other area kept",
        "  Area 5: LOCAL.CHAT \"An older nameral chat\" replaced by NAT.GENERAL \"National general chat\"",
        OpenGroupC,
    };
    EXPECT_EQ(Split(RunInProcess(scratch.Work(), {"--dry-run"}, scratch.Environment()).Lines()).report, expected);
    const std::vector<std::string> cleared{
        "Dry run: no file was changed. A real run would write:",
        "  MGROUPS.PB : 2 groups, changed from the 1 record there now",
        "  MSGAREAS.PB: 251 records, changed from the 220 records there now",
        "               3 areas written: 1 new, 0 changed, 1 replacing a different record, 1 unchanged",
        "               0 other areas kept, 1 area erased by \"clear\"",
        "  Area 5: LOCAL.CHAT \"An older nameral chat\" replaced by NAT.GENERAL \"National general chat\"",
        "  Area 10: (no tag) \"Area of another tool\" erased by \"clear\"",
        OpenGroupC,
    };
    EXPECT_EQ(Split(RunInProcess(scratch.Work(), {"clear", "--dry-run"}, scratch.Environment()).Lines()).report,
              cleared);
}

// After a real run, a change to a group line: the areas of the group keep
// their records and are counted as changed (no other area takes them), and
// the MGROUPS.PB line says whether that file changes too (it holds each
// group's read level and flags, not its text or its other levels).
TEST(DryRun, AreasThatKeepTheirRecordWithNewLevelsOrTexts) {
    struct Case {
        const char* name;
        std::string lineA;  // the new line of group A, whose one area is board 5
        std::string groups;
    };
    const std::string changedGroups = "  MGROUPS.PB : 2 groups, changed from the 2 records there now";
    const std::string sameGroups = "  MGROUPS.PB : 2 groups, the same as now";
    const std::vector<Case> cases{
        {"the read level", "A O 00005 - 00010 X- 00100 - Echo areas", changedGroups},
        {"the read flags", "A O 00010 Q- 00010 X- 00100 - Echo areas", changedGroups},
        {"the write flags", "A O 00010 - 00010 XY- 00100 - Echo areas", sameGroups},
        {"the sysop level", "A O 00010 - 00010 X- 00200 - Echo areas", sameGroups},
        {"the group text", "A O 00010 - 00010 X- 00100 - National echoes", sameGroups},
        {"the mode", "A U 00010 - 00010 X- 00100 - Echo areas", sameGroups},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        setup.WriteTo(scratch);
        ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
        setup.control = "A O 00010 - 00010 X- 00100 - Echo areas\r\nB R 00005 AB- 00010 1- 65535 Z6- -\r\n";
        scratch.Write(scratch.Work() / "TARNO.CTL", setup.control);
        const auto unchanged = Split(RunInProcess(scratch.Work(), {"--check"}, scratch.Environment()).Lines()).report;
        ASSERT_GE(unchanged.size(), 4u);
        EXPECT_EQ(unchanged[1], sameGroups);
        EXPECT_EQ(unchanged[3],
                  "               3 areas written: 0 new, 0 changed, 0 replacing a different record, 3 unchanged");

        scratch.Write(scratch.Work() / "TARNO.CTL", c.lineA + "\r\nB R 00005 AB- 00010 1- 65535 Z6- -\r\n");
        const RunResult check = RunInProcess(scratch.Work(), {"--check"}, scratch.Environment());
        EXPECT_EQ(check.exitCode, 1);
        const std::vector<std::string> expected{
            "Dry run: no file was changed. A real run would write:",
            c.groups,
            "  MSGAREAS.PB: 251 records, changed from the 251 records there now",
            "               3 areas written: 0 new, 1 changed, 0 replacing a different record, 2 unchanged",
            "               0 other areas kept",
            OpenGroupC,
        };
        EXPECT_EQ(Split(check.Lines()).report, expected);
    }
}

TEST(DryRun, AreasWithTheSameBoardNumberAreCountedOnce) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.areas.areas[1].board = 5;
    setup.areas.areas[1].baseKind = 1;
    setup.WriteTo(scratch);
    const auto report = Split(RunInProcess(scratch.Work(), {"--dry-run"}, scratch.Environment()).Lines()).report;
    ASSERT_EQ(report.size(), 8u);
    EXPECT_EQ(report[3],
              "               2 areas written: 2 new, 0 changed, 0 replacing a different record, 0 unchanged");
    EXPECT_EQ(report[5], "               1 area left out: a later area has the same board number");
    // Group A is written before group B: B's area takes board 5.
    EXPECT_EQ(report[6], "  Left out: NAT.GENERAL, board 5, LOCAL.SYSOP takes the board");
    EXPECT_EQ(report[7], OpenGroupC);
}

// A read of an old file that fails ends the dry run and --check as it ends
// the real run: the same lines, the same exit code, nothing changed.
TEST(DryRun, OldFileThatCannotBeReadEndsItLikeTheRealRun) {
    struct Case {
        const char* name;
        std::string procedure;  // the phase that reads the file
        bool lastRead;          // its last read there, else its first
    };
    const std::vector<Case> cases{
        {"MGROUPS.PB", "WriteGroups", false},
        {"MSGAREAS.PB (after CONFIG.PRO)", "WriteAreas", true},
    };
    for (const Case& c : cases) {
        std::vector<RunResult> results;
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
            SCOPED_TRACE(std::string(c.name) + (arguments.empty() ? "" : ", " + arguments.front()));
            HostSeamsReset reset;
            StandardSetup setup = StandardSetup::Make();
            WithOlderFiles(setup);
            Scratch clean;
            setup.WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), arguments, clean.Environment()); });
            std::vector<long> reads;
            for (const long at : OperationNumbers(trace, host::FileOperation::Read)) {
                if (trace[static_cast<std::size_t>(at - 1)].procedure == c.procedure) reads.push_back(at);
            }
            ASSERT_FALSE(reads.empty());
            Scratch scratch;
            setup.WriteTo(scratch);
            const Tree before = Take(scratch);
            host::InjectFault({.failAt = c.lastRead ? reads.back() : reads.front(), .hostError = EIO});
            results.push_back(RunInProcess(scratch.Work(), arguments, scratch.Environment()));
            host::InjectFault({});
            EXPECT_NE(results.back().exitCode, 0) << results.back().output;
            EXPECT_TRUE(Take(scratch) == before);
        }
        for (const RunResult& dry : {results[1], results[2]}) {
            EXPECT_EQ(dry.exitCode, results[0].exitCode) << c.name << "\n" << dry.output;
            EXPECT_EQ(dry.output, results[0].output) << c.name;
        }
    }
}

// With "clear" a real run does not read the old MSGAREAS.PB (where file
// times are fine enough to tell a save), so a dry run's read of it, for its
// report, that fails ends nothing: the report says the file could not be
// read, and does not count its records as if it were empty.
TEST(DryRun, OldFileThatOpensButCannotBeReadIsSaidSo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--dry-run", "clear"}, {"--check", "clear"}}) {
        SCOPED_TRACE(arguments.front());
        HostSeamsReset reset;
        StandardSetup setup = StandardSetup::Make();
        WithOlderFiles(setup);
        long firstRead = 0;
        {
            Scratch clean;
            setup.WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), arguments, clean.Environment()); });
            firstRead = OperationNumbers(trace, host::FileOperation::Read).front();
            ASSERT_EQ(trace[static_cast<std::size_t>(firstRead - 1)].procedure, "Run") << "the read for the report";
        }
        Scratch scratch;
        setup.WriteTo(scratch);
        const Tree before = Take(scratch);
        host::InjectFault({.failAt = firstRead, .hostError = EIO});
        const RunResult dry = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        host::InjectFault({});
        EXPECT_EQ(dry.exitCode, arguments.front() == "--check" ? 1 : 0) << dry.output;
        EXPECT_EQ(dry.errors, "");
        EXPECT_TRUE(Take(scratch) == before);
        const std::vector<std::string> expected{
            "Dry run: no file was changed. A real run would write:",
            "  MGROUPS.PB : 2 groups, changed from the 1 record there now",
            "  MSGAREAS.PB: 251 records, the present file could not be read to compare",
            "               3 areas written",
            OpenGroupC,
        };
        EXPECT_EQ(Split(dry.Lines()).report, expected);
        const RunResult real = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
        EXPECT_EQ(real.exitCode, 0) << real.output;
        EXPECT_EQ(Split(dry.Lines()).others, real.Lines());
    }
}

// A folder that takes no new file: the real run names the temporary file
// it could not make, the dry run (which makes none) the folder.
TEST(DryRun, FolderThatTakesNoNewFileIsNamedAsAFolder) {
    HostSeamsReset reset;
    const StandardSetup setup = StandardSetup::WithEarlierFiles();
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        const std::vector<std::string> arguments =
            dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{};
        long firstCheck = 0;
        {
            Scratch clean;
            setup.WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), arguments, clean.Environment()); });
            for (std::size_t i = 0; i < trace.size() && firstCheck == 0; ++i) {
                const TracedOperation& op = trace[i];
                if (op.kind == host::FileOperation::Create && op.path.find("MGROUPS.PB.tarno-") != std::string::npos) {
                    firstCheck = static_cast<long>(i) + 1;
                }
            }
            ASSERT_NE(firstCheck, 0);
        }
        Scratch scratch;
        setup.WriteTo(scratch);
        host::InjectFault({.failAt = firstCheck, .hostError = EACCES});
        const RunResult run = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        host::InjectFault({});
        EXPECT_EQ(run.exitCode, 255) << run.output;
        EXPECT_EQ(run.LastLine(), "Unable to open MGROUPS.PB");
        const std::string folder = host::HostDirectory(host::DosDirectory(scratch.Pb().string()));
        EXPECT_NE(run.errors.find("tarno: " + folder + (dryRun ? ": " : "MGROUPS.PB.tarno-")), std::string::npos)
            << run.errors;
        if (dryRun) {
            EXPECT_EQ(run.errors.find(".tmp"), std::string::npos) << run.errors;
        }
    }
}

// A directory that doesn't let files be created is found without creating
// one. Root may create files anywhere, so this needs an ordinary user.
TEST(DryRun, UnwritableProBoardDirectoryFailsAsInTheRealRun) {
    // Root may create files in a read-only directory: the runs are made as
    // an unprivileged user.
    struct Case {
        const char* name;
        fs::perms directory;
    };
    const fs::perms all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    const fs::perms search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const std::vector<Case> cases{
        {"read-only", all & ~write},
        // A new file needs search permission on its directory too.
        {"written but not searched", all & ~search},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        setup.msgAreas.reset();
        setup.WriteTo(scratch);
        OpenScratchToOthers(scratch);
        fs::permissions(scratch.Pb(), c.directory);
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"clear"}}) {
            SCOPED_TRACE(std::string(c.name) + (arguments.empty() ? "" : ", clear"));
            const Tree before = Take(scratch);
            std::vector<std::string> dryArguments = arguments;
            dryArguments.push_back("--dry-run");
            const auto dry = RunInProcessUnprivileged(scratch.Work(), scratch.Environment(), dryArguments);
            const auto real = RunInProcessUnprivileged(scratch.Work(), scratch.Environment(), arguments);
            if (!dry || !real) GTEST_SKIP() << "no unprivileged user can reach " << scratch.Root();
            EXPECT_NE(real->exitCode, 0) << real->output;
            EXPECT_EQ(dry->exitCode, real->exitCode);
            EXPECT_EQ(dry->output, real->output);
            EXPECT_TRUE(Take(scratch) == before);
        }
        fs::permissions(scratch.Pb(), all);
    }
}

// A temporary file is named after the file it stands in for: where that
// name is longer than its folder allows (here the file a symbolic link leads
// to has a long name), the dry run fails as the real run fails, and at the
// limit itself both succeed.
TEST(DryRun, TemporaryNameOverTheLengthLimitFailsAsInTheRealRun) {
#ifdef _WIN32
    GTEST_SKIP() << "names the file through a symbolic link, and asks the POSIX name limit";
#else
    StandardSetup setup = StandardSetup::Make();
    WithOlderFiles(setup);
    const auto linkTo = [&](const Scratch& s, const std::string& name) {
        setup.WriteTo(s);
        fs::create_directories(s.Root() / "shared");
        fs::rename(s.Pb() / "MSGAREAS.PB", s.Root() / "shared" / name);
        fs::create_symlink("../shared/" + name, s.Pb() / "MSGAREAS.PB");
    };
    // What a temporary name adds to the name of its file, as a real run names it.
    Scratch probe;
    linkTo(probe, "AREAS.DAT");
    const auto trace =
        TraceOperations([&] { EXPECT_EQ(RunInProcess(probe.Work(), {}, probe.Environment()).exitCode, 0); });
    std::size_t added = 0;
    for (const long at : OperationNumbers(trace, host::FileOperation::Create)) {
        const std::string name = host::NameOf(trace[static_cast<std::size_t>(at - 1)].path);
        if (name.starts_with("AREAS.DAT.")) added = std::max(added, name.size() - 9);
    }
    ASSERT_GT(added, 0u);
    const long nameMax = ::pathconf(probe.Root().c_str(), _PC_NAME_MAX);
    if (nameMax <= 0 || static_cast<std::size_t>(nameMax) <= added) GTEST_SKIP() << "no name limit to reach here";

    for (const std::size_t over : {0, 1}) {
        SCOPED_TRACE(over == 0 ? "at the limit" : "one over it");
        Scratch scratch;
        linkTo(scratch, std::string(static_cast<std::size_t>(nameMax) + over - added, 'A'));
        const Tree before = Take(scratch);
        const auto shared = scratch.Snapshot(scratch.Root() / "shared");
        const RunResult dry = RunInProcess(scratch.Work(), {"--dry-run"}, scratch.Environment());
        EXPECT_TRUE(Take(scratch) == before && scratch.Snapshot(scratch.Root() / "shared") == shared);
        const RunResult real = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(real.exitCode != 0, over == 1) << real.output;
        EXPECT_EQ(dry.exitCode, real.exitCode) << dry.output;
        EXPECT_EQ(Split(dry.Lines()).others, real.Lines());
        if (over == 1) {
            EXPECT_TRUE(Take(scratch) == before && scratch.Snapshot(scratch.Root() / "shared") == shared);
        }
    }
#endif
}

// With --backup the report names the backups a real run keeps: both of the
// pair once it replaces either file, none when it replaces neither.
TEST(DryRun, NamesTheBackupsARealRunWouldKeep) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&)> after;  // after a first real run
        std::vector<std::string> backups;
    };
    const std::vector<std::string> both{"  MGROUPS.BAK would hold the MGROUPS.PB there now",
                                        "  MSGAREAS.BAK would hold the MSGAREAS.PB there now"};
    const std::vector<Case> cases{
        {"both files change", [](const Scratch& s) { s.Write(s.Pb() / "MGROUPS.PB", OlderGroupFile()); }, both},
        {"only MSGAREAS.PB changes", [](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.PB", OlderAreaFile()); }, both},
        {"nothing changes", [](const Scratch&) {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
        c.after(scratch);
        std::vector<std::string> backups;
        for (const std::string& line :
             RunInProcess(scratch.Work(), {"--dry-run", "--backup"}, scratch.Environment()).Lines()) {
            if (line.find(".BAK would hold") != std::string::npos) backups.push_back(line);
        }
        EXPECT_EQ(backups, c.backups);
    }
}

// Where file times are too coarse to tell a save (FAT), a real run reads the
// old MSGAREAS.PB whole even with "clear", to compare its bytes before it
// replaces the file: a read that fails there ends the dry run and the check
// as it ends the real run.
TEST(DryRun, ReadFailureWhereTimesAreCoarseEndsAsInTheRealRun) {
    const auto setUp = [](const Scratch& scratch) {
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const fs::path areas = scratch.Pb() / "MSGAREAS.PB";
        fs::last_write_time(areas, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(areas)));
    };
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"clear"}, {"--dry-run", "clear"}, {"--check", "clear"}}) {
        SCOPED_TRACE(arguments.front());
        HostSeamsReset reset;
        long firstRead = 0;
        {
            Scratch clean;
            setUp(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), arguments, clean.Environment()); });
            firstRead = FileOperationNumbers(trace, host::FileOperation::Read).front();
            ASSERT_EQ(trace[static_cast<std::size_t>(firstRead - 1)].procedure, "Run") << "the read of \"clear\"";
        }
        Scratch scratch;
        setUp(scratch);
        host::InjectFault({.failAt = firstRead, .hostError = EIO});
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        host::InjectFault({});
        EXPECT_EQ(result.exitCode, 162) << result.output;
        EXPECT_EQ(result.LastLine(), "Runtime error 162 at Run.");
    }
}

TEST(DryRun, RealBinaryLeavesTheFilesAsTheyWere) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    WithOlderFiles(setup);
    setup.WriteTo(scratch);
    const Tree before = Take(scratch);
    const RunResult dry = RunBinary(scratch.Work(), {"--dry-run", "clear"}, scratch.Environment());
    EXPECT_EQ(dry.exitCode, 0) << dry.output;
    EXPECT_NE(dry.output.find("Dry run: no file was changed."), std::string::npos);
    EXPECT_TRUE(Take(scratch) == before);
}

}  // namespace
}  // namespace tarno::fixture
