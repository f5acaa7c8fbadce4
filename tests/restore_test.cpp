// --restore: the backups put back in place of the files they keep, all
// together, as a run puts its own files in place. Afterwards each backup
// holds the file it replaced, so a second restore goes forward again. It
// needs PB alone: no GEcho folder, TARNO.CTL, AKA.PRO or CONFIG.PRO.
// Refused before anything changes: a backup missing, one that is not a
// whole number of records, backups that can't be of one moment (an area in a
// group MGROUPS.BAK does not have). (Killed at every step of putting the
// files in place: crash_consistency_test.cpp; another program's save to a
// backup or a file meanwhile: other_programs_test.cpp.)
//
// The board: three groups now and two in MGROUPS.BAK; MSGAREAS.BAK holds
// an area changed since (1), one another area took (2), one that is gone
// now (12), the sysop's own corner as it is (9), and none where an area is
// now (5).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "host/files.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/show_fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

Bytes Area(std::uint16_t number, std::string tag, std::string name, std::uint8_t group, std::uint16_t level = 10) {
    return AreaRecord({.number = number,
                       .name = std::move(name),
                       .tag = std::move(tag),
                       .group = group,
                       .levels = {level, level, 100}});
}

Bytes Areas(std::size_t count, std::initializer_list<Bytes> records) {
    Bytes file = EmptyRecords(count, 300);
    for (const Bytes& record : records) PutRecord(file, Get16(record, 0) - 1u, record);
    return file;
}

const Bytes SysopsCorner = Area(9, "", "Sysop's corner", 0, 200);

// The ProBoard folder alone: the files, their backups and, where asked for,
// the base of --keep-edits and its backup.
struct Board {
    std::optional<Bytes> groups = Concat({GroupRecord("National echoes", 10, 0),
                                          GroupRecord("International echoes", 20, FlagX), GroupRecord("Local", 5, 0)});
    std::optional<Bytes> groupsBackup =
        Concat({GroupRecord("National echoes", 10, 0), GroupRecord("International echoes", 20, 0)});
    std::optional<Bytes> areas =
        Areas(200, {Area(1, "NAT.GENERAL", "National general", 1), Area(2, "DUTCH.TECH", "Dutch tech", 2),
                    Area(5, "LOCAL.CHAT", "Local chat", 3), SysopsCorner});
    std::optional<Bytes> areasBackup =
        Areas(30, {Area(1, "NAT.GENERAL", "National general", 1, 20), Area(2, "OLD.TECH", "Old tech", 2), SysopsCorner,
                   Area(12, "GONE.AREA", "Gone area", 1)});
    std::optional<Bytes> base, baseBackup;

    // The base of the areas now, and of those of the backup, beside them.
    Board& WithBase() {
        base = Areas(200, {Area(1, "NAT.GENERAL", "National general", 1), Area(2, "DUTCH.TECH", "Dutch tech", 2),
                           Area(5, "LOCAL.CHAT", "Local chat", 3)});
        baseBackup = Areas(30, {Area(1, "NAT.GENERAL", "National general", 1, 20), Area(2, "OLD.TECH", "Old tech", 2),
                                Area(12, "GONE.AREA", "Gone area", 1)});
        return *this;
    }

    void WriteTo(const Scratch& scratch) const {
        fs::create_directories(scratch.Pb());
        const auto write = [&](const char* name, const std::optional<Bytes>& bytes) {
            if (bytes) scratch.Write(scratch.Pb() / name, *bytes);
        };
        write("MGROUPS.PB", groups);
        write("MGROUPS.BAK", groupsBackup);
        write("MSGAREAS.PB", areas);
        write("MSGAREAS.BAK", areasBackup);
        write("MSGAREAS.TNB", base);
        write("MSGAREAS.TBB", baseBackup);
    }

