// The real program killed outright at each step of putting MGROUPS.PB and
// MSGAREAS.PB (and with --keep-edits MSGAREAS.TNB, the base) in place, and
// the states a power cut may leave on the disk.
//
// After a kill at any file operation:
//   - each file is whole: its old bytes or its new ones;
//   - the files are mixed only between their renames, and only one way: the
//     new ones are those put in place first (MGROUPS.PB, then MSGAREAS.PB,
//     then MSGAREAS.TNB), never a later one new with an earlier one old;
//   - with --backup, a file with its new bytes has its old bytes as its
//     backup, and a file that still has its old bytes has its backup of
//     before the run, or itself as its backup;
//   - the next run completes the files, prints "Done" and leaves no
//     temporary file behind; with --backup its backups are the files it
//     replaced.
// A restore (--restore) is swept the same way: its files are the backups'
// bytes, and its backups the files it replaced. The next restore finishes
// the killed one's journal and then swaps files and backups once more, so
// it leaves the set-up from before (where the killed restore's journal went
// forward) or the restored one (where it went back), never a mix.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#endif
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;
using host::FileOperation;

struct Mode {
    const char* name;
    std::vector<std::string> arguments;
    bool linkedAreas = false;     // MSGAREAS.PB is a symbolic link into another folder
    const char* fileSystem = "";  // the seamed binary's simulated file system
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

const Mode Modes[] = {
    {"Plain", {}},
    {"Clear", {"clear"}},
    {"Backup", {"--backup"}},
    {"Linked", {}, true},
    {"LinkedBackup", {"--backup"}, true},
    {"BackupWithoutLinks", {"--backup"}, false, "no-links"},
    {"WithoutExchange", {}, false, "no-exchange"},
    {"BackupWithoutExchange", {"--backup"}, false, "no-exchange"},
    {"KeepEdits", {"--keep-edits"}},
    {"KeepEditsBackup", {"--keep-edits", "--backup"}},
    {"KeepEditsBackupWithoutLinks", {"--keep-edits", "--backup"}, false, "no-links"},
    {"KeepEditsWithoutExchange", {"--keep-edits"}, false, "no-exchange"},
    {"Restore", {"--restore"}},
    {"RestoreLinked", {"--restore"}, true},
    {"RestoreWithoutLinks", {"--restore"}, false, "no-links"},
    {"RestoreWithoutExchange", {"--restore"}, false, "no-exchange"},
    // (--keep-edits changes nothing in a restore: the base and its backup
    // are in the set-up, and go back with the pair.)
    {"RestoreWithBase", {"--restore", "--keep-edits"}},
    {"RestoreWithBaseWithoutLinks", {"--restore", "--keep-edits"}, false, "no-links"},
};

std::string ModeName(const testing::TestParamInfo<Mode>& info) { return info.param.name; }

// The seamed binary's simulated file systems, for a run in this process.
host::FileSystemTraits TraitsOf(std::string_view fileSystem) {
    host::FileSystemTraits traits;
    if (fileSystem.find("no-links") != std::string_view::npos) traits.linkError = EPERM;
    if (fileSystem.find("no-exchange") != std::string_view::npos) traits.exchangeError = EINVAL;
    return traits;
}

bool Has(const Mode& mode, std::string_view option) {
    for (const std::string& argument : mode.arguments) {
        if (argument == option) return true;
    }
    return false;
}
bool Restores(const Mode& mode) { return Has(mode, "--restore"); }
bool Backups(const Mode& mode) { return Has(mode, "--backup") || Restores(mode); }
// The base and its backup are in the set-up, and the run replaces the base.
bool KeepsEdits(const Mode& mode) { return Has(mode, "--keep-edits"); }

// A base of an earlier run with --keep-edits (220 records, as many as the
// earlier MSGAREAS.PB): the record of NAT.GENERAL at board 5 as tarno wrote
// it then, with levels that TARNO.CTL has changed since; MSGAREAS.PB holds
// other bytes there, which the merge takes as the sysop's.
Bytes EarlierBase() {
    Bytes base(220 * 300, 0);
    Put16(base, 4 * 300, 5);
    PutText(base, 4 * 300 + 2, "National general chat");
    Put16(base, 4 * 300 + 117, 5);
    PutText(base, 4 * 300 + 243, "NAT.GENERAL");
    return base;
}

StandardSetup EarlierFiles() {
    StandardSetup files = StandardSetup::WithEarlierFiles();
    files.msgAreas = AreasInGroups(220, 1, 3);  // beside 3 groups
    return files;
}

// The set-up: files of earlier runs, and backups older still.
struct BoardFiles {
    StandardSetup standard = EarlierFiles();
    Bytes groupsBackup = Pattern(2 * 100, 7), areasBackup = AreasInGroups(205, 8, 2);
    Bytes base = EarlierBase(), baseBackup = AreasInGroups(210, 9, 2);

    void WriteTo(const Scratch& scratch, const Mode& mode) const {
        standard.WriteTo(scratch);
        scratch.Write(scratch.Pb() / "MGROUPS.BAK", groupsBackup);
        scratch.Write(scratch.Pb() / "MSGAREAS.BAK", areasBackup);
        if (KeepsEdits(mode)) {
            scratch.Write(scratch.Pb() / "MSGAREAS.TNB", base);
            scratch.Write(scratch.Pb() / "MSGAREAS.TBB", baseBackup);
        }
        if (mode.linkedAreas) {
            fs::create_directories(scratch.Root() / "shared");
            fs::rename(scratch.Pb() / "MSGAREAS.PB", scratch.Root() / "shared" / "MSGAREAS.PB");
            fs::create_symlink("../shared/MSGAREAS.PB", scratch.Pb() / "MSGAREAS.PB");
        }
    }
};

// The 1-based number of the last rename that names `path`: the one that put
// the file in place.
long LastRenameOf(const std::vector<TracedOperation>& trace, const fs::path& path) {
    long number = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == FileOperation::Rename &&
            fs::weakly_canonical(trace[i].path) == fs::weakly_canonical(path)) {
            number = static_cast<long>(i) + 1;
        }
    }
    return number;
}

