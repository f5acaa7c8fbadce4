// Other programs on the same files: a save that ProBoard's set-up program (or
// a second tarno) makes while a run works is never lost: the run ends with
// "<file> was changed by another program during the run; nothing was
// written" (255) and leaves that save as it was. A second run on the same
// ProBoard directory is turned away at its start; a lock left by a killed
// run never blocks; the temporary files of killed runs go with the next run.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/clock.hpp"
#include "host/files.hpp"
#include "host/lock_file.hpp"
#include "host/staged_file.hpp"
#include "host/temporary_file.hpp"
#include "run/run.hpp"
#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#endif
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// Another program's save in place: a few bytes changed, the size kept.
void EditInPlace(const fs::path& file) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(2);
    out.write("EDITED BY SETUP", 15);
}

// Another program's save of a new file renamed over the old one (the same
// bytes as EditInPlace gives).
void SaveByRename(const fs::path& file) {
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::copy_n("EDITED BY SETUP", 15, bytes.begin() + 2);
    const fs::path saved = file.string() + ".new";
    std::ofstream(saved, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::rename(saved, file);
}

// Calls `act` once, when the run makes its first file operation for which
// `when` holds.
struct Intrusion {
    std::function<bool(host::FileOperation, std::string_view)> when;
    std::function<void()> act;
    bool done = false;
};
Intrusion* intrusion = nullptr;
void Intrude(host::FileOperation kind, std::string_view path) {
    if (intrusion != nullptr && !intrusion->done && intrusion->when(kind, path)) {
        intrusion->done = true;
        intrusion->act();
    }
}

RunResult RunWithIntrusion(const Scratch& scratch, const std::vector<std::string>& arguments, Intrusion& with) {
    intrusion = &with;
    host::ObserveFileOperations(Intrude);
    const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
    host::ObserveFileOperations(nullptr);
    intrusion = nullptr;
    return result;
}

// The nth file operation of the run, from the start of each run.
std::function<bool(host::FileOperation, std::string_view)> AtOperation(long number) {
    return [number](host::FileOperation, std::string_view) { return host::FileOperationsSoFar() == number; };
}

// The number of the last operation of a run that `matches`.
long LastOperation(const std::vector<TracedOperation>& trace,
                   const std::function<bool(const TracedOperation&)>& matches) {
    long number = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (matches(trace[i])) number = static_cast<long>(i) + 1;
    }
    return number;
}

// The files of earlier runs, and, for a restore, backups to put back (of one
// moment: their areas are in no group).
void WriteBoard(const Scratch& scratch, const std::vector<std::string>& arguments) {
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    // The base MSGAREAS.TNB of a run with --keep-edits before.
    if (std::find(arguments.begin(), arguments.end(), "--keep-edits") != arguments.end()) {
        RunInProcess(scratch.Work(), {"--keep-edits"}, scratch.Environment());
        host::InjectFault({});  // operations count again from the run under test
    }
    if (std::find(arguments.begin(), arguments.end(), "--restore") == arguments.end()) return;
    scratch.Write(scratch.Pb() / "MGROUPS.BAK", Pattern(2 * 100, 3));
    scratch.Write(scratch.Pb() / "MSGAREAS.BAK", AreasInGroups(30, 4, 0));
}

bool PutsInPlace(const TracedOperation& op, std::string_view name) {
    return op.kind == host::FileOperation::Rename && op.path.ends_with(name);
}

// Whether this host exchanges two names in one step (renameat2).
#ifdef _WIN32
constexpr bool HostExchanges = false;
#else
constexpr bool HostExchanges = true;
#endif

TEST(AnotherProgram, SaveDuringTheRunIsKept) {
    enum class When {
        StepsDone,          // right after the last step of the run, before anything is checked
        StagedFilesSynced,  // both files are checked after it, before the first is put in place
        GroupsPutInPlace,   // right before MGROUPS.PB is put in place
        OwnPutInPlace,      // right before the saved file itself is put in place, after every check
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* edited;
        When when;
    };
    const std::vector<Case> cases{
        {"MSGAREAS.PB while the staged files are synced", {}, "MSGAREAS.PB", When::StagedFilesSynced},
        {"MGROUPS.PB while the staged files are synced", {}, "MGROUPS.PB", When::StagedFilesSynced},
        {"MSGAREAS.PB after clear", {"clear"}, "MSGAREAS.PB", When::StagedFilesSynced},
        {"MSGAREAS.PB once MGROUPS.PB is in place", {}, "MSGAREAS.PB", When::GroupsPutInPlace},
        {"MSGAREAS.PB with backups asked for", {"--backup"}, "MSGAREAS.PB", When::GroupsPutInPlace},
        {"MSGAREAS.PB as it is put in place", {}, "MSGAREAS.PB", When::OwnPutInPlace},
        {"MGROUPS.PB as it is put in place", {}, "MGROUPS.PB", When::OwnPutInPlace},
        {"MSGAREAS.PB as it is put in place, with backups", {"--backup"}, "MSGAREAS.PB", When::OwnPutInPlace},
        // A restore's backups are files of the run: it puts their bytes back.
        {"MSGAREAS.BAK of a restore once it was read", {"--restore"}, "MSGAREAS.BAK", When::StepsDone},
        {"MSGAREAS.BAK of a restore while the staged files are synced",
         {"--restore"},
         "MSGAREAS.BAK",
         When::StagedFilesSynced},
        {"MGROUPS.BAK of a restore as it is put in place", {"--restore"}, "MGROUPS.BAK", When::OwnPutInPlace},
        {"MSGAREAS.PB of a restore once MGROUPS.PB is in place", {"--restore"}, "MSGAREAS.PB", When::GroupsPutInPlace},
    };
    struct Save {
        const char* name;
        void (*save)(const fs::path&);
    };
    for (const Case& c : cases) {
        for (const Save& kind : {Save{"in place", EditInPlace}, Save{"by rename", SaveByRename}}) {
            for (const bool exchange : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", " + kind.name + (exchange ? "" : ", no exchange"));
                HostSeamsReset reset;
                // Saved by this very process, whose lease would hold its own
                // open for writing off (leases: AnotherProgramBinary).
                host::SimulateFileSystemForTesting({.exchangeError = exchange ? 0 : EINVAL, .leaseError = EINVAL});
                long at = 0;
                {
                    Scratch clean;
                    WriteBoard(clean, c.arguments);
                    const auto trace =
                        TraceOperations([&] { RunInProcess(clean.Work(), c.arguments, clean.Environment()); });
                    const std::string_view saved = c.edited;
                    switch (c.when) {
                        case When::StepsDone:
                            at = LastOperation(trace, [](const auto& op) { return op.procedure != "Run"; }) + 1;
                            break;
                        case When::StagedFilesSynced:
                            at = OperationNumbers(trace, host::FileOperation::Flush).back();
                            break;
                        case When::GroupsPutInPlace:
                            at = LastOperation(trace, [](const auto& op) { return PutsInPlace(op, "MGROUPS.PB"); });
                            break;
                        case When::OwnPutInPlace:
                            at = LastOperation(trace, [&](const auto& op) { return PutsInPlace(op, saved); });
                            break;
                    }
                }
                Scratch scratch;
                WriteBoard(scratch, c.arguments);
                const fs::path edited = scratch.Pb() / c.edited;
                Intrusion save{.when = AtOperation(at), .act = [&] { kind.save(edited); }};
                auto expected = scratch.Snapshot(scratch.Pb());
                Bytes saved = expected.at(c.edited);
                std::copy_n("EDITED BY SETUP", 15, saved.begin() + 2);
                expected.at(c.edited) = saved;

                const RunResult result = RunWithIntrusion(scratch, c.arguments, save);
                ASSERT_TRUE(save.done);
                if (c.when == When::OwnPutInPlace && !(exchange && HostExchanges)) {
                    // Without an exchange the file is checked and then renamed
                    // over: a save between the two is lost.
                    EXPECT_EQ(result.exitCode, 0) << result.output;
                    EXPECT_TRUE(scratch.Read(edited) != saved);
                    continue;
                }
                EXPECT_EQ(result.exitCode, 255) << result.output;
                EXPECT_EQ(result.LastLine(), std::string(c.edited) +
                                                 " was changed by another program during the run; nothing was written");
                EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected)
                    << "the other program's save, and nothing else changed";
            }
        }
    }
}

