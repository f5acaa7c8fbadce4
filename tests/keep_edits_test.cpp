// --keep-edits on the practice board: what the sysop set by hand in an area
// record (in ProBoard's set-up) is kept across runs, field by field, against
// the base MSGAREAS.TNB (the records tarno wrote last time). Where the sysop
// did not touch a field, what GEcho and TARNO.CTL give now is written; where
// both changed it, the sysop's value is kept and a warning says so. A record
// new at its position, and every record with "clear", is written whole. A
// base that can't be tarno's stops the run before anything changes; a run
// without the option never opens it.
//
// Expectations come from a run without the option on a copy of the board
// (tarno's own records, checked field by field elsewhere), with the sysop's
// fields put back at their literal offsets: 2 name (31), 87..116 unused,
// 117 read level, 123 write level, 243 tag (21), 281..299 unused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/files.hpp"
#include "host/text.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/show_fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t R = 300;  // record size

// The practice board: the example's GEcho set-up and TARNO.CTL, and an empty
// MSGAREAS.PB.
StandardSetup PracticeBoard() {
    StandardSetup setup = StandardSetup::Example();
    std::ifstream control(TARNO_EXAMPLE_CONTROL, std::ios::binary);
    setup.control.assign(std::istreambuf_iterator<char>(control), std::istreambuf_iterator<char>());
    return setup;
}

// GEcho's files and TARNO.CTL of `setup`, the ProBoard files left as they are.
void WriteInputs(const Scratch& scratch, const StandardSetup& setup) {
    scratch.Write(scratch.Ge() / "SETUP.GE", setup.setup.Build());
    scratch.Write(scratch.Ge() / "AREAFILE.GE", setup.areas.BuildAreaFile());
    scratch.Write(scratch.Ge() / "AREAFILE.GEX", setup.areas.BuildIndex());
    scratch.Write(scratch.Work() / "TARNO.CTL", setup.control);
}

void ChangeControl(StandardSetup& setup, const std::string& from, const std::string& to) {
    const auto at = setup.control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    setup.control.replace(at, from.size(), to);
}

Area& AreaTagged(StandardSetup& setup, std::string_view tag) {
    return *std::find_if(setup.areas.areas.begin(), setup.areas.areas.end(),
                         [&](const Area& area) { return area.tag == tag; });
}

// Bytes the sysop sets in area `area`'s record (from 1) at `offset`.
struct FieldEdit {
    std::size_t area;
    std::size_t offset;
    Bytes bytes;
};

FieldEdit Word(std::size_t area, std::size_t offset, std::uint16_t value) {
    Bytes bytes(2);
    Put16(bytes, 0, value);
    return {area, offset, bytes};
}

FieldEdit Text(std::size_t area, std::size_t offset, std::size_t size, std::string_view text) {
    Bytes bytes(size, 0);
    PutText(bytes, 0, text);
    return {area, offset, bytes};
}

void Apply(Bytes& file, const std::vector<FieldEdit>& edits) {
    for (const FieldEdit& edit : edits) {
        std::copy(edit.bytes.begin(), edit.bytes.end(),
                  file.begin() + static_cast<long>((edit.area - 1) * R + edit.offset));
    }
}

// The board in a scratch folder, run after run.
struct Board {
    Scratch scratch;
    StandardSetup setup = PracticeBoard();

    Board() { setup.WriteTo(scratch); }
    RunResult Run(const std::vector<std::string>& arguments) const {
        return RunInProcess(scratch.Work(), arguments, scratch.Environment());
    }
    fs::path Pb(const std::string& name) const { return scratch.Pb() / name; }
    Bytes Read(const std::string& name) const { return scratch.Read(Pb(name)); }
    void EditAreas(const std::vector<FieldEdit>& edits) const {
        Bytes areas = Read("MSGAREAS.PB");
        Apply(areas, edits);
        scratch.Write(Pb("MSGAREAS.PB"), areas);
    }
    void Change(const std::function<void(StandardSetup&)>& change) {
        if (!change) return;
        change(setup);
        WriteInputs(scratch, setup);
    }
};

// What a run without --keep-edits writes on a copy of the board as it is now:
// its MSGAREAS.PB, and its standard output.
struct Reference {
    Bytes areas;
    std::vector<std::string> steps;
    int exitCode = 0;
};