// The number of the last operation of the conversion's phases (or of the
// restore's): the files are put in place after it.
long LastPhaseOperation(const std::vector<TracedOperation>& trace) {
    long number = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].procedure == "WriteAreas" || trace[i].procedure == "RestoreBackups") {
            number = static_cast<long>(i) + 1;
        }
    }
    return number;
}

bool SymbolicLinksHere() {
    Scratch probe;
    std::error_code error;
    fs::create_symlink("nowhere", probe.Root() / "probe", error);
    return !error;
}

#ifndef _WIN32
// What a folder holds that matters here; the areas are read through the
// link where there is one.
struct State {
    std::optional<Bytes> groups, areas, groupsBackup, areasBackup, base, baseBackup;
    std::vector<std::pair<std::string, Bytes>> leftovers;  // temporary files

    bool Leftover(const Bytes& bytes) const {
        for (const auto& [name, held] : leftovers) {
            if (held == bytes) return true;
        }
        return false;
    }
};

std::optional<Bytes> ReadIfThere(const Scratch& scratch, const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return scratch.Read(file);
}

State Take(const Scratch& scratch) {
    State state;
    state.groups = ReadIfThere(scratch, scratch.Pb() / "MGROUPS.PB");
    state.areas = ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.PB");
    state.groupsBackup = ReadIfThere(scratch, scratch.Pb() / "MGROUPS.BAK");
    state.areasBackup = ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.BAK");
    state.base = ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.TNB");
    state.baseBackup = ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.TBB");
    for (const fs::path& folder : {scratch.Pb(), scratch.Root() / "shared"}) {
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tarno-") == std::string::npos) continue;
            state.leftovers.emplace_back(name, scratch.Read(entry.path()));
        }
    }
    return state;
}

// What the run after a kill leaves, `killed` the state the kill left: a
// conversion completes the undisturbed run's files whatever it finds. A
// restore first finishes the killed one's journal, forward where MGROUPS.PB
// (the first file put in place) is new already and back otherwise, and then
// swaps files and backups again: back to the set-up from before, or on to
// the restored one.
const State& NextRunLeaves(const Mode& mode, const State& killed, const State& before, const State& after) {
    if (Restores(mode) && killed.groups == after.groups) return before;
    return after;
}

// Whether the ProBoard files and their backups are those of `expected`.
void ExpectFilesOf(const State& state, const State& expected) {
    EXPECT_TRUE(state.groups == expected.groups && state.areas == expected.areas) << "the pair is not complete";
    EXPECT_TRUE(state.base == expected.base) << "the base is not complete";
    EXPECT_TRUE(state.groupsBackup == expected.groupsBackup) << "MGROUPS.BAK";
    EXPECT_TRUE(state.areasBackup == expected.areasBackup) << "MSGAREAS.BAK";
    EXPECT_TRUE(state.baseBackup == expected.baseBackup) << "MSGAREAS.TBB";
}

std::string LeftoverNames(const State& state) {
    std::string names;
    for (const auto& [name, bytes] : state.leftovers) names += " " + name;
    return names;
}

// The operations as the seamed binary traces them.
std::vector<TracedOperation> ReadTrace(const fs::path& file) {
    std::vector<TracedOperation> steps;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int kind = 0;
        TracedOperation step;
        fields >> kind >> step.procedure;
        step.kind = static_cast<FileOperation>(kind);
        std::getline(fields >> std::ws, step.path);
        steps.push_back(std::move(step));
    }
    return steps;
}

RunResult RunSeamed(const Scratch& scratch, const Mode& mode, std::map<std::string, std::string> seams) {
    ChildLaunch launch{.workDir = scratch.Work(), .arguments = mode.arguments, .environment = scratch.Environment()};
    launch.binary = SeamedBinary();
    if (*mode.fileSystem != '\0') seams["TARNO_TEST_FILE_SYSTEM"] = mode.fileSystem;
    launch.environment.insert(seams.begin(), seams.end());
    return RunChild(launch);
}

class KilledRun : public testing::TestWithParam<Mode> {};