// A save that shortens a file while tarno reads it is that program's change
// too, in a real run as in a dry run.
TEST(AnotherProgram, SaveThatShortensAFileWhileItIsReadIsKept) {
    struct Case {
        const char* file;
        const char* readBy;  // the step that reads it
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases{
        {"MSGAREAS.PB", "WriteAreas", {}},
        {"MGROUPS.PB", "WriteGroups", {}},
        {"MSGAREAS.PB", "WriteAreas", {"--dry-run"}},
        {"MSGAREAS.TNB", "WriteAreas", {"--keep-edits"}},
        {"MGROUPS.PB", "WriteGroups", {"--check"}},
        // A restore reads the backups whole, then the files.
        {"MSGAREAS.BAK", "RestoreBackups", {"--restore"}},
        {"MSGAREAS.PB", "RestoreBackups", {"--restore"}},
        {"MGROUPS.BAK", "RestoreBackups", {"--dry-run", "--restore"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.arguments.empty() ? "" : " " + c.arguments.front()));
        HostSeamsReset reset;
        long at = 0;
        {
            Scratch clean;
            WriteBoard(clean, c.arguments);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), c.arguments, clean.Environment()); });
            at = LastOperation(trace, [&](const TracedOperation& op) {
                return op.kind == host::FileOperation::Read && op.procedure == c.readBy && op.path.ends_with(c.file);
            });
        }
        Scratch scratch;
        WriteBoard(scratch, c.arguments);
        const fs::path file = scratch.Pb() / c.file;
        const auto shorten = [&] { fs::resize_file(file, fs::file_size(file) / 2); };
        Intrusion save{.when = AtOperation(at), .act = shorten};
        auto expected = scratch.Snapshot(scratch.Pb());
        expected.at(c.file).resize(expected.at(c.file).size() / 2);
        const RunResult result = RunWithIntrusion(scratch, c.arguments, save);
        ASSERT_TRUE(save.done);
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.LastLine(),
                  std::string(c.file) + " was changed by another program during the run; nothing was written");
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected);
    }
}

// When putting MSGAREAS.PB in place fails after MGROUPS.PB was replaced, the
// old MGROUPS.PB goes back; but not over a file that another program (a run
// through another mount of a share) has put in its place meanwhile: that
// save stays, and standard error says so.
TEST(AnotherProgram, FileReplacedAfterItWasPutInPlaceIsNotPutBack) {
    struct Save {
        const char* name;
        std::function<void(const Scratch&, const fs::path&, const Bytes&)> save;
    };
    const std::vector<Save> saves{
        {"a file of its own renamed over it",
         [](const Scratch& s, const fs::path& groups, const Bytes& theirs) {
             s.Write(s.Pb() / "theirs.tmp", theirs);
             fs::rename(s.Pb() / "theirs.tmp", groups);
         }},
        // The new MGROUPS.PB is the same file, but no longer holds what the
        // run wrote: putting the old one back would lose the save.
        {"a save into the new file itself",
         [](const Scratch&, const fs::path& groups, const Bytes& theirs) {
             std::fstream out(groups, std::ios::in | std::ios::out | std::ios::binary);
             out.write(reinterpret_cast<const char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
         }},
    };
    for (const Save& kind : saves) {
        SCOPED_TRACE(kind.name);
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const fs::path groups = scratch.Pb() / "MGROUPS.PB";
        const auto before = scratch.Snapshot(scratch.Pb());
        long areasRename = 0;
        {
            Scratch twin;
            StandardSetup::WithEarlierFiles().WriteTo(twin);
            const auto trace = TraceOperations([&] { RunInProcess(twin.Work(), {}, twin.Environment()); });
            for (const long n : OperationNumbers(trace, host::FileOperation::Rename)) {
                if (trace[static_cast<std::size_t>(n - 1)].path.ends_with("MSGAREAS.PB")) areasRename = n;
            }
        }
        ASSERT_NE(areasRename, 0);
        const Bytes theirs = Pattern(300, 7);
        Intrusion save{
            .when =
                [](host::FileOperation kind, std::string_view path) {
                    return kind == host::FileOperation::Rename && path.ends_with("MSGAREAS.PB");
                },
            .act = [&] { kind.save(scratch, groups, theirs); },
        };
        host::InjectFault({.failAt = areasRename, .hostError = EIO});
        const RunResult result = RunWithIntrusion(scratch, {}, save);
        ASSERT_TRUE(save.done);
        EXPECT_EQ(result.exitCode, 162) << result.output;
        EXPECT_EQ(result.LastLine(), "Runtime error 162 at Run.");
        EXPECT_EQ(scratch.Read(groups), theirs) << "the other program's file stays";
        EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), before.at("MSGAREAS.PB"));
        EXPECT_NE(result.errors.find("MGROUPS.PB could not be put back as it was"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("a file of its own in its place"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("the old MGROUPS.PB is kept as "), std::string::npos) << result.errors;
    }
}

#ifndef _WIN32
// FAT keeps times in two-second steps: a save soon after the last one can
// leave size and time as they were. Then the bytes tell.
TEST(AnotherProgram, SaveThatKeepsSizeAndCoarseTimeIsSeenByItsBytes) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    const fs::path areas = scratch.Pb() / "MSGAREAS.PB";
    const timespec whole[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, areas.c_str(), whole, 0), 0);
    Intrusion save{
        .when =
            [](host::FileOperation kind, std::string_view path) {
                return kind == host::FileOperation::Flush && path.find(".PB.tarno-") != std::string_view::npos;
            },
        .act =
            [&] {
                EditInPlace(areas);
                ::utimensat(AT_FDCWD, areas.c_str(), whole, 0);
            },
    };
    const RunResult result = RunWithIntrusion(scratch, {}, save);
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_EQ(result.LastLine(), "MSGAREAS.PB was changed by another program during the run; nothing was written");
}
#endif