    // The board once restored: each file and its backup change places. A
    // file of the pair that is not there is made from its backup; a base
    // that is not there stays so.
    std::map<std::string, Bytes> Restored() const {
        std::map<std::string, Bytes> files;
        const auto swap = [&](const char* file, const std::optional<Bytes>& now, const char* backup,
                              const std::optional<Bytes>& kept, bool made) {
            if (now) files[file] = *now;
            if (kept) files[backup] = *kept;
            if (!kept || (!now && !made)) return;
            files[file] = *kept;
            if (now) files[backup] = *now;
        };
        swap("MGROUPS.PB", groups, "MGROUPS.BAK", groupsBackup, true);
        swap("MSGAREAS.PB", areas, "MSGAREAS.BAK", areasBackup, true);
        swap("MSGAREAS.TNB", base, "MSGAREAS.TBB", baseBackup, false);
        return files;
    }
};

// PB and nothing else.
std::map<std::string, std::string> OnlyPb(const Scratch& scratch) { return {{"PB", scratch.Pb().string()}}; }

// One run on `board`, in a scratch folder of its own: what it said, and the
// ProBoard folder before and after it.
struct BoardRun {
    RunResult result;
    std::map<std::string, Bytes> before, after;
    std::string pb;  // the folder, as PB named it
};
BoardRun RunOn(const Board& board, const std::vector<std::string>& arguments) {
    Scratch scratch;
    board.WriteTo(scratch);
    BoardRun run{.result = {}, .before = scratch.Snapshot(scratch.Pb()), .after = {}, .pb = scratch.Pb().string()};
    run.result = RunInProcess(scratch.Work(), arguments, OnlyPb(scratch));
    run.after = scratch.Snapshot(scratch.Pb());
    return run;
}

const std::vector<std::string> PairRestored{"Restoring MGROUPS.PB from MGROUPS.BAK",
                                            "Restoring MSGAREAS.PB from MSGAREAS.BAK"};

TEST(Restore, PutsTheBackupsBackAndASecondRestoreGoesForward) {
    const std::string baseWarning =
        "tarno: warning: MSGAREAS.TNB stays as it is, as there is no MSGAREAS.TBB to put back: the next run with "
        "--keep-edits would take each field the restore changes for one the sysop set by hand, and keep it; delete "
        "MSGAREAS.TNB to start afresh\n";
    struct Case {
        const char* name;
        Board board;
        std::vector<std::string> steps;
        std::string errors;
        // The second restore refuses with this line instead.
        std::string secondRefused = "";
    };
    std::vector<std::string> withBase = PairRestored;
    withBase.emplace_back("Restoring MSGAREAS.TNB from MSGAREAS.TBB");
    const Board both = Board().WithBase();
    Board baseAlone = both;
    baseAlone.baseBackup.reset();
    Board baseBackupAlone = both;
    baseBackupAlone.base.reset();
    Board groupsNew;  // no MGROUPS.PB yet: the restore makes it
    groupsNew.groups.reset();
    const std::vector<Case> cases{
        {"the pair", Board(), PairRestored, ""},
        {"the base with its backup", both, withBase, ""},
        {"a base without its backup", baseAlone, PairRestored, baseWarning},
        {"a backup of the base without a base", baseBackupAlone, PairRestored, ""},
        // MGROUPS.PB is made from its backup, which stays: the backups are
        // no longer of one moment, and the restore can't go forward again.
        {"no MGROUPS.PB", groupsNew, PairRestored, "",
         "MSGAREAS.BAK does not go with MGROUPS.BAK; nothing was changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        c.board.WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        std::vector<std::string> done = c.steps;
        done.emplace_back("Done");

        const RunResult first = RunInProcess(scratch.Work(), {"--restore"}, OnlyPb(scratch));
        EXPECT_EQ(first.exitCode, 0) << first.output;
        EXPECT_EQ(first.Steps(), done);
        EXPECT_EQ(first.errors, c.errors);
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == c.board.Restored()) << "each file and its backup swapped";

        // The real program, the second time: forward again.
        const RunResult second = RunBinary(scratch.Work(), {"--restore"}, OnlyPb(scratch));
        if (!c.secondRefused.empty()) {
            EXPECT_EQ(second.exitCode, 255) << second.output;
            EXPECT_EQ(second.LastLine(), c.secondRefused);
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == c.board.Restored());
            continue;
        }
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(second.Steps(), done);
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before) << "back where it began";
    }
}