TEST_P(KilledRun, AtEachStepOfPuttingTheFilesInPlace) {
    const Mode& mode = GetParam();
    const bool backups = Backups(mode);
    const BoardFiles setup;
    if (mode.linkedAreas && !SymbolicLinksHere()) GTEST_SKIP() << "no symbolic links can be made here";

    // The undisturbed run: the new bytes, and the operations to kill it at.
    Scratch clean;
    setup.WriteTo(clean, mode);
    const State before = Take(clean);
    const fs::path traceFile = clean.Root() / "trace";
    const RunResult cleanRun = RunSeamed(clean, mode, {{"TARNO_TEST_TRACE", traceFile.string()}});
    ASSERT_EQ(cleanRun.exitCode, 0) << cleanRun.output;
    const State after = Take(clean);
    ASSERT_TRUE(before.groups != after.groups && before.areas != after.areas) << "the run must change both files";
    const bool base = KeepsEdits(mode);
    if (base) {
        ASSERT_TRUE(before.base != after.base) << "the run must change the base";
    }
    const std::vector<TracedOperation> trace = ReadTrace(traceFile);
    const long lastPhaseStep = LastPhaseOperation(trace);
    const fs::path areasTarget =
        mode.linkedAreas ? clean.Root() / "shared" / "MSGAREAS.PB" : clean.Pb() / "MSGAREAS.PB";
    const long groupsRename = LastRenameOf(trace, clean.Pb() / "MGROUPS.PB");
    const long areasRename = LastRenameOf(trace, areasTarget);
    ASSERT_GT(groupsRename, lastPhaseStep);
    ASSERT_GT(areasRename, groupsRename);
    const long baseRename = base ? LastRenameOf(trace, clean.Pb() / "MSGAREAS.TNB") : 0;
    if (base) {
        ASSERT_GT(baseRename, areasRename);
    }

    // From the first operation, the lock file's: a run killed before its
    // files are put in place leaves its lock file and temporary files, which
    // the next run takes over and removes.
    long mixed = 0;
    for (long at = 1; at <= static_cast<long>(trace.size()); ++at) {
        SCOPED_TRACE("killed at operation " + std::to_string(at) + " (" + trace[static_cast<std::size_t>(at - 1)].path +
                     ")");
        Scratch scratch;
        setup.WriteTo(scratch, mode);
        const RunResult killed = RunSeamed(scratch, mode, {{"TARNO_TEST_KILL_AT", std::to_string(at)}});
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.output;
        const State state = Take(scratch);

        const bool groupsNew = state.groups == after.groups;
        const bool areasNew = state.areas == after.areas;
        EXPECT_TRUE(groupsNew || state.groups == before.groups) << "MGROUPS.PB is neither old nor new";
        EXPECT_TRUE(areasNew || state.areas == before.areas) << "MSGAREAS.PB is neither old nor new";
        const bool baseNew = base && state.base == after.base;
        EXPECT_FALSE(areasNew && !groupsNew) << "new areas with the old groups";
        // A lock file is there whole, naming its run, or not at all.
        if (fs::exists(scratch.Pb() / "TARNO.LCK")) {
            const Bytes lock = scratch.Read(scratch.Pb() / "TARNO.LCK");
            const std::string text(lock.begin(), lock.end());
            EXPECT_TRUE(text.starts_with("tarno lock\r\ntoken: ") && text.find("\r\nsince: ") != std::string::npos &&
                        text.ends_with(" UTC\r\n"))
                << text;
        }
        if (groupsNew && !areasNew) {
            ++mixed;
            EXPECT_TRUE(at > groupsRename && at <= areasRename) << "mixed outside the two renames";
        }
        if (base) {
            EXPECT_TRUE(baseNew || state.base == before.base) << "MSGAREAS.TNB is neither old nor new";
            EXPECT_FALSE(baseNew && !areasNew) << "a new base with the old areas";
            if (areasNew && !baseNew) {
                ++mixed;
                EXPECT_TRUE(at > areasRename && at <= baseRename) << "the base old outside its rename";
            }
        }
        if (backups) {
            // A file with its new bytes has its old ones as its backup; one
            // with its old bytes has the backup of before, or itself.
            const auto keeps = [&](const std::optional<Bytes>& backup, bool fileNew, const std::optional<Bytes>& old,
                                   const std::optional<Bytes>& older) {
                return fileNew ? backup == old : (backup == old || backup == older);
            };
            EXPECT_TRUE(keeps(state.groupsBackup, groupsNew, before.groups, before.groupsBackup)) << "MGROUPS.BAK";
            EXPECT_TRUE(keeps(state.areasBackup, areasNew, before.areas, before.areasBackup)) << "MSGAREAS.BAK";
            if (base) {
                EXPECT_TRUE(keeps(state.baseBackup, baseNew, before.base, before.baseBackup)) << "MSGAREAS.TBB";
            }
        }

        // The next run finishes or takes back what the killed one began, and
        // does its own work: the pair of the undisturbed run, nothing left,
        // and the backups of the set-up from before the killed run (for a
        // restore, see NextRunLeaves).
        const RunResult next = RunSeamed(scratch, mode, {});
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(next.LastLine(), "Done");
        const State completed = Take(scratch);
        ExpectFilesOf(completed, NextRunLeaves(mode, state, before, after));
        EXPECT_TRUE(completed.leftovers.empty()) << "left:" << LeftoverNames(completed);
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCK")) << "the lock file stays";
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.JNL")) << "the journal stays";
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCD")) << "the lock file's guard stays";
    }
    RecordProperty("MixedKillPoints", static_cast<int>(mixed));
    RecordProperty("KillPoints", static_cast<int>(trace.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledRun, testing::ValuesIn(Modes), ModeName);
// No links, no exchange, no rename that refuses a taken name (FAT through
// fusefat; SMB through smbnetfs, there with locks per mount): TARNO.LCK is
// named in its guard, and a run killed in there leaves its lock file in it.
INSTANTIATE_TEST_SUITE_P(LockInItsGuard, KilledRun,
                         testing::Values(Mode{
                             "BackupWithoutLinksOrExchange", {"--backup"}, false, "no-links,no-exchange"}),
                         ModeName);

// A clean run of `mode` on the set-up, traced: the files before and after
// it, and the operation at which it renamed MSGAREAS.PB into place (a run
// killed there has put MGROUPS.PB in place and left MSGAREAS.PB old).
struct CleanRun {
    State before, after;
    long areasRename = 0;
};

CleanRun RunClean(const BoardFiles& setup, const Mode& mode) {
    Scratch clean;
    setup.WriteTo(clean, mode);
    CleanRun run{Take(clean)};
    const fs::path traceFile = clean.Root() / "trace";
    EXPECT_EQ(RunSeamed(clean, mode, {{"TARNO_TEST_TRACE", traceFile.string()}}).exitCode, 0);
    run.after = Take(clean);
    run.areasRename = LastRenameOf(ReadTrace(traceFile), clean.Pb() / "MSGAREAS.PB");
    return run;
}

// The set-up written into `scratch`, and a run of `mode` there killed at
// operation `at`; false where it was not killed.
bool KilledAt(const Scratch& scratch, const BoardFiles& setup, const Mode& mode, long at) {
    setup.WriteTo(scratch, mode);
    return RunSeamed(scratch, mode, {{"TARNO_TEST_KILL_AT", std::to_string(at)}}).exitCode == 128 + SIGKILL;
}

// A run killed between its two renames left MGROUPS.PB new, MSGAREAS.PB old
// and its journal. While another machine holds MSGAREAS.PB open (on SMB a
// rename over it fails), the next run can't finish that: it is refused with
// the line for a file in use, and the journal stays for the run after it,
// which finishes the pair.
TEST(KilledRunFinished, NotWhileAFileIsInUseOnAnotherMachine) {
    const Mode share{"WithoutExchange", {}, false, "no-exchange"};
    const BoardFiles setup;
    const CleanRun clean = RunClean(setup, share);
    Scratch scratch;
    ASSERT_TRUE(KilledAt(scratch, setup, share, clean.areasRename));
    ASSERT_TRUE(fs::exists(scratch.Pb() / "TARNO.JNL"));
    // (The killed run's lock file is taken over and goes.)
    const auto withoutLock = [&] {
        auto files = scratch.Snapshot(scratch.Pb());
        files.erase("TARNO.LCK");
        return files;
    };
    const auto mixed = withoutLock();
    const RunResult refused = RunSeamed(scratch, {"InUse", {}, false, "no-exchange,in-use:MSGAREAS.PB"}, {});
    EXPECT_EQ(refused.exitCode, 255) << refused.output;
    EXPECT_EQ(refused.LastLine(), "MSGAREAS.PB is in use by another program; nothing was changed");
    EXPECT_TRUE(withoutLock() == mixed) << "the journal and what it names stay as they were";
    const RunResult next = RunSeamed(scratch, share, {});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    const State finished = Take(scratch);
    EXPECT_TRUE(finished.groups == clean.after.groups && finished.areas == clean.after.areas &&
                finished.leftovers.empty());
    EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.JNL"));
}

// On SMB the server replaces a file by removing the old one and then
// renaming the new one to its name: a client that crashes in between leaves
// the name missing (the old file is kept under its second name). The next
// run finishes the pair from there as from any other kill: forward where
// MGROUPS.PB was in place already, else back; its backups hold the pair of
// before, and nothing is left.
TEST(KilledRunFinished, WhereTheShareHadRemovedTheOldFile) {
    const Mode share{"BackupWithoutExchange", {"--backup"}, false, "no-exchange"};
    const BoardFiles setup;
    Scratch clean;
    setup.WriteTo(clean, share);
    const State before = Take(clean);
    const fs::path traceFile = clean.Root() / "trace";
    ASSERT_EQ(RunSeamed(clean, share, {{"TARNO_TEST_TRACE", traceFile.string()}}).exitCode, 0);
    const State after = Take(clean);
    const std::vector<TracedOperation> trace = ReadTrace(traceFile);
    for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        SCOPED_TRACE(std::string("killed as the server replaced ") + name);
        Scratch scratch;
        setup.WriteTo(scratch, share);
        const long rename = LastRenameOf(trace, clean.Pb() / name);
        ASSERT_EQ(RunSeamed(scratch, share, {{"TARNO_TEST_KILL_AT", std::to_string(rename)}}).exitCode, 128 + SIGKILL);
        fs::remove(scratch.Pb() / name);
        const RunResult next = RunSeamed(scratch, share, {});
        EXPECT_EQ(next.exitCode, 0) << next.output;
        const State finished = Take(scratch);
        EXPECT_TRUE(finished.groups == after.groups && finished.areas == after.areas) << "the pair is not complete";
        EXPECT_TRUE(finished.groupsBackup == before.groups && finished.areasBackup == before.areas) << "the backups";
        EXPECT_TRUE(finished.leftovers.empty()) << "left:" << LeftoverNames(finished);
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.JNL"));
    }
}

// The files that standard error says the old files of a killed run's
// unfinished step on `name` are kept as.
std::vector<fs::path> KeptAsTold(const std::string& errors, const std::string& name) {
    const std::string told =
        name + " could not be finished: another program changed it since; the old files are kept as ";
    const std::size_t at = errors.find(told);
    EXPECT_NE(at, std::string::npos) << errors;
    if (at == std::string::npos) return {};
    std::string names = errors.substr(at + told.size(), errors.find('\n', at) - at - told.size());
    std::vector<fs::path> kept;
    for (std::size_t cut; (cut = names.find(" and ")) != std::string::npos; names.erase(0, cut + 5)) {
        kept.emplace_back(names.substr(0, cut));
    }
    kept.emplace_back(names);
    return kept;
}

// The kept files are still there after later runs, under names that no run
// takes for a leftover, and hold the pair from before the killed run.
void ExpectOldPairKept(const Scratch& scratch, const std::vector<fs::path>& kept, const State& before) {
    bool oldGroups = false, oldAreas = false;
    for (const fs::path& file : kept) {
        SCOPED_TRACE("kept as " + file.string());
        ASSERT_TRUE(fs::exists(file)) << "after the next two runs";
        EXPECT_EQ(file.extension(), ".old");
        oldGroups = oldGroups || scratch.Read(file) == *before.groups;
        oldAreas = oldAreas || scratch.Read(file) == *before.areas;
    }
    EXPECT_TRUE(oldGroups) << "the old MGROUPS.PB is not kept";
    EXPECT_TRUE(oldAreas) << "the old MSGAREAS.PB is not kept";
}

// A killed run that had put MGROUPS.PB in place goes forward, but another
// program has saved MSGAREAS.PB anew since: that save stays, the step is not
// finished, and the old files are kept, under names that the next runs
// leave alone, as standard error names them. Either way: the save there
// before the next run, or made while it gives the name, missing as a share
// leaves it, to the file.
TEST(KilledRunFinished, NotOverASaveMadeSinceWhoseOldFilesAreKept) {
    const Mode share{"WithoutExchange", {}, false, "no-exchange"};
    const BoardFiles setup;
    const CleanRun clean = RunClean(setup, share);
    const State& before = clean.before;
    static fs::path areasFile;
    static bool saved;
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "the name missing, the file saved as the next run names it" : "saved before");
        Scratch scratch;
        ASSERT_TRUE(KilledAt(scratch, setup, share, clean.areasRename));
        areasFile = scratch.Pb() / "MSGAREAS.PB";
        saved = !missing;
        fs::remove(areasFile);
        if (!missing) scratch.Write(areasFile, Pattern(before.areas->size(), 7));
        HostSeamsReset reset;
        host::SimulateFileSystemForTesting(TraitsOf(share.fileSystem));
        host::ObserveFileOperations([](FileOperation kind, std::string_view path) {
            if (saved || kind != FileOperation::Rename || fs::path(std::string(path)) != areasFile) return;
            saved = true;
            std::ofstream(areasFile, std::ios::binary) << std::string(300, 'S');
        });
        const RunResult next = RunInProcess(scratch.Work(), {}, scratch.Environment());
        host::ObserveFileOperations(nullptr);
        EXPECT_TRUE(saved);
        const std::vector<fs::path> kept = KeptAsTold(next.errors, "MSGAREAS.PB");
        EXPECT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
        ExpectOldPairKept(scratch, kept, before);
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.JNL"));
    }
}