// A file that another program creates during the run is its save too: the
// new file takes its name only where none has it (where the file system
// can't refuse a taken name in the rename itself, one made between the last
// check and the rename is lost).
TEST(AnotherProgram, FileCreatedDuringTheRunIsKept) {
    for (const bool atTheRename : {false, true}) {
        for (const bool renameIfFree : {true, false}) {
            SCOPED_TRACE(std::string(atTheRename ? "as MGROUPS.PB is put in place" : "while the files are synced") +
                         (renameIfFree ? "" : ", no rename that refuses a taken name"));
            HostSeamsReset reset;
            if (!renameIfFree) host::SimulateFileSystemForTesting({.exchangeError = EINVAL});
            StandardSetup setup = StandardSetup::WithEarlierFiles();
            setup.msgGroups.reset();
            long at = 0;
            {
                Scratch clean;
                setup.WriteTo(clean);
                const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {}, clean.Environment()); });
                at = atTheRename ? LastOperation(trace, [](const auto& op) { return PutsInPlace(op, "MGROUPS.PB"); })
                                 : OperationNumbers(trace, host::FileOperation::Flush).back();
            }
            Scratch scratch;
            setup.WriteTo(scratch);
            Intrusion create{.when = AtOperation(at),
                             .act = [&] { scratch.Write(scratch.Pb() / "MGROUPS.PB", Bytes(100, 'g')); }};
            const RunResult result = RunWithIntrusion(scratch, {}, create);
            ASSERT_TRUE(create.done);
            if (atTheRename && !renameIfFree) {
                EXPECT_EQ(result.exitCode, 0) << result.output;
                continue;
            }
            EXPECT_EQ(result.exitCode, 255) << result.output;
            EXPECT_EQ(result.LastLine(),
                      "MGROUPS.PB was changed by another program during the run; nothing was written");
            EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), Bytes(100, 'g'));
        }
    }
}

// A file that another machine holds open on an SMB share can't be renamed
// over (the client says EEXIST): after about two seconds of trying, the run
// is refused with its own line, and what it had put in place before that
// file (the backups, MGROUPS.PB) goes back; the pair stays as it was.
TEST(AnotherProgram, FileInUseOnAnotherMachineIsARefusal) {
    for (const char* held : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        SCOPED_TRACE(held);
        HostSeamsReset reset;
        host::SimulateFileSystemForTesting({.linkError = EPERM,
                                            .exchangeError = EINVAL,
                                            .inUseFor = held,
                                            .locksPerMount = true,
                                            .unstableFileIds = true});
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        const RunResult result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.LastLine(), std::string(held) + " is in use by another program; nothing was changed");
        EXPECT_NE(result.errors.find((scratch.Pb() / held).string() + ": rename: " + std::strerror(EEXIST) +
                                     " (another program holds it open"),
                  std::string::npos)
            << result.errors;
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before) << "the pair as it was, no backup, nothing left";
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCD"));
    }
}

// ---------------------------------------------------------------- one run at a time

TEST(RunLock, SecondRunIsTurnedAwayAtItsStart) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"clear"}, {"--dry-run", "clear"}}) {
        SCOPED_TRACE(arguments.empty() ? "" : arguments.back());
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        // Another run holds the lock (in this process, on its own handle).
        const host::DirectoryLock other = HoldRunLock(scratch.Pb());
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.Steps(),
                  std::vector<std::string>{"Another run of tarno is working in this ProBoard directory; nothing was changed"});
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
    }
}

TEST(RunLock, FileSystemWithoutLocksLetsTheRunGoOn) {
    for (const int error : {ENOLCK, ENOSYS, EOPNOTSUPP, EINVAL, EBADF}) {
        SCOPED_TRACE(error);
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        host::SimulateFileSystemForTesting({.lockError = error});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.LastLine(), "Done");
    }
}

// Any other failure to take the lock would let a second run in unseen: the
// run stops before it changes anything (leftovers of killed runs included),
// with a message line, and the cause on standard error. A dry run stops as
// the real run would.
TEST(RunLock, LockThatCannotBeTakenStopsTheRun) {
    for (const int error : {EIO, ENOMEM}) {
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--dry-run"}}) {
            SCOPED_TRACE(std::to_string(error) + (arguments.empty() ? "" : " " + arguments.front()));
            HostSeamsReset reset;
            Scratch scratch;
            StandardSetup::WithEarlierFiles().WriteTo(scratch);
            scratch.Write(scratch.Pb() / "MGROUPS.PB.tarno-1-1.tmp", "left by a killed run");
            const auto before = scratch.Snapshot(scratch.Pb());
            host::SimulateFileSystemForTesting({.lockError = error});
            const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
            EXPECT_EQ(result.exitCode, 255) << result.output;
            EXPECT_EQ(result.Steps(),
                      std::vector<std::string>{"The ProBoard directory could not be locked; nothing was changed"});
            EXPECT_NE(result.errors.find(host::HostReason(error)), std::string::npos) << result.errors;
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
        }
    }
}

// The temporary files of killed runs, named after a file tarno replaces in
// the ProBoard directory, go with the next run that holds the lock; nothing
// else does, and a dry run removes nothing.
TEST(RunLock, LeftoversOfKilledRunsAreRemoved) {
    const std::vector<std::string> leftovers{"MGROUPS.PB.tarno-123-1.tmp", "msgareas.pb.tarno-4-17.tmp",
                                             "MSGAREAS.BAK.tarno-99999-3.tmp", "Mgroups.Bak.tarno-1-1.tmp"};
    const std::vector<std::string> others{
        "MSGAREAS.PB.tarno-x-1.tmp", "MSGAREAS.PB.tarno-1-1.tmp.old", "AKA.PRO.tarno-1-1.tmp",
        "MSGAREAS.PB.tmp",           "MSGAREAS.PB.tarno-1.tmp",       "notes.tarno-1-1.tmp",
        "MSGAREAS.PB.tarno--.tmp",   "MSGAREAS.PB.tarno-1-.tmp",      "MSGAREAS.PB.tarno-1-x.tmp"};
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        for (const auto& name : leftovers) scratch.Write(scratch.Pb() / name, "left by a killed run");
        for (const auto& name : others) scratch.Write(scratch.Pb() / name, "someone else's");
        const RunResult result =
            RunInProcess(scratch.Work(), dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{},
                         scratch.Environment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        for (const auto& name : leftovers) EXPECT_EQ(fs::exists(scratch.Pb() / name), dryRun) << name;
        for (const auto& name : others) EXPECT_TRUE(fs::exists(scratch.Pb() / name)) << name;
    }
}