Reference RunWithoutTheOption(const Board& board, const std::vector<std::string>& arguments = {}) {
    Scratch twin;
    for (const auto& [from, to] : {std::pair{board.scratch.Pb(), twin.Pb()}, std::pair{board.scratch.Ge(), twin.Ge()},
                                   std::pair{board.scratch.Work(), twin.Work()}}) {
        for (const auto& [name, bytes] : board.scratch.Snapshot(from)) {
            if (name != "MSGAREAS.TNB" && name != "MSGAREAS.TBB") twin.Write(to / name, bytes);
        }
    }
    const RunResult result = RunInProcess(twin.Work(), arguments, twin.Environment());
    if (std::find(arguments.begin(), arguments.end(), "--check") == arguments.end()) {
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    return {twin.Read(twin.Pb() / "MSGAREAS.PB"), result.Steps(), result.exitCode};
}

// The base a run writes: tarno's records at the boards of the areas carried
// (taken from `areas`, where tarno wrote them), every other record empty, as
// many records as `areas`.
Bytes BaseOf(const Bytes& areas, const StandardSetup& setup) {
    Bytes base(areas.size() / R * R, 0);
    for (const Area& area : setup.areas.areas) {
        if ((area.options & 4) != 0) continue;
        const std::size_t at = (area.board - 1u) * R;
        std::copy_n(areas.begin() + static_cast<long>(at), R, base.begin() + static_cast<long>(at));
    }
    return base;
}

Bytes RecordOf(const Bytes& file, std::size_t area) {
    return Bytes(file.begin() + static_cast<long>((area - 1) * R), file.begin() + static_cast<long>(area * R));
}

TEST(KeepEdits, FirstRunWritesAsWithoutTheOptionAndStartsTheBase) {
    Board board;
    ASSERT_EQ(board.Run({}).exitCode, 0);
    // Edits made before any run with the option: no base tells them from
    // tarno's own, so this run writes its records as always.
    board.EditAreas({Word(2, 123, 50), Text(30, 2, 31, "Sysop's corner"), Word(30, 0, 30)});
    const Reference reference = RunWithoutTheOption(board);

    const RunResult first = board.Run({"--keep-edits"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.Steps(), reference.steps);
    EXPECT_EQ(first.errors, "");
    const Bytes areas = board.Read("MSGAREAS.PB");
    EXPECT_TRUE(areas == reference.areas);
    EXPECT_EQ(Get16(areas, 1 * R + 123), 10) << "tarno's write level";
    EXPECT_TRUE(board.Read("MSGAREAS.TNB") == BaseOf(areas, board.setup));
    EXPECT_EQ(RecordOf(board.Read("MSGAREAS.TNB"), 30), Bytes(R, 0)) << "the sysop's own area is not in the base";

    // Nothing to change now: a check says so, and a run leaves both alone.
    EXPECT_EQ(board.Run({"--check", "--keep-edits"}).exitCode, 0);
    const FileStamp base = Stamp(board.Pb("MSGAREAS.TNB"));
    EXPECT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
    EXPECT_EQ(Stamp(board.Pb("MSGAREAS.TNB")), base);
}

// Each case: a first run with the option, the sysop's edits, a change in
// GEcho or TARNO.CTL, then the run under test and one more (which must
// change nothing and tell nothing).
TEST(KeepEdits, MergesEachFieldOfAnAreaThatStaysWhereItWas) {
    struct Case {
        const char* name;
        std::vector<FieldEdit> edits;
        std::function<void(StandardSetup&)> change;
        std::vector<FieldEdit> kept;  // of the edits, those the result holds
        std::vector<std::string> warnings;
    };
    const std::vector<FieldEdit> writeLevel{Word(2, 123, 50)};
    const std::vector<Case> cases{
        {"a level tarno fills", writeLevel, nullptr, writeLevel, {}},
        {"bytes tarno never fills",
         {{3, 90, {5, 7}}, {3, 281, {1}}, {20, 241, {9, 9}}, {20, 279, {4}}},
         nullptr,
         {{3, 90, {5, 7}}, {3, 281, {1}}, {20, 241, {9, 9}}, {20, 279, {4}}},
         {}},
        {"a name", {Text(21, 2, 31, "Chat with Anna")}, nullptr, {Text(21, 2, 31, "Chat with Anna")}, {}},
        {"a change in TARNO.CTL to a field the sysop left",
         writeLevel,
         [](StandardSetup& s) { ChangeControl(s, "A O 00010 - 00010 -", "A O 00005 - 00010 -"); },
         writeLevel,
         {}},
        {"a change in GEcho to a field the sysop left",
         {Word(21, 117, 7)},
         [](StandardSetup& s) { AreaTagged(s, "LOCAL.CHAT").comment = "Chat of the board"; },
         {Word(21, 117, 7)},
         {}},
        {"a conflict",
         writeLevel,
         [](StandardSetup& s) { ChangeControl(s, "A O 00010 - 00010 -", "A O 00010 - 00020 -"); },
         writeLevel,
         {"tarno: warning: area 2 DUTCH.GENERAL: write level changed by the sysop (50) and by GEcho or TARNO.CTL "
          "(20, was 10): the sysop's 50 is kept"}},
        {"a conflict of texts",
         {Text(21, 2, 31, "Chat with Anna")},
         [](StandardSetup& s) { AreaTagged(s, "LOCAL.CHAT").comment = "Chat of the board"; },
         {Text(21, 2, 31, "Chat with Anna")},
         {"tarno: warning: area 21 LOCAL.CHAT: name changed by the sysop (Chat with Anna) and by GEcho or "
          "TARNO.CTL (Chat of the board, was Local chat): the sysop's Chat with Anna is kept"}},
        {"the sysop's value is the new one",
         {Word(2, 123, 20)},
         [](StandardSetup& s) { ChangeControl(s, "A O 00010 - 00010 -", "A O 00010 - 00020 -"); },
         {},
         {}},
        // What follows a text's NUL is no part of it: the name is the one
        // tarno wrote, and GEcho's new one is written.
        {"bytes after the NUL of a name",
         {{2, 2 + 19, {'x', 'y'}}},
         [](StandardSetup& s) { AreaTagged(s, "DUTCH.GENERAL").comment = "Dutch chat"; },
         {},
         {}},
        // Not the area of the base at its position: written whole.
        {"an area moved to another board",
         writeLevel,
         [](StandardSetup& s) { AreaTagged(s, "DUTCH.GENERAL").board = 4; },
         {},
         {}},
        {"another area at the position",
         writeLevel,
         [](StandardSetup& s) {
             AreaTagged(s, "DUTCH.GENERAL").board = 3;
             AreaTagged(s, "DUTCH.TECH").board = 2;
         },
         {},
         {}},
        {"a record the sysop emptied", {{2, 0, Bytes(R, 0)}}, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        ASSERT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
        board.EditAreas(c.edits);
        board.Change(c.change);
        const Reference reference = RunWithoutTheOption(board);

        const RunResult result = board.Run({"--keep-edits"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.Steps(), reference.steps);
        EXPECT_EQ(SplitLines(result.errors), c.warnings);
        Bytes expected = reference.areas;
        Apply(expected, c.kept);
        const Bytes areas = board.Read("MSGAREAS.PB");
        EXPECT_TRUE(areas == expected);
        for (std::size_t area = 1; area <= expected.size() / R; ++area) {
            EXPECT_EQ(RecordOf(areas, area), RecordOf(expected, area)) << "area " << area;
        }
        EXPECT_TRUE(board.Read("MSGAREAS.TNB") == BaseOf(reference.areas, board.setup)) << "the base is tarno's";

        // Kept across runs, and a conflict told once: from now on the
        // sysop's value is an edit like any other.
        const RunResult again = board.Run({"--keep-edits"});
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.errors, "");
        EXPECT_TRUE(board.Read("MSGAREAS.PB") == expected);
        EXPECT_EQ(board.Run({"--check", "--keep-edits"}).exitCode, 0);
    }
}

// "clear" starts afresh: every record is written new, the base too, even a
// base that does not fit.
TEST(KeepEdits, ClearWritesEveryRecordNew) {
    for (const bool damagedBase : {false, true}) {
        SCOPED_TRACE(damagedBase ? "a damaged base" : "a base that fits");
        Board board;
        ASSERT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
        board.EditAreas({Word(2, 123, 50), {3, 90, {5}}});
        if (damagedBase) board.scratch.Write(board.Pb("MSGAREAS.TNB"), Bytes(R + 1, 0));
        const Reference reference = RunWithoutTheOption(board, {"clear"});
        const RunResult result = board.Run({"--keep-edits", "clear"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.Steps(), reference.steps);
        EXPECT_TRUE(board.Read("MSGAREAS.PB") == reference.areas);
        EXPECT_TRUE(board.Read("MSGAREAS.TNB") == BaseOf(reference.areas, board.setup));
    }
}

// A base that can't be the one tarno wrote stops the run at MSGAREAS.PB's
// step, with nothing changed, a dry run too; once it is deleted, the next
// run is a first run.
TEST(KeepEdits, BaseThatDoesNotFitStopsTheRunBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string why;
    };
    const std::vector<Case> cases{
        {"a partial record", [](Bytes& base) { base.push_back(0); },
         "its 66301 bytes are not a whole number of 300-byte records"},
        {"a record short", [](Bytes& base) { base.resize(base.size() - 1); },
         "its 66299 bytes are not a whole number of 300-byte records"},
        {"an area at another position", [](Bytes& base) { Put16(base, 4 * R, 9); },
         "record 5 holds area number 9, and tarno writes each area in the record of its own number"},
        {"a record moved", [](Bytes& base) { std::copy_n(base.begin(), R, base.begin() + 100 * R); },
         "record 101 holds area number 1, and tarno writes each area in the record of its own number"},
        {"a negative area number", [](Bytes& base) { Put16(base, 1 * R, 0xFFFE); },
         "record 2 holds area number -2, and tarno writes each area in the record of its own number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        ASSERT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
        Bytes base = board.Read("MSGAREAS.TNB");
        ASSERT_EQ(base.size(), 221 * R);
        c.damage(base);
        board.scratch.Write(board.Pb("MSGAREAS.TNB"), base);
        board.EditAreas({Word(2, 123, 50)});
        board.Change([](StandardSetup& s) { ChangeControl(s, "A O 00010", "A O 00015"); });
        const auto before = board.scratch.Snapshot(board.scratch.Pb());

        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--keep-edits"}, {"--keep-edits", "--backup"}, {"--dry-run", "--keep-edits"}}) {
            SCOPED_TRACE(arguments.front());
            const RunResult result = board.Run(arguments);
            EXPECT_EQ(result.exitCode, 255);
            const auto steps = result.Steps();
            ASSERT_GE(steps.size(), 2u);
            EXPECT_EQ(steps[steps.size() - 2], "Creating new MSGAREAS.PB");
            EXPECT_EQ(steps.back(), "MSGAREAS.TNB is damaged; delete it to start afresh");
            EXPECT_EQ(result.Facts(),
                      std::vector<std::string>{"tarno: " + board.Pb("MSGAREAS.TNB").string() + ": " + c.why +
                                               ". Once it is deleted, the next run writes the areas as a run without "
                                               "--keep-edits does (undoing what was set by hand in them) and starts "
                                               "a new MSGAREAS.TNB"});
            EXPECT_TRUE(board.scratch.Snapshot(board.scratch.Pb()) == before) << "nothing changed";
        }
        fs::remove(board.Pb("MSGAREAS.TNB"));
        const Reference reference = RunWithoutTheOption(board);
        EXPECT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
        EXPECT_TRUE(board.Read("MSGAREAS.PB") == reference.areas);
        EXPECT_TRUE(board.Read("MSGAREAS.TNB") == BaseOf(reference.areas, board.setup));
    }
}

// A base that can't be opened is told as any ProBoard file that can't be.
TEST(KeepEdits, BaseThatCantBeOpenedStopsTheRun) {
    Board board;
    ASSERT_EQ(board.Run({}).exitCode, 0);
    fs::create_directory(board.Pb("MSGAREAS.TNB"));
    const auto before = board.scratch.Snapshot(board.scratch.Pb());
    const RunResult result = board.Run({"--keep-edits"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.LastLine(), "Unable to open MSGAREAS.TNB");
    EXPECT_EQ(result.Facts().size(), 1u) << result.errors;
    EXPECT_TRUE(board.scratch.Snapshot(board.scratch.Pb()) == before);
}

// Without the option a run is what it always was, byte for byte and line by
// line, and it never opens the base or its backup, which stay as they are.
TEST(KeepEdits, RunsWithoutTheOptionNeverOpenTheBase) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--backup"}, {"clear"}, {"--dry-run"}, {"--check", "--backup"}}) {
        SCOPED_TRACE(arguments.empty() ? "a plain run" : arguments.front());
        Board board;
        ASSERT_EQ(board.Run({"--keep-edits", "--backup"}).exitCode, 0);
        board.EditAreas({Word(2, 123, 50)});
        board.Change([](StandardSetup& s) { ChangeControl(s, "A O 00010", "A O 00015"); });
        ASSERT_EQ(board.Run({"--keep-edits", "--backup"}).exitCode, 0);
        board.EditAreas({Word(3, 123, 60)});
        const Bytes base = board.Read("MSGAREAS.TNB");
        const Bytes baseBackup = board.Read("MSGAREAS.TBB");
        const Reference reference = RunWithoutTheOption(board, arguments);

        RunResult result;
        const auto trace = TraceOperations([&] { result = board.Run(arguments); });
        EXPECT_EQ(result.exitCode, reference.exitCode);
        EXPECT_EQ(result.Steps(), reference.steps);
        for (const TracedOperation& operation : trace) {
            const std::string name = fs::path(operation.path).filename().string();
            EXPECT_FALSE(host::StartsWithIgnoringAsciiCase(name, "MSGAREAS.T")) << operation.path;
        }
        EXPECT_TRUE(board.Read("MSGAREAS.PB") == reference.areas);
        EXPECT_TRUE(board.Read("MSGAREAS.TNB") == base);
        EXPECT_TRUE(board.Read("MSGAREAS.TBB") == baseBackup);
    }
}

// The dry run names each area with a kept edit and each field kept, counts
// the edits and the conflicts, lists each conflict as a warning and tells
// how the base would change; --check counts the base as a file a run writes.
TEST(KeepEdits, DryRunListsAndCountsKeptEditsAndConflicts) {
    Board board;
    ASSERT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
    EXPECT_EQ(board.Run({"--dry-run", "--keep-edits"}).output.find("Area 2:"), std::string::npos);
    board.EditAreas({Word(2, 123, 50), {2, 90, {5}}, Text(21, 2, 31, "Chat with Anna"), Word(21, 117, 7)});
    board.Change([](StandardSetup& s) {
        ChangeControl(s, "A O 00010 - 00010 -", "A O 00010 - 00020 -");
        ChangeControl(s, "L L 00005 - 00010 - 00100", "L L 00005 - 00010 - 00200");
    });
    const auto before = board.scratch.Snapshot(board.scratch.Pb());

    for (const char* option : {"--dry-run", "--check"}) {
        SCOPED_TRACE(option);
        const RunResult dry = board.Run({option, "--keep-edits", "--backup"});
        EXPECT_EQ(dry.exitCode, std::string_view(option) == "--check" ? 1 : 0);
        const auto lines = dry.Lines();
        const auto report =
            std::find(lines.begin(), lines.end(), "Dry run: no file was changed. A real run would write:");
        ASSERT_NE(report, lines.end()) << dry.output;
        const std::vector<std::string> expected{
            "Dry run: no file was changed. A real run would write:",
            "  MGROUPS.PB : 4 groups, the same as now",
            "  MSGAREAS.PB: 221 records, changed from the 221 records there now",
            "               8 areas written: 0 new, 4 changed, 0 replacing a different record, 4 unchanged",
            "               0 other areas kept",
            "               the sysop's edits: 3 kept, 1 conflict (the sysop's value kept)",
            "  Area 2: DUTCH.GENERAL keeps the sysop's bytes 87..116 00 00 00 05 (tarno's 00)",
            "  Area 21: LOCAL.CHAT keeps the sysop's name Chat with Anna (tarno's Local chat), read level 7 "
            "(tarno's 5)",
            "  MSGAREAS.TNB: 221 records, changed from the 221 records there now",
            "  MGROUPS.BAK would hold the MGROUPS.PB there now",
            "  MSGAREAS.BAK would hold the MSGAREAS.PB there now",
            "  MSGAREAS.TBB would hold the MSGAREAS.TNB there now",
            "  Warning: area 2 DUTCH.GENERAL: write level changed by the sysop (50) and by GEcho or TARNO.CTL (20, "
            "was 10): the sysop's 50 is kept",
            "Done",
        };
        EXPECT_EQ(std::vector<std::string>(report, lines.end()), expected);
        EXPECT_EQ(dry.errors, "");
        EXPECT_TRUE(board.scratch.Snapshot(board.scratch.Pb()) == before);
    }

    // A check after a run without the option: MSGAREAS.PB would stay, the
    // base would not (tarno's records are new).
    Board plain;
    ASSERT_EQ(plain.Run({}).exitCode, 0);
    EXPECT_EQ(plain.Run({"--check"}).exitCode, 0);
    const RunResult check = plain.Run({"--check", "--keep-edits"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.output.find("  MSGAREAS.PB: 221 records, the same as now\n") != std::string::npos);
    EXPECT_TRUE(check.output.find("  MSGAREAS.TNB: 221 records, a new file\n") != std::string::npos) << check.output;
}

// --backup keeps the base as MSGAREAS.TBB, beside MGROUPS.BAK and
// MSGAREAS.BAK, all three of the same moment.
TEST(KeepEdits, BackupKeepsTheBaseAsItWas) {
    Board board;
    ASSERT_EQ(board.Run({"--keep-edits", "--backup"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(board.Pb("MSGAREAS.TBB"))) << "no base before the first run";
    board.Change([](StandardSetup& s) { ChangeControl(s, "A O 00010", "A O 00015"); });
    const auto before = board.scratch.Snapshot(board.scratch.Pb());
    ASSERT_EQ(board.Run({"--keep-edits", "--backup"}).exitCode, 0);
    EXPECT_TRUE(board.Read("MSGAREAS.TBB") == before.at("MSGAREAS.TNB"));
    EXPECT_TRUE(board.Read("MSGAREAS.BAK") == before.at("MSGAREAS.PB"));
    EXPECT_TRUE(board.Read("MGROUPS.BAK") == before.at("MGROUPS.PB"));
    EXPECT_FALSE(board.Read("MSGAREAS.TNB") == before.at("MSGAREAS.TNB"));
}

// tarno-show reads the base as an area file, and compared with MSGAREAS.PB it
// shows what the sysop changed, field by field.
TEST(KeepEdits, ShowDiffOfTheBaseShowsTheSysopsEdits) {
    Board board;
    ASSERT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
    board.EditAreas({Word(2, 123, 50), {3, 90, {5}}, Text(21, 2, 31, "Chat with Anna")});
    ASSERT_EQ(board.Run({"--keep-edits"}).exitCode, 0);
    const ShowResult diff =
        ShowInProcess({"--diff", board.Pb("MSGAREAS.TNB").string(), board.Pb("MSGAREAS.PB").string()});
    EXPECT_EQ(diff.exitCode, 1) << diff.output;
    const std::vector<std::string> expected{
        "Area 2: write 10 - \xE2\x86\x92 50 -",
        "Area 3: other bytes differ (1 byte, the first at offset 90)",
        "Area 21: name Local chat \xE2\x86\x92 Chat with Anna",
    };
    EXPECT_EQ(diff.Lines(), expected);
    const ShowResult shown = ShowInProcess({board.Pb("MSGAREAS.TNB").string()});
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("DUTCH.GENERAL"), std::string::npos);
}

// The real program: a conflict on standard error, the same standard output.
TEST(KeepEdits, RealBinaryKeepsAnEditAndTellsAConflict) {
    Board board;
    ASSERT_EQ(RunBinary(board.scratch.Work(), {"--keep-edits"}, board.scratch.Environment()).exitCode, 0);
    board.EditAreas({Word(2, 123, 50)});
    board.Change([](StandardSetup& s) { ChangeControl(s, "A O 00010 - 00010 -", "A O 00010 - 00020 -"); });
    const Reference reference = RunWithoutTheOption(board);
    const RunResult result = RunBinary(board.scratch.Work(), {"--keep-edits"}, board.scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.LastLine(), "Done");
    EXPECT_EQ(result.errors,
              "tarno: warning: area 2 DUTCH.GENERAL: write level changed by the sysop (50) and by GEcho or "
              "TARNO.CTL (20, was 10): the sysop's 50 is kept\n");
    Bytes expected = reference.areas;
    Apply(expected, {Word(2, 123, 50)});
    EXPECT_TRUE(board.Read("MSGAREAS.PB") == expected);
}

}  // namespace
}  // namespace tarno::fixture