// With --keep-edits the base follows the pair. A killed run had put
// MGROUPS.PB in place, and a share had left MSGAREAS.PB's name missing: the
// next run gives MSGAREAS.PB its new file, but another program has saved
// MSGAREAS.TNB since, so the base is not finished. The old files are kept,
// MSGAREAS.PB's too, whose step the next run finished itself.
TEST(KilledRunFinished, KeepingTheOldFileOfAStepItFinished) {
    const Mode share{"KeepEditsWithoutExchange", {"--keep-edits"}, false, "no-exchange"};
    const BoardFiles setup;
    const CleanRun clean = RunClean(setup, share);
    Scratch scratch;
    ASSERT_TRUE(KilledAt(scratch, setup, share, clean.areasRename));
    fs::remove(scratch.Pb() / "MSGAREAS.PB");
    Bytes saved = setup.base;
    PutText(saved, 4 * 300 + 2, "Edited by hand");
    scratch.Write(scratch.Pb() / "MSGAREAS.TNB", saved);
    HostSeamsReset reset;
    host::SimulateFileSystemForTesting(TraitsOf(share.fileSystem));
    const RunResult next = RunInProcess(scratch.Work(), share.arguments, scratch.Environment());
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    const std::vector<fs::path> kept = KeptAsTold(next.errors, "MSGAREAS.TNB");
    EXPECT_EQ(RunInProcess(scratch.Work(), share.arguments, scratch.Environment()).exitCode, 0);
    ExpectOldPairKept(scratch, kept, clean.before);
}