// On a folder whose lock runs on other machines or through other mounts may
// not see (a network or FUSE file system), a leftover that no journal names
// may be such a run's file in the middle of its work, whatever its age: it
// stays. Only the temporary files of the run whose stale lock this run took
// over (they carry its token) go there too. On a local file system every one
// goes.
TEST(RunLock, LeftoverOnASharedFolderStaysUnlessItsRunIsCertainlyGone) {
    for (const bool locksPerMount : {false, true}) {
        SCOPED_TRACE(locksPerMount ? "locks per mount" : "local file system");
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        LockHolder stale = OnThisMachine();
        stale.token = "5a1e5a1e";
        stale.process = ThisProcessNumber();  // this very process made no such lock: its number was given again
        scratch.Write(scratch.Pb() / "TARNO.LCK", LockFileText(stale));
        const fs::path ofTheStaleRun = scratch.Pb() / "MSGAREAS.PB.tarno-5a1e5a1e-3.tmp";
        std::vector<fs::path> others;
        for (const auto age : {std::chrono::seconds(0), std::chrono::seconds(2), std::chrono::seconds(59 * 60),
                               std::chrono::seconds(3 * 3600)}) {
            const fs::path file =
                scratch.Pb() / ("MGROUPS.PB.tarno-0000" + std::to_string(age.count() % 10000) + "-1.tmp");
            scratch.Write(file, "another run's, at work, or nobody's");
            fs::last_write_time(file, fs::last_write_time(file) - age);
            others.push_back(file);
        }
        scratch.Write(ofTheStaleRun, "left by the killed run");
        host::SimulateFileSystemForTesting({.locksPerMount = locksPerMount});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_FALSE(fs::exists(ofTheStaleRun));
        for (const fs::path& other : others) EXPECT_EQ(fs::exists(other), locksPerMount) << other;
    }
}

// A TARNO.LCK in the ProBoard directory. One that a run may still hold turns
// a run away, dry runs too, names its holder on standard error and leaves
// everything as it was. One that is stale for certain is taken over by a
// real run and gone when it ends; a dry run leaves it as it is.
// The holders the lock tests judge: another machine's run, a live process
// of this machine that is not this one, and one that is gone (its start
// named too: Windows soon gives its number again). On POSIX the live one is
// a child that waits, ended with the object, and the gone one a number past
// the kernel's highest (so the tests need no number to be free).
struct LockHolders {
    LockHolder faraway = [] {
        LockHolder holder;
        holder.host = "faraway";
        holder.machine = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";
        holder.boot = "b0b0b0b0-0000-4000-8000-000000000000";
        holder.process = "12";
        holder.started = "4711";
        return holder;
    }();
    std::string livePid, liveStart, gonePid, goneStart;
#ifdef _WIN32
    IdleProcess liveProcess, endedProcess;
    LockHolders() {
        endedProcess.End();
        livePid = liveProcess.number;
        liveStart = liveProcess.started;
        gonePid = endedProcess.number;
        goneStart = endedProcess.started;
    }
#else
    pid_t live = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        return child;
    }();
    LockHolders() {
        livePid = std::to_string(live);
        liveStart = ProcessStart(live);
        long highest = 32768;
        std::ifstream("/proc/sys/kernel/pid_max") >> highest;
        gonePid = std::to_string(highest + 1);
    }
    ~LockHolders() {
        if (live <= 0) return;
        ::kill(live, SIGKILL);
        ::waitpid(live, nullptr, 0);
    }
#endif
    LockHolders(const LockHolders&) = delete;
    LockHolders& operator=(const LockHolders&) = delete;
};

TEST(RunLock, LockFileInTheFolder) {
    struct Case {
        const char* name;
        std::function<std::string()> contents;
        int modifiedHoursAgo;
        const char* holder;  // named on standard error; nullptr: stale
        bool locksPerMount = false;
    };
    const LockHolder here = OnThisMachine();
    const auto with = [&](LockHolder holder, const std::function<void(LockHolder&)>& change) {
        change(holder);
        return LockFileText(holder);
    };
    const LockHolders holders;
    const LockHolder& faraway = holders.faraway;
    const std::string &livePid = holders.livePid, &liveStart = holders.liveStart;
    const std::string &gonePid = holders.gonePid, &goneStart = holders.goneStart;
#ifndef _WIN32
    ASSERT_GT(holders.live, 0);
#endif
    std::vector<Case> cases{
        {"another machine's", [&] { return LockFileText(faraway); }, 0, "process 12 on faraway, since "},
        {"another machine's, two hours old by the share's clock", [&] { return LockFileText(faraway); }, 2, nullptr},
        {"another machine's, its own time old, the file new",
         [&] { return with(faraway, [](LockHolder& h) { h.secondsAgo = 7200; }); }, 0, "process 12 on faraway"},
        {"another machine's whose process number runs here",
         [&] { return with(faraway, [](LockHolder& h) { h.process = ThisProcessNumber(); }); }, 0, "on faraway"},
        {"this machine's, naming this very process (its number given again)",
         [&] { return with(here, [](LockHolder& h) { h.process = ThisProcessNumber(); }); }, 0, nullptr},
        {"this machine's, from an earlier boot",
         [&] {
             return with(here, [](LockHolder& h) {
                 h.process = ThisProcessNumber();
                 h.boot = "e0e0e0e0-0000-4000-8000-000000000000";
                 h.secondsAgo = 10LL * 365 * 24 * 3600;
             });
         },
         0, nullptr},
        {"naming no holder", [] { return std::string(); }, 0, nullptr},
        {"naming no holder, where runs elsewhere may not see the directory's lock", [] { return std::string(); }, 0,
         "(it names no holder)", true},
        {"naming no holder, two hours old there", [] { return std::string(); }, 2, nullptr, true},
        {"tarno 1.1.0's of another machine", [] { return LockFileText("faraway", "12", 60); }, 0,
         "process 12 on faraway"},
        {"this machine's, its run going on",
         [&] {
             return with(here, [&](LockHolder& h) {
                 h.process = livePid;
                 h.started = liveStart;
             });
         },
         0, "process "},
        // A run stalled on a hung share, or a clock that jumped: its process
        // goes on here, so its lock is its own however old.
        {"this machine's, its run going on, two hours old on a share",
         [&] {
             return with(here, [&](LockHolder& h) {
                 h.process = livePid;
                 h.started = liveStart;
             });
         },
         2, "process ", true},
        {"this machine's, its number given to another process since",
         [&] {
             return with(here, [&](LockHolder& h) {
                 h.process = livePid;
                 h.started = liveStart + "0";
             });
         },
         0, nullptr},
        {"this machine's, its process gone",
         [&] {
             return with(here, [&](LockHolder& h) {
                 h.process = gonePid;
                 h.started = goneStart;
             });
         },
         0, nullptr},
        {"tarno 1.1.0's of this machine, its process going on", [&] { return LockFileText(here.host, livePid, 60); }, 0,
         "process "},
#ifndef _WIN32
        // (Windows has neither numberings of processes nor boot ids.)
        {"this machine's, in another numbering of processes (a container)",
         [&] {
             return with(here, [&](LockHolder& h) {
                 h.process = gonePid;
                 h.processes = "pid:[1]";
             });
         },
         0, "process "},
        {"a clone of this machine (its id, another boot, since this boot)",
         [&] {
             return with(here, [&](LockHolder& h) {
                 h.process = gonePid;
                 h.boot = "c1c1c1c1-0000-4000-8000-000000000000";
                 h.secondsAgo = 1;
             });
         },
         0, here.machine.empty() ? nullptr : "process "},
        {"tarno 1.1.0's of this machine, its process gone", [&] { return LockFileText(here.host, gonePid, 60); }, 0,
         nullptr},
#endif
    };
    // Each named by a link, and where neither links nor a rename that refuses
    // a taken name are to be had (SMB through smbnetfs): in the guard.
    std::vector<std::pair<const Case*, bool>> variants;
    for (const Case& c : cases) {
        for (const bool guarded : {false, true}) variants.emplace_back(&c, guarded);
    }
    for (const auto& [variant, guarded] : variants) {
        const Case& c = *variant;
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
            SCOPED_TRACE(std::string(c.name) + (arguments.empty() ? "" : ", " + arguments.front()) +
                         (guarded ? ", in the guard" : ""));
            HostSeamsReset reset;
            host::SimulateFileSystemForTesting({.linkError = guarded ? EPERM : 0,
                                                .exchangeError = guarded ? EINVAL : 0,
                                                .locksPerMount = c.locksPerMount});
            Scratch scratch;
            StandardSetup::WithEarlierFiles().WriteTo(scratch);
            const fs::path lock = scratch.Pb() / "TARNO.LCK";
            scratch.Write(lock, c.contents());
            fs::last_write_time(lock, fs::last_write_time(lock) - std::chrono::hours(c.modifiedHoursAgo));
            const auto before = scratch.Snapshot(scratch.Pb());
            const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
            if (c.holder != nullptr) {
                EXPECT_EQ(result.exitCode, 255) << result.output;
                EXPECT_EQ(result.LastLine(),
                          "Another run of tarno is working in this ProBoard directory; nothing was changed");
                EXPECT_NE(result.errors.find("TARNO.LCK: another run of tarno holds it"), std::string::npos)
                    << result.errors;
                EXPECT_NE(result.errors.find(c.holder), std::string::npos) << result.errors;
                EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
            } else if (arguments.empty()) {
                EXPECT_EQ(result.exitCode, 0) << result.output;
                EXPECT_FALSE(fs::exists(lock)) << "taken over, then removed";
            } else {
                EXPECT_EQ(result.LastLine(), "Done") << result.output;
                EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before) << "a dry run takes nothing over";
            }
            EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCD")) << "the guard goes with the run that made it";
        }
    }
}