// A board whose files already hold what their backups hold: nothing to put
// back, and nothing is written.
TEST(Restore, BackupsThatHoldTheFilesChangeNothing) {
    Scratch scratch;
    Board board;
    board.groupsBackup = board.groups;
    board.areasBackup = board.areas;
    board.WriteTo(scratch);
    const FileStamp groups = Stamp(scratch.Pb() / "MGROUPS.PB"), backup = Stamp(scratch.Pb() / "MGROUPS.BAK");
    const RunResult check = RunInProcess(scratch.Work(), {"--check", "--restore"}, OnlyPb(scratch));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const RunResult result = RunInProcess(scratch.Work(), {"--restore"}, OnlyPb(scratch));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.LastLine(), "Done");
    EXPECT_TRUE(Stamp(scratch.Pb() / "MGROUPS.PB") == groups && Stamp(scratch.Pb() / "MGROUPS.BAK") == backup);
    EXPECT_EQ(NamesIn(scratch.Pb()),
              (std::set<std::string>{"MGROUPS.BAK", "MGROUPS.PB", "MSGAREAS.BAK", "MSGAREAS.PB"}));
}

// The dry run tells what the restore would put back, in the words of a
// conversion's dry run; --check answers by its exit code. Neither changes a
// file.
TEST(Restore, DryRunAndCheckTellWhatWouldBePutBack) {
    const std::vector<std::string> report{
        "Dry run: no file was changed. A real run would write:",
        "  MGROUPS.PB : 2 groups, changed from the 3 records there now",
        "  MSGAREAS.PB: 30 records, changed from the 200 records there now",
        "               4 areas put back: 1 new, 1 changed, 1 replacing a different record, 1 unchanged",
        "               1 area erased by --restore",
        "  Area 2: DUTCH.TECH \"Dutch tech\" replaced by OLD.TECH \"Old tech\"",
        "  Area 5: LOCAL.CHAT \"Local chat\" erased by --restore",
    };
    const std::vector<std::string> backups{
        "  MGROUPS.BAK would hold the MGROUPS.PB there now",
        "  MSGAREAS.BAK would hold the MSGAREAS.PB there now",
    };
    struct Case {
        const char* name;
        Board board;
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> lines;  // after the steps
    };
    const auto concat = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    Board areasOnly;  // the groups as they are now
    areasOnly.groupsBackup = areasOnly.groups;
    const std::vector<Case> cases{
        {"a dry run", Board(), {"--dry-run", "--restore"}, 0, concat({report, backups})},
        {"a check", Board(), {"--restore", "--check"}, 1, concat({report, backups})},
        {"the base too",
         Board().WithBase(),
         {"--dry-run", "--restore"},
         0,
         concat({report,
                 {"  MSGAREAS.TNB: 30 records, changed from the 200 records there now"},
                 backups,
                 {"  MSGAREAS.TBB would hold the MSGAREAS.TNB there now"}})},
        {"the groups as they are",
         areasOnly,
         {"--check", "--restore"},
         1,
         concat({{report[0], "  MGROUPS.PB : 3 groups, the same as now"},
                 std::vector<std::string>(report.begin() + 2, report.end()),
                 backups})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardRun run = RunOn(c.board, c.arguments);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.output;
        std::vector<std::string> expected = PairRestored;
        if (c.board.base) expected.emplace_back("Restoring MSGAREAS.TNB from MSGAREAS.TBB");
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.emplace_back("Done");
        EXPECT_EQ(run.result.Steps(), expected);
        EXPECT_EQ(run.result.errors, "");
        EXPECT_TRUE(run.after == run.before) << "a dry run changes no file";
    }
}

// Each cause a restore is refused for: the message line, exit code 255, the
// cause on standard error, and every file as it was. A dry run is refused
// as the real run is.
TEST(Restore, RefusedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<void(Board&)> change;
        std::string line;   // after the steps said before it
        std::string cause;  // standard error, the folder written as <pb>
        std::vector<std::string> arguments = {"--restore"};
    };
    const auto inGroup3 = [](std::optional<Bytes>& areas) { PutRecord(*areas, 6, Area(7, "NEW.AREA", "New", 3)); };
    const std::vector<Case> cases{
        {"no MGROUPS.BAK", [](Board& b) { b.groupsBackup.reset(); },
         "No MGROUPS.BAK to restore from; nothing was changed", "MGROUPS.BAK not found in <pb> (from PB)"},
        {"no MSGAREAS.BAK", [](Board& b) { b.areasBackup.reset(); },
         "No MSGAREAS.BAK to restore from; nothing was changed", "MSGAREAS.BAK not found in <pb> (from PB)"},
        {"no MSGAREAS.BAK, in a dry run",
         [](Board& b) { b.areasBackup.reset(); },
         "No MSGAREAS.BAK to restore from; nothing was changed",
         "MSGAREAS.BAK not found in <pb> (from PB)",
         {"--dry-run", "--restore"}},
        {"MGROUPS.BAK of a record and a half", [](Board& b) { b.groupsBackup->resize(150); },
         "MGROUPS.BAK is not a whole group file; nothing was changed",
         "<pb>/MGROUPS.BAK: its 150 bytes are not a whole number of 100-byte records"},
        {"MSGAREAS.BAK a byte longer", [](Board& b) { b.areasBackup->push_back(0); },
         "MSGAREAS.BAK is not a whole area file; nothing was changed",
         "<pb>/MSGAREAS.BAK: its 9001 bytes are not a whole number of 300-byte records"},
        {"MSGAREAS.TBB a byte shorter",
         [](Board& b) {
             b.WithBase();
             b.baseBackup->pop_back();
         },
         "MSGAREAS.TBB is not a whole area file; nothing was changed",
         "<pb>/MSGAREAS.TBB: its 8999 bytes are not a whole number of 300-byte records"},
        {"an area of MSGAREAS.BAK in a group MGROUPS.BAK lacks", [&](Board& b) { inGroup3(b.areasBackup); },
         "MSGAREAS.BAK does not go with MGROUPS.BAK; nothing was changed",
         "area 7 NEW.AREA of MSGAREAS.BAK is in group 3, and MGROUPS.BAK holds 2 groups: the two were not kept at "
         "one moment"},
        {"the same, in a check",
         [&](Board& b) { inGroup3(b.areasBackup); },
         "MSGAREAS.BAK does not go with MGROUPS.BAK; nothing was changed",
         "area 7 NEW.AREA of MSGAREAS.BAK is in group 3, and MGROUPS.BAK holds 2 groups: the two were not kept at "
         "one moment",
         {"--check", "--restore"}},
        // The board has that area so now, but in a group MGROUPS.PB has.
        {"the area in that group now, with the groups now",
         [&](Board& b) {
             inGroup3(b.areasBackup);
             inGroup3(b.areas);
         },
         "MSGAREAS.BAK does not go with MGROUPS.BAK; nothing was changed",
         "area 7 NEW.AREA of MSGAREAS.BAK is in group 3, and MGROUPS.BAK holds 2 groups: the two were not kept at "
         "one moment"},
        {"an area of MSGAREAS.TBB in a group MGROUPS.BAK lacks",
         [&](Board& b) {
             b.WithBase();
             inGroup3(b.baseBackup);
         },
         "MSGAREAS.TBB does not go with MGROUPS.BAK; nothing was changed",
         "area 7 NEW.AREA of MSGAREAS.TBB is in group 3, and MGROUPS.BAK holds 2 groups: the two were not kept at "
         "one moment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        c.change(board);
        const BoardRun run = RunOn(board, c.arguments);
        EXPECT_EQ(run.result.exitCode, 255) << run.result.output;
        EXPECT_EQ(run.result.LastLine(), c.line);
        std::string cause = c.cause;
        if (cause.starts_with("<pb>/")) cause.replace(0, 5, (fs::path(run.pb) / "").string());
        if (const auto at = cause.find("<pb>"); at != std::string::npos) cause.replace(at, 4, run.pb);
        EXPECT_EQ(run.result.errors, "tarno: " + cause + "\n");
        EXPECT_TRUE(run.after == run.before) << "nothing changed, nothing left";
    }
}

// Areas in no group (0), or in a group that the board lacks now as well
// (a sysop's own area left in a group TARNO.CTL no longer defines): no sign
// of backups of two moments.
TEST(Restore, AreasThatTheBoardHasSoNowAreNoSignOfAnotherMoment) {
    Board board;
    const Bytes leftInGroup5 = Area(8, "OWN.AREA", "Own area", 5);
    PutRecord(*board.areas, 7, leftInGroup5);
    PutRecord(*board.areasBackup, 7, leftInGroup5);
    PutRecord(*board.areasBackup, 13, Area(14, "NO.GROUP", "No group", 0));
    const BoardRun run = RunOn(board, {"--restore"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output << run.result.errors;
    EXPECT_TRUE(run.after == board.Restored());
}

// The options of a run, with a restore: --log logs it, --strict stops it at
// a warning, --max-changes caps it; --backup and --keep-edits change
// nothing (a restore keeps its backups, and puts the base back where it
// can).
TEST(Restore, WithTheOptionsOfARun) {
    {
        SCOPED_TRACE("--log");
        Scratch scratch;
        Board().WithBase().WriteTo(scratch);
        const std::string log = (scratch.Root() / "TARNO.LOG").string();
        EXPECT_EQ(RunInProcess(scratch.Work(), {"--check", "--restore", "--log", log}, OnlyPb(scratch)).exitCode, 1);
        EXPECT_EQ(RunInProcess(scratch.Work(), {"--restore", "--log", log}, OnlyPb(scratch)).exitCode, 0);
        const Bytes written = scratch.Read(log);
        std::vector<std::string> lines;
        for (std::string line : SplitLines(std::string(written.begin(), written.end()))) {
            if (line.ends_with('\r')) line.pop_back();  // the host's line end (CR LF on Windows)
            ASSERT_GT(line.size(), 23u) << line;
            lines.push_back(line.substr(0, 2) + line.substr(23));  // without the date, the time and TARN
        }
        const std::string changes =
            "4 areas put back, 3 records changed, 1 erased, 2 groups put back, MSGAREAS.TNB put back, 3 backups made";
        EXPECT_EQ(lines, (std::vector<std::string>{"+ Done (exit 1, --check --restore): a real run: " + changes,
                                                   "+ Done (exit 0, --restore): " + changes}));
    }
    struct Case {
        const char* name;
        Board board;
        std::vector<std::string> arguments;
        int exitCode;
        std::string line;
        std::vector<std::string> errors;
    };
    Board baseAlone = Board().WithBase();
    baseAlone.baseBackup.reset();
    const std::vector<Case> cases{
        {"--strict, without a warning", Board(), {"--restore", "--strict"}, 0, "Done", {}},
        {"--strict, with one",
         baseAlone,
         {"--strict", "--restore"},
         253,
         "Stopped by --strict after 1 warning; nothing was changed",
         {"tarno: warning: MSGAREAS.TNB stays as it is, as there is no MSGAREAS.TBB to put back: the next run with "
          "--keep-edits would take each field the restore changes for one the sysop set by hand, and keep it; delete "
          "MSGAREAS.TNB to start afresh"}},
        {"--max-changes at the count", Board(), {"--restore", "--max-changes", "4"}, 0, "Done", {}},
        {"--max-changes under it",
         Board(),
         {"--restore", "--max-changes=3"},
         252,
         "More than 3 records of MSGAREAS.PB would change; nothing was changed",
         {"tarno: 4 records of MSGAREAS.PB would change, more than --max-changes 3 lets a run change: 1 new, 1 "
          "changed, "
          "1 replaced by another area, 1 erased by --restore",
          "tarno: area 1: NAT.GENERAL \"National general\", changed",
          "tarno: area 2: DUTCH.TECH \"Dutch tech\" replaced by OLD.TECH \"Old tech\"",
          "tarno: area 5: LOCAL.CHAT \"Local chat\" erased by --restore",
          "tarno: area 12: GONE.AREA \"Gone area\", new"}},
        {"--backup and --keep-edits", Board(), {"--backup", "--restore", "--keep-edits"}, 0, "Done", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardRun run = RunOn(c.board, c.arguments);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.output;
        EXPECT_EQ(run.result.LastLine(), c.line);
        EXPECT_EQ(SplitLines(run.result.errors), c.errors);
        EXPECT_TRUE(run.after == (c.exitCode == 0 ? c.board.Restored() : run.before));
    }
}

}  // namespace
}  // namespace tarno::fixture