// The last rename fails, so the run puts back what it had put in place; it
// is killed at each step of putting back. The next run finishes the change
// (or takes it back) as it would after a kill at any other moment.
TEST_P(KilledRun, WhilePuttingBack) {
    const Mode& mode = GetParam();
    const BoardFiles setup;
    if (mode.linkedAreas && !SymbolicLinksHere()) GTEST_SKIP() << "no symbolic links can be made here";
    Scratch clean;
    setup.WriteTo(clean, mode);
    const State before = Take(clean);
    const fs::path cleanTrace = clean.Root() / "trace";
    ASSERT_EQ(RunSeamed(clean, mode, {{"TARNO_TEST_TRACE", cleanTrace.string()}}).exitCode, 0);
    const State after = Take(clean);
    const std::vector<TracedOperation> done = ReadTrace(cleanTrace);
    const fs::path areasTarget =
        mode.linkedAreas ? clean.Root() / "shared" / "MSGAREAS.PB" : clean.Pb() / "MSGAREAS.PB";
    const long failAt = LastRenameOf(done, areasTarget);
    ASSERT_GT(failAt, 0);

    Scratch failing;
    setup.WriteTo(failing, mode);
    const fs::path failingTrace = failing.Root() / "trace";
    const RunResult failed = RunSeamed(
        failing, mode, {{"TARNO_TEST_TRACE", failingTrace.string()}, {"TARNO_TEST_FAIL_AT", std::to_string(failAt)}});
    ASSERT_EQ(failed.exitCode, 162) << failed.output;
    const std::vector<TracedOperation> trace = ReadTrace(failingTrace);
    long putBacks = 0;
    for (long at = failAt + 1; at <= static_cast<long>(trace.size()); ++at) {
        SCOPED_TRACE("killed at operation " + std::to_string(at) + " (" + trace[static_cast<std::size_t>(at - 1)].path +
                     ")");
        putBacks += trace[static_cast<std::size_t>(at - 1)].kind == FileOperation::Rename ? 1 : 0;
        Scratch scratch;
        setup.WriteTo(scratch, mode);
        const RunResult killed =
            RunSeamed(scratch, mode,
                      {{"TARNO_TEST_FAIL_AT", std::to_string(failAt)}, {"TARNO_TEST_KILL_AT", std::to_string(at)}});
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.output;
        const State state = Take(scratch);
        EXPECT_TRUE(state.groups == after.groups || state.groups == before.groups) << "MGROUPS.PB is neither";
        EXPECT_TRUE(state.areas == before.areas) << "MSGAREAS.PB was never replaced";
        const RunResult next = RunSeamed(scratch, mode, {});
        EXPECT_EQ(next.exitCode, 0) << next.output;
        const State completed = Take(scratch);
        ExpectFilesOf(completed, NextRunLeaves(mode, state, before, after));
        EXPECT_TRUE(completed.leftovers.empty()) << "left:" << LeftoverNames(completed);
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCK") || fs::exists(scratch.Pb() / "TARNO.JNL"));
    }
    EXPECT_GT(putBacks, 0) << "nothing was put back";
}