// Where TARNO.LCK is given its name in the guard, TARNO.LCD, a run killed
// while it was in there leaves its lock file in it (or, killed right after
// it made the folder, nothing). That file is judged as the lock file would
// be: a stale one is taken away and the run goes on; a live run's keeps the
// run out after a while of waiting for it, naming its holder. An empty
// guard holds nobody.
TEST(RunLock, GuardLeftByAKilledRun) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> contents;  // none: an empty guard
        int modifiedHoursAgo;
        std::string holder;  // named on standard error; empty: the run converts
    };
    const LockHolders holders;
    std::vector<Case> cases{
        {"empty", [] { return std::nullopt; }, 0, ""},
        {"another machine's run in it", [&] { return LockFileText(holders.faraway); }, 0, "process 12 on faraway"},
        {"another machine's, two hours old by the share's clock", [&] { return LockFileText(holders.faraway); }, 2, ""},
    };
    LockHolder running = OnThisMachine(), gone = OnThisMachine();
    running.process = holders.livePid;
    running.started = holders.liveStart;
    gone.process = holders.gonePid;
    gone.started = holders.goneStart;
    cases.push_back({"this machine's, its run going on", [&] { return LockFileText(running); }, 0,
                     "process " + running.process + " on "});
    cases.push_back({"this machine's, its process gone", [&] { return LockFileText(gone); }, 0, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSeamsReset reset;
        host::SimulateFileSystemForTesting({.linkError = EPERM, .exchangeError = EINVAL, .locksPerMount = true});
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const fs::path guard = scratch.Pb() / "TARNO.LCD";
        fs::create_directories(guard);
        if (const auto text = c.contents()) {
            const fs::path left = guard / "TARNO.LCK.tarno-0ddba11c-1.tmp";
            scratch.Write(left, *text);
            fs::last_write_time(left, fs::last_write_time(left) - std::chrono::hours(c.modifiedHoursAgo));
        }
        const auto before = scratch.Snapshot(scratch.Pb());
        const auto guardBefore = NamesIn(guard);
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        if (!c.holder.empty()) {
            EXPECT_EQ(result.exitCode, 255) << result.output;
            EXPECT_EQ(result.LastLine(),
                      "Another run of tarno is working in this ProBoard directory; nothing was changed");
            EXPECT_NE(result.errors.find("TARNO.LCK: another run of tarno holds it: " + c.holder), std::string::npos)
                << result.errors;
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
            EXPECT_EQ(NamesIn(guard), guardBefore) << "the live run's lock file stays in the guard";
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCK"));
            EXPECT_FALSE(fs::exists(guard)) << "taken away with the stale lock file in it";
        }
    }
}