#else
TEST(KilledRun, AtEachStepOfPuttingTheFilesInPlace) {
    GTEST_SKIP() << "the kill sweep starts the program as a POSIX child and kills it with SIGKILL";
}
#endif

// ---------------------------------------------------------------- power cuts

// A directory as one path, however it was written.
fs::path Canonical(const fs::path& directory) {
    std::string text = directory.string();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return fs::weakly_canonical(text);
}

// After a power cut the disk may have kept or lost each rename that its
// directory was not synced after, whatever their order: without a sync
// between them, two renames in one folder may reach the disk in either
// order, and renames in two folders are never ordered. From the operations
// of a run, every state the disk may keep after a cut at each step of
// putting the files in place: never the new areas with the old groups (nor,
// with --keep-edits, a new base with the old areas), and with --backup,
// never a new file without its backup.
class PowerCut : public testing::TestWithParam<Mode> {};

TEST_P(PowerCut, EveryStateTheDiskMayKeepIsAPairTheBoardCanUse) {
    // (On Windows each rename is written through, and on the disk when the
    // call returns: the order is the same.)
    const Mode& mode = GetParam();
    if (mode.linkedAreas && !SymbolicLinksHere()) GTEST_SKIP() << "no symbolic links can be made here";
    HostSeamsReset reset;
    Scratch scratch;
    BoardFiles{}.WriteTo(scratch, mode);
    host::SimulateFileSystemForTesting(TraitsOf(mode.fileSystem));
    RunResult result;
    const auto trace =
        TraceOperations([&] { result = RunInProcess(scratch.Work(), mode.arguments, scratch.Environment()); });
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const fs::path areas = mode.linkedAreas ? scratch.Root() / "shared" / "MSGAREAS.PB" : scratch.Pb() / "MSGAREAS.PB";
    // The renames that matter, by their numbers: the files in the order they
    // are put in place, then their backups in the same order.
    std::vector<fs::path> files{scratch.Pb() / "MGROUPS.PB", areas};
    std::vector<fs::path> backups{scratch.Pb() / "MGROUPS.BAK", scratch.Pb() / "MSGAREAS.BAK"};
    if (KeepsEdits(mode)) {
        files.push_back(scratch.Pb() / "MSGAREAS.TNB");
        backups.push_back(scratch.Pb() / "MSGAREAS.TBB");
    }
    const std::size_t fileCount = files.size();
    std::vector<long> watched;
    for (const auto& list : {files, backups}) {
        for (const fs::path& file : list) watched.push_back(LastRenameOf(trace, file));
    }
    const long from = LastPhaseOperation(trace);
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (i < fileCount || Backups(mode)) {
            ASSERT_GT(watched[i], from) << i;
        }
    }

    // Where the file system exchanges, the renames of the files stand back to
    // back: between two of them only the check of the old file that came
    // out, the journal's line of progress and the sync of the first one's
    // directory.
#ifndef _WIN32
    if (std::string_view(mode.fileSystem).find("no-exchange") == std::string_view::npos) {
        for (std::size_t i = 1; i < fileCount; ++i) {
            for (long k = watched[i - 1] + 1; k < watched[i]; ++k) {
                const TracedOperation& op = trace[static_cast<std::size_t>(k - 1)];
                const bool check = op.kind == FileOperation::Status && op.path.find(".tarno-") != std::string::npos;
                const bool progress = op.kind == FileOperation::Write && op.path.ends_with("TARNO.JNL");
                EXPECT_TRUE(op.kind == FileOperation::DirectorySync || check || progress)
                    << "operation " << k << " between the renames: " << static_cast<int>(op.kind) << " " << op.path;
            }
        }
    }
#endif

    // Whether rename `number` lasts a cut after operation `cut`: its
    // directory was synced after it.
    const auto lasts = [&](long number, long cut) {
        const fs::path directory = Canonical(fs::path(trace[static_cast<std::size_t>(number - 1)].path).parent_path());
        for (long k = number + 1; k <= cut; ++k) {
            const TracedOperation& op = trace[static_cast<std::size_t>(k - 1)];
            if (op.kind == FileOperation::DirectorySync && Canonical(op.path) == directory) return true;
        }
        return false;
    };
    // The second name an old file gets where it is not exchanged (a link or
    // a copy) is on the disk before the rename over the file: a cut that
    // keeps the rename keeps it too.
    for (const long rename : watched) {
        if (rename == 0) continue;
        const std::string secondNames = trace[static_cast<std::size_t>(rename - 1)].path + ".tarno-";
        long made = 0;
        for (long k = 1; k < rename; ++k) {
            const TracedOperation& op = trace[static_cast<std::size_t>(k - 1)];
            const bool named = op.kind == FileOperation::Link || op.kind == FileOperation::Create;
            if (named && op.path.starts_with(secondNames)) made = k;
        }
        if (made != 0) {
            EXPECT_TRUE(lasts(made, rename - 1)) << trace[static_cast<std::size_t>(made - 1)].path;
        }
    }
    for (long cut = from; cut <= static_cast<long>(trace.size()); ++cut) {
        std::vector<bool> lasting(watched.size());
        std::vector<std::size_t> open;  // made, not lasting yet: kept or lost
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i] == 0 || watched[i] > cut) continue;
            lasting[i] = lasts(watched[i], cut);
            if (!lasting[i]) open.push_back(i);
        }
        for (unsigned kept = 0; kept < (1u << open.size()); ++kept) {
            std::vector<bool> made = lasting;
            for (std::size_t j = 0; j < open.size(); ++j) made[open[j]] = (kept & (1u << j)) != 0;
            std::string shown;
            for (const bool one : made) shown += one ? '1' : '0';
            SCOPED_TRACE("a cut after operation " + std::to_string(cut) + ", renames kept: " + shown);
            for (std::size_t i = 1; i < fileCount; ++i) {
                EXPECT_FALSE(made[i] && !made[i - 1])
                    << "a new " << files[i].filename() << " with the old " << files[i - 1].filename();
            }
            if (Backups(mode)) {
                for (std::size_t i = 0; i < fileCount; ++i) {
                    EXPECT_FALSE(made[i] && !made[fileCount + i])
                        << "a new " << files[i].filename() << " without its backup";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCut, testing::ValuesIn(Modes), ModeName);

#ifndef _WIN32
// The replacements a journal names: each name and the temporary names beside
// it (its lines "path:", "incoming:" and "kept:"), as host paths.
struct JournalStep {
    fs::path path, incoming, kept;
};
std::vector<JournalStep> JournalSteps(const Scratch& scratch) {
    std::vector<JournalStep> steps;
    std::ifstream in(scratch.Pb() / "TARNO.JNL", std::ios::binary);
    std::string line;
    const auto named = [&](const std::string& text) {
        const fs::path path(text);
        return path.has_parent_path() ? path : scratch.Pb() / path;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("replace: ")) steps.emplace_back();
        if (steps.empty()) continue;
        if (line.starts_with("path: ")) steps.back().path = named(line.substr(6));
        if (line.starts_with("incoming: ")) steps.back().incoming = named(line.substr(10));
        if (line.starts_with("kept: ")) steps.back().kept = named(line.substr(6));
    }
    return steps;
}

// Undoes on the disk a rename that a power cut lost: its name holds what it
// held before, and the new file is under its temporary name again.
void LoseRename(const std::vector<JournalStep>& steps, const fs::path& renamed, bool exchanged) {
    for (const JournalStep& step : steps) {
        if (fs::weakly_canonical(step.path) != fs::weakly_canonical(renamed)) continue;
        if (exchanged) {
            const fs::path aside = step.path.string() + ".lost";
            fs::rename(step.path, aside);
            fs::rename(step.incoming, step.path);
            fs::rename(aside, step.incoming);
        } else {
            // The name leads to the old file again: the one its second name
            // keeps (a rename that replaces a file keeps it by a link).
            fs::rename(step.path, step.incoming);
            if (fs::exists(step.kept)) fs::create_hard_link(step.kept, step.path);
        }
        return;
    }
    ADD_FAILURE() << "no step of the journal renames " << renamed << " (" << steps.size() << " steps)";
}

// Every state of the disk that a power cut at each step of putting the files
// in place may leave (the renames not yet synced kept or lost, in any
// combination) is built on the disk, and the next run finishes from there:
// "Done", the pair of the undisturbed run, nothing left behind, and with
// --backup the backups of the set-up from before the cut run.
TEST_P(PowerCut, EveryStateTheDiskMayKeepIsFinishedByTheNextRun) {
    const Mode& mode = GetParam();
    if (mode.linkedAreas && !SymbolicLinksHere()) GTEST_SKIP() << "no symbolic links can be made here";
    const BoardFiles setup;
    Scratch clean;
    setup.WriteTo(clean, mode);
    const State before = Take(clean);
    const fs::path traceFile = clean.Root() / "trace";
    ASSERT_EQ(RunSeamed(clean, mode, {{"TARNO_TEST_TRACE", traceFile.string()}}).exitCode, 0);
    const State after = Take(clean);
    const std::vector<TracedOperation> trace = ReadTrace(traceFile);
    const bool exchanges = std::string_view(mode.fileSystem).find("no-exchange") == std::string_view::npos;
    // The renames of the ProBoard files and their backups, and whether the
    // directory of each was synced by a given operation.
    // Where the file system refuses the exchange, the first step's attempt is
    // a rename operation of its name too, which moved nothing: only the
    // rename of that name that follows it counts.
    std::vector<long> renames;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TracedOperation& op = trace[i];
        if (op.kind != FileOperation::Rename || op.path.find("TARNO.") != std::string::npos) continue;
        if (!renames.empty() && trace[static_cast<std::size_t>(renames.back() - 1)].path == op.path) renames.pop_back();
        renames.push_back(static_cast<long>(i) + 1);
    }
    ASSERT_FALSE(renames.empty());
    const auto lasts = [&](long number, long cut) {
        const fs::path directory = Canonical(fs::path(trace[static_cast<std::size_t>(number - 1)].path).parent_path());
        for (long k = number + 1; k <= cut; ++k) {
            const TracedOperation& op = trace[static_cast<std::size_t>(k - 1)];
            if (op.kind == FileOperation::DirectorySync && Canonical(op.path) == directory) return true;
        }
        return false;
    };
    long states = 0;
    for (long cut = renames.front(); cut <= static_cast<long>(trace.size()); ++cut) {
        std::vector<long> open;
        for (const long number : renames) {
            if (number <= cut && !lasts(number, cut)) open.push_back(number);
        }
        for (unsigned lost = 0; lost < (1u << open.size()); ++lost) {
            SCOPED_TRACE("a cut after operation " + std::to_string(cut) + ", lost renames " + std::to_string(lost));
            Scratch scratch;
            setup.WriteTo(scratch, mode);
            ASSERT_EQ(RunSeamed(scratch, mode, {{"TARNO_TEST_KILL_AT", std::to_string(cut + 1)}}).exitCode,
                      cut < static_cast<long>(trace.size()) ? 128 + SIGKILL : 0);
            const std::vector<JournalStep> steps = JournalSteps(scratch);
            for (std::size_t j = open.size(); j-- > 0;) {
                if ((lost & (1u << j)) == 0) continue;
                // (The trace names the files of the undisturbed run's folder.)
                const TracedOperation& op = trace[static_cast<std::size_t>(open[j] - 1)];
                LoseRename(steps, scratch.Root() / fs::path(op.path).lexically_relative(clean.Root()), exchanges);
            }
            ++states;
            const State cut = Take(scratch);
            const RunResult next = RunSeamed(scratch, mode, {});
            EXPECT_EQ(next.exitCode, 0) << next.output;
            EXPECT_EQ(next.LastLine(), "Done");
            const State finished = Take(scratch);
            ExpectFilesOf(finished, NextRunLeaves(mode, cut, before, after));
            EXPECT_TRUE(finished.leftovers.empty()) << "left:" << LeftoverNames(finished);
            EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCK") || fs::exists(scratch.Pb() / "TARNO.JNL"));
        }
    }
    RecordProperty("States", static_cast<int>(states));
}
#endif