#ifndef _WIN32
// A live run of another user on this machine: its process can't be
// signalled by an ordinary user (kill gives EPERM), and is there all the
// same. Its lock is not taken over, as root or as that ordinary user.
TEST(RunLock, LockOfAnotherUsersLiveRunIsNotTakenOver) {
    const std::string init = ProcessStart(1);
    if (init.empty()) GTEST_SKIP() << "no /proc/1/stat here";
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    LockHolder holder = OnThisMachine();
    holder.process = "1";
    holder.started = init;
    scratch.Write(scratch.Pb() / "TARNO.LCK", LockFileText(holder));
    OpenScratchToOthers(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    std::vector<RunResult> results{RunInProcess(scratch.Work(), {}, scratch.Environment())};
    if (auto asNobody = RunInProcessUnprivileged(scratch.Work(), scratch.Environment(), {})) {
        results.push_back(*asNobody);
    }
    for (const RunResult& result : results) {
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");
    }
    EXPECT_NE(results.front().errors.find("process 1 on "), std::string::npos) << results.front().errors;
    EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
}
#endif

// The lock file a run makes names it, and its time is read back as it was
// written: a lock of this very run is known by its token, and its "since"
// line is the moment the run began.
TEST(RunLock, LockFileNamesItsRunAndItsTimeReadsBack) {
    for (const std::int64_t seconds :
         {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{1798968434}, std::int64_t{4102444799}}) {
        const auto text = host::TimeText(seconds);
        EXPECT_EQ(host::ParseTime(text), seconds) << text;
    }
    for (const std::string_view wrong : {"2027-02-30 10:00:00 UTC", "2027-01-03 24:00:00 UTC", "2027-01-03 10:00:00",
                                         "2027-1-03 10:00:00 UTC", "2027-01-03T10:00:00 UTC"}) {
        EXPECT_FALSE(host::ParseTime(wrong).has_value()) << wrong;
    }
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    static fs::path lock;
    static std::string seen;
    lock = scratch.Pb() / "TARNO.LCK";
    seen.clear();
    host::SetRunTokenForTesting("7e57ab1e");
    host::ObserveFileOperations([](host::FileOperation kind, std::string_view path) {
        if (seen.empty() && kind == host::FileOperation::Read && path.ends_with("MGROUPS.PB") && fs::exists(lock)) {
            std::ifstream in(lock, std::ios::binary);
            seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    });
    const auto start = std::chrono::system_clock::now();
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    host::ObserveFileOperations(nullptr);
    host::SetRunTokenForTesting({});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(fs::exists(lock));
    const LockHolder here = OnThisMachine();
    EXPECT_TRUE(seen.starts_with("tarno lock\r\ntoken: 7e57ab1e\r\nhost: " + here.host + "\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nprocess: " + ThisProcessNumber() + "\r\n"), std::string::npos) << seen;
    if (!here.boot.empty()) {
        EXPECT_NE(seen.find("\r\nboot: " + here.boot + "\r\n"), std::string::npos) << seen;
    }
    const std::size_t since = seen.find("since: ");
    ASSERT_NE(since, std::string::npos) << seen;
    const auto written = host::ParseTime(seen.substr(since + 7, 23));
    ASSERT_TRUE(written.has_value()) << seen;
    const auto began = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
    EXPECT_GE(*written, began - 1);
    EXPECT_LE(*written, began + 5);
}

// A lock file that can't be made or written for another reason than a
// folder that takes no new file (an I/O error on a soft-mounted share) would
// let a second run in unseen: the run stops before it changes anything, and
// says why. A folder that takes no new file lets the run go on to meet that
// itself ("Unable to open MGROUPS.PB", or the full disk).
TEST(RunLock, LockFileThatCannotBeMadeStopsTheRun) {
    struct Case {
        const char* name;
        host::FileOperation kind;
        int error;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"created, an I/O error", host::FileOperation::Create, EIO, 255},
        {"written, an I/O error", host::FileOperation::Write, EIO, 255},
        {"synced, an I/O error", host::FileOperation::Flush, EIO, 255},
        {"given its name, an I/O error", host::FileOperation::Link, EIO, 255},
        {"created, the disk full", host::FileOperation::Create, ENOSPC, 0},
        {"written, the disk full", host::FileOperation::Write, ENOSPC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSeamsReset reset;
        long at = 0;
        {
            Scratch clean;
            StandardSetup::WithEarlierFiles().WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {}, clean.Environment()); });
            for (std::size_t i = 0; i < trace.size() && at == 0; ++i) {
                if (trace[i].kind == c.kind && trace[i].path.find("TARNO.LCK") != std::string::npos) {
                    at = static_cast<long>(i) + 1;
                }
            }
        }
        ASSERT_NE(at, 0);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        host::InjectFault({.failAt = at, .hostError = c.error});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        host::InjectFault({});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.exitCode == 255) {
            EXPECT_EQ(result.LastLine(), "The ProBoard directory could not be locked; nothing was changed");
            EXPECT_NE(result.errors.find("TARNO.LCK"), std::string::npos) << result.errors;
            EXPECT_NE(result.errors.find(host::HostReason(c.error)), std::string::npos) << result.errors;
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
        }
        EXPECT_FALSE(fs::exists(scratch.Pb() / "TARNO.LCK"));
    }
}

// Temporary names carry a random token of the run, not its process number:
// in a container tarno is process 1 every night, and a leftover of one
// night must not have the name the next night's run makes.
TEST(RunLock, TemporaryNamesOfTwoRunsOfOneProcessDiffer) {
    std::vector<std::string> tokens;
    for (int night = 0; night < 2; ++night) {
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto trace = TraceOperations([&] { RunInProcess(scratch.Work(), {}, scratch.Environment()); });
        for (const TracedOperation& op : trace) {
            if (op.kind != host::FileOperation::Create || op.path.find("MGROUPS.PB.tarno-") == std::string::npos)
                continue;
            const std::string name = fs::path(op.path).filename().string();
            tokens.push_back(name.substr(17, name.rfind('-') - 17));
            break;
        }
    }
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[0], tokens[1]);
    for (const std::string& token : tokens) {
        EXPECT_EQ(token.size(), 8u) << token;
        EXPECT_NE(token, ThisProcessNumber());
    }
}

// A temporary name that something else already has (here a folder, which
// no run removes) is passed over for the next one.
TEST(RunLock, TakenTemporaryNameIsPassedOver) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    host::SetRunTokenForTesting("7a4e07a4");
    for (int serial = 1; serial <= 3; ++serial) {
        for (const std::string name : {"MGROUPS.PB", "MSGAREAS.PB", "TARNO.LCK"}) {
            fs::create_directory(scratch.Pb() / (name + ".tarno-7a4e07a4-" + std::to_string(serial) + ".tmp"));
        }
    }
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    host::SetRunTokenForTesting({});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.LastLine(), "Done");
}

// The lock between two processes, on every host: the test process holds it,
// the real binary is turned away; once it is given up, the binary runs.
TEST(RunLockBinary, HeldByAnotherProcess) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    {
        const host::DirectoryLock other = HoldRunLock(scratch.Pb());
        const RunResult refused = RunBinary(scratch.Work(), {"clear"}, scratch.Environment());
        EXPECT_EQ(refused.exitCode, 255) << refused.output;
        EXPECT_EQ(refused.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
    }
    const RunResult done = RunBinary(scratch.Work(), {"clear"}, scratch.Environment());
    EXPECT_EQ(done.exitCode, 0) << done.output;
}