// ---------------------------------------------------------------- a disk that keeps failing

// Every operation fails from the one that puts MSGAREAS.PB in place on, so
// MGROUPS.PB can't be put back either. Standard output and the exit code are
// those of any failed rename; the old groups stay on the disk under the
// temporary name that standard error gives, in a line naming both files.
TEST(DiskThatKeepsFailing, KeepsTheOldGroupsAndSaysWhere) {
    for (const Mode& mode : Modes) {
        // (A restore puts its files in place by the same steps.)
        if (mode.linkedAreas || Restores(mode)) continue;
        SCOPED_TRACE(mode.name);
        HostSeamsReset reset;
        const StandardSetup setup = StandardSetup::WithEarlierFiles();
        host::SimulateFileSystemForTesting(TraitsOf(mode.fileSystem));
        Scratch clean;
        setup.WriteTo(clean);
        const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), mode.arguments, clean.Environment()); });
        const Bytes newGroups = clean.Read(clean.Pb() / "MGROUPS.PB");

        Scratch scratch;
        setup.WriteTo(scratch);
        const long areasRename = LastRenameOf(trace, clean.Pb() / "MSGAREAS.PB");
        host::InjectFault({.failAt = areasRename, .hostError = EIO, .keepsFailing = true});
        const RunResult result = RunInProcess(scratch.Work(), mode.arguments, scratch.Environment());
        host::InjectFault({});
        EXPECT_EQ(result.exitCode, 162) << result.output;
        EXPECT_EQ(result.LastLine(), "Runtime error 162 at Run.");
        EXPECT_TRUE(scratch.Read(scratch.Pb() / "MGROUPS.PB") == newGroups);
        EXPECT_TRUE(scratch.Read(scratch.Pb() / "MSGAREAS.PB") == *setup.msgAreas);

        const std::string start = std::string(
                                      "tarno: MGROUPS.PB could not be put back: it holds the new groups while "
                                      "MSGAREAS.PB holds the old areas") +
                                  (KeepsEdits(mode) ? " and MSGAREAS.TNB holds the old base" : "") +
                                  "; the old MGROUPS.PB is kept as ";
        std::string line;
        for (const std::string& error : SplitLines(result.errors)) {
            if (error.starts_with(start)) line = error;
        }
        ASSERT_FALSE(line.empty()) << result.errors;
        const std::string keptAt = line.substr(start.size(), line.find(" (", start.size()) - start.size());
        EXPECT_EQ(fs::path(keptAt).parent_path(), scratch.Pb());
        EXPECT_TRUE(fs::exists(keptAt) && scratch.Read(keptAt) == *setup.msgGroups) << keptAt;
    }
}

}  // namespace
}  // namespace tarno::fixture