// The lock file of a run that goes on in another process of this machine
// (here the test's own, with its start) turns the binary away; the lock
// file stays.
TEST(RunLockBinary, LockFileOfALiveRunOnThisMachine) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    LockHolder holder = OnThisMachine();
    holder.process = ThisProcessNumber();
    holder.started = ProcessStart(std::stol(ThisProcessNumber()));
    scratch.Write(scratch.Pb() / "TARNO.LCK", LockFileText(holder));
    const auto before = scratch.Snapshot(scratch.Pb());
    const RunResult refused = RunBinary(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(refused.exitCode, 255) << refused.output;
    EXPECT_EQ(refused.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");
    EXPECT_NE(refused.errors.find("process " + ThisProcessNumber() + " on " + ThisHostName()), std::string::npos)
        << refused.errors;
    EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
}

#ifndef _WIN32
// ---------------------------------------------------------------- real processes

// A set-up whose `fifo` (below the scratch root) is a FIFO: the binary waits
// there until the test writes the file's bytes.
struct HeldRun {
    Scratch scratch;
    fs::path fifo;
    Bytes contents;
    Child child;

    HeldRun(const std::string& file, std::vector<std::string> arguments, const std::string& waitFor) {
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        fifo = scratch.Root() / file;
        contents = scratch.Read(fifo);
        fs::remove(fifo);
        if (::mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
        child = StartChild({.workDir = scratch.Work(), .arguments = std::move(arguments), .environment = scratch.Environment()});
        if (!ReadUntil(child, waitFor)) throw std::runtime_error("the run never got to " + waitFor + ": " + child.output);
    }
    RunResult Release() {
        FeedFifo(fifo, contents);
        RunResult result = FinishChild(child);
        child.pid = -1;
        return result;
    }
    ~HeldRun() {
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            FinishChild(child);
        }
    }
};

// Whether this process may take a read lease on a file of its own here
// (Linux; not on every file system, and not inside some sandboxes).
bool LeasesHere(const Scratch& scratch) {
    const fs::path probe = scratch.Root() / "lease-probe";
    scratch.Write(probe, "probe");
    const int fd = ::open(probe.c_str(), O_RDONLY);
#ifdef F_SETLEASE
    const bool taken = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
#else
    const bool taken = false;
#endif
    if (fd >= 0) ::close(fd);
    fs::remove(probe);
    return taken;
}

// A tarno held at the rename of `heldAt` (support/held_main.cpp), and the
// FIFO that lets it go on.
struct HeldAtRename {
    Child child;
    fs::path fifo;
    HeldAtRename(const Scratch& scratch, const std::string& heldAt, const std::string& fifoName,
                 const std::string& fileSystem = "") {
        fifo = scratch.Root() / fifoName;
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        ChildLaunch launch{.workDir = scratch.Work(), .environment = scratch.Environment()};
        launch.environment["TARNO_HOLD_AT"] = heldAt;
        launch.environment["TARNO_HOLD_FIFO"] = fifo.string();
        if (!fileSystem.empty()) launch.environment["TARNO_TEST_FILE_SYSTEM"] = fileSystem;
        launch.binary = HeldTarnoBinary();
        child = StartChild(launch);
        if (!ReadUntil(child, "held at ")) throw std::runtime_error("never held: " + child.output);
    }
    RunResult Release() {
        if (!FeedFifo(fifo, {})) throw std::runtime_error("the held run did not go on");
        RunResult result = FinishChild(child);
        child.pid = -1;
        return result;
    }
    ~HeldAtRename() {
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            FinishChild(child);
        }
    }
};

// Whether process `pid` waits for a lease to be given up (its kernel wait
// channel names the lease), as a program opening a leased file for writing
// does; waits up to a few seconds for it.
bool WaitsForALease(pid_t pid) {
    for (int tries = 0; tries < 100; ++tries) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
        std::string channel;
        std::getline(in, channel);
        if (channel.find("lease") != std::string::npos) return true;
        ::usleep(50'000);
    }
    return false;
}

// A program that has MSGAREAS.PB open for writing (ProBoard on another
// node, a DOS program under DOSBox) would go on writing into the old file,
// which a run removes: the run is refused before it changes anything.
TEST(AnotherProgramBinary, FileOpenForWritingIsNotReplaced) {
    Scratch scratch;
    if (!LeasesHere(scratch)) GTEST_SKIP() << "no read leases here";
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    for (const char* file : {"MSGAREAS.PB", "MGROUPS.PB"}) {
        SCOPED_TRACE(file);
        const int writer = ::open((scratch.Pb() / file).c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        const RunResult refused = RunBinary(scratch.Work(), {"--backup"}, scratch.Environment());
        ::close(writer);
        EXPECT_EQ(refused.exitCode, 255) << refused.output;
        EXPECT_EQ(refused.LastLine(),
                  std::string(file) + " is open for writing in another program; nothing was changed");
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
    }
    EXPECT_EQ(RunBinary(scratch.Work(), {}, scratch.Environment()).LastLine(), "Done");
}

// A program that opens MSGAREAS.PB for writing while it is being replaced
// is held off by the lease until the run has done the step, and then the
// run sees it: it puts both files back, so that the program writes into
// the file in place. Also where MSGAREAS.PB alone can't be exchanged (a
// link into a network folder): its old file is kept under a second name,
// and goes back from there.
TEST(AnotherProgramBinary, FileOpenedForWritingDuringItsStepIsPutBack) {
    Scratch probe;
    if (!LeasesHere(probe)) GTEST_SKIP() << "no read leases here";
    for (const std::string fileSystem : {"", "no-exchange-for:MSGAREAS.PB"}) {
        SCOPED_TRACE(fileSystem.empty() ? "exchanged" : fileSystem);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const fs::path areas = scratch.Pb() / "MSGAREAS.PB";
        auto expected = scratch.Snapshot(scratch.Pb());
        std::copy_n("SAVED BY NODE 2", 15, expected.at("MSGAREAS.PB").begin() + 2);
        HeldAtRename run(scratch, "MSGAREAS.PB", "hold", fileSystem);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const int fd = ::open(areas.c_str(), O_WRONLY);
            const bool wrote = fd >= 0 && ::pwrite(fd, "SAVED BY NODE 2", 15, 2) == 15;
            ::_exit(wrote && ::close(fd) == 0 ? 0 : 1);
        }
        const bool waiting = WaitsForALease(writer);
        const RunResult result = run.Release();
        int status = 0;
        ::waitpid(writer, &status, 0);
        if (!waiting) GTEST_SKIP() << "the writer was never seen waiting for the lease";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.LastLine(), "MSGAREAS.PB is open for writing in another program; nothing was changed");
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected) << "the writer's save, in the old pair, nothing left";
    }
}

TEST(AnotherProgramBinary, SaveWhileTheRunIsHeldIsKept) {
    struct Case {
        const char* name;
        const char* fifo;
        std::vector<std::string> arguments;
        const char* waitFor;
        const char* edited;
    };
    const std::vector<Case> cases{
        // MGROUPS.PB has been read and staged; the run waits at CONFIG.PRO.
        {"MGROUPS.PB", "pb/CONFIG.PRO", {}, "Creating new MSGAREAS.PB", "MGROUPS.PB"},
        // "clear" has met MSGAREAS.PB; the run waits at SETUP.GE.
        {"MSGAREAS.PB after clear", "ge/SETUP.GE", {"clear"}, "Reading SETUP.GE", "MSGAREAS.PB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRun run(c.fifo, c.arguments, c.waitFor);
        EditInPlace(run.scratch.Pb() / c.edited);
        const Bytes saved = run.scratch.Read(run.scratch.Pb() / c.edited);
        auto others = run.scratch.Snapshot(run.scratch.Pb());
        // (The held run's temporary file and lock file go with it.)
        std::erase_if(others, [](const auto& file) {
            return file.first.find(".tarno-") != std::string::npos || file.first == "TARNO.LCK";
        });
        const RunResult result = run.Release();
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.LastLine(), std::string(c.edited) + " was changed by another program during the run; nothing was written");
        EXPECT_EQ(run.scratch.Read(run.scratch.Pb() / c.edited), saved);
        // (A FIFO is no regular file: the snapshots leave it out.)
        EXPECT_TRUE(run.scratch.Snapshot(run.scratch.Pb()) == others) << "nothing else changed, no temporary file left";
    }
}

TEST(RunLockBinary, TwoRunsOnOneDirectory) {
    HeldRun first("pb/CONFIG.PRO", {}, "Creating new MSGAREAS.PB");
    const auto before = first.scratch.Snapshot(first.scratch.Pb());
    // The held run's lock file names it.
    const Bytes lock = first.scratch.Read(first.scratch.Pb() / "TARNO.LCK");
    const std::string named(lock.begin(), lock.end());
    EXPECT_TRUE(named.starts_with("tarno lock\r\ntoken: ")) << named;
    EXPECT_NE(named.find("\r\nhost: " + ThisHostName() + "\r\n"), std::string::npos) << named;
    EXPECT_NE(named.find("\r\nprocess: " + std::to_string(first.child.pid) + "\r\n"), std::string::npos) << named;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"clear"}, {"--check"}}) {
        const RunResult second = RunChild({.workDir = first.scratch.Work(), .arguments = arguments,
                                           .environment = first.scratch.Environment()});
        EXPECT_EQ(second.exitCode, 255) << second.output;
        EXPECT_EQ(second.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");
        EXPECT_TRUE(first.scratch.Snapshot(first.scratch.Pb()) == before) << "the second run touched nothing";
    }
    const RunResult done = first.Release();
    EXPECT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(done.LastLine(), "Done");
}

// Two runs find one stale lock at the same moment, on a folder whose
// directory lock they do not see (as through two mounts of a share): the
// first is held right before it takes it over, the second takes it over and
// is held at its first file. The first then meets the second's new lock
// where the stale one was: it gives it back, untouched, and is turned away;
// the second converts. With and without an exchange of two names.
TEST(RunLockBinary, TwoRunsTakingOverOneStaleLockAtOnce) {
    for (const std::string fileSystem : {"no-locks", "no-locks,no-exchange"}) {
        SCOPED_TRACE(fileSystem);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto converted = [&] {
            Scratch twin;
            StandardSetup::WithEarlierFiles().WriteTo(twin);
            EXPECT_EQ(RunBinary(twin.Work(), {}, twin.Environment()).exitCode, 0);
            return twin.Snapshot(twin.Pb());
        }();
        // Stale for certain: this machine's, naming this test's own process
        // with another start.
        LockHolder stale = OnThisMachine();
        stale.process = ThisProcessNumber();
        stale.started = "1";
        scratch.Write(scratch.Pb() / "TARNO.LCK", LockFileText(stale));
        HeldAtRename first(scratch, "TARNO.LCK*", "first", fileSystem);
        HeldAtRename second(scratch, "MGROUPS.PB", "second", fileSystem);
        const std::string secondsLock = [&] {
            const Bytes lock = scratch.Read(scratch.Pb() / "TARNO.LCK");
            return std::string(lock.begin(), lock.end());
        }();
        EXPECT_NE(secondsLock.find("process: " + std::to_string(second.child.pid) + "\r\n"), std::string::npos)
            << secondsLock;
        const RunResult refused = first.Release();
        EXPECT_EQ(refused.exitCode, 255) << refused.output;
        EXPECT_EQ(refused.LastLine(),
                  "Another run of tarno is working in this ProBoard directory; nothing was changed");
        const Bytes lockNow = scratch.Read(scratch.Pb() / "TARNO.LCK");
        EXPECT_EQ(std::string(lockNow.begin(), lockNow.end()), secondsLock) << "the second run's lock, untouched";
        const RunResult done = second.Release();
        EXPECT_EQ(done.exitCode, 0) << done.output;
        EXPECT_EQ(done.LastLine(), "Done");
        auto after = scratch.Snapshot(scratch.Pb());
        EXPECT_TRUE(after == converted) << "converted once, no lock file or temporary file left";
    }
}

// No descriptor left to lock the folder a linked MSGAREAS.PB lies in (the
// ProBoard directory's lock and the folder's own took the last ones, so its
// lock file can't be made): that folder can't be locked, and the run stops
// before anything changes.
TEST(RunLockBinary, FolderThatCannotBeOpenedToLockStopsTheRun) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    fs::create_directories(scratch.Root() / "shared");
    fs::rename(scratch.Pb() / "MSGAREAS.PB", scratch.Root() / "shared" / "MSGAREAS.PB");
    fs::create_symlink("../shared/MSGAREAS.PB", scratch.Pb() / "MSGAREAS.PB");
    const auto before = scratch.Snapshot(scratch.Root() / "shared");
    // Standard input, output and error, and the two directories' locks.
    const RunResult result = RunChild(
        {.workDir = scratch.Work(), .arguments = {"clear"}, .environment = scratch.Environment(), .openFilesLimit = 5});
    if (result.exitCode == 126) GTEST_SKIP() << "the child's descriptor limit could not be set (valgrind keeps it)";
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_EQ(result.LastLine(), "The folder of MSGAREAS.PB could not be locked; nothing was changed");
    EXPECT_TRUE(scratch.Snapshot(scratch.Root() / "shared") == before);
}

TEST(RunLockBinary, KilledRunBlocksNothingAndItsLeftoverGoes) {
    HeldRun killed("pb/CONFIG.PRO", {}, "Creating new MSGAREAS.PB");
    ASSERT_EQ(::kill(killed.child.pid, SIGKILL), 0);
    EXPECT_EQ(FinishChild(killed.child).exitCode, 128 + SIGKILL);
    killed.child.pid = -1;
    // The staged MGROUPS.PB it left.
    std::size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(killed.scratch.Pb())) {
        leftovers += entry.path().filename().string().find(".tarno-") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(leftovers, 1u);

    fs::remove(killed.fifo);
    killed.scratch.Write(killed.fifo, killed.contents);
    const RunResult next = RunChild({.workDir = killed.scratch.Work(), .environment = killed.scratch.Environment()});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(next.LastLine(), "Done");
    for (const auto& entry : fs::directory_iterator(killed.scratch.Pb())) {
        EXPECT_EQ(entry.path().filename().string().find(".tarno-"), std::string::npos) << entry.path();
    }
}
#endif

}  // namespace
}  // namespace tarno::fixture
