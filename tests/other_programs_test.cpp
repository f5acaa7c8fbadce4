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
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/files.hpp"
#include "host/staged_file.hpp"
#include "run/run.hpp"
#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#endif
#include "support/runner.hpp"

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
                if (!exchange) host::SimulateFileSystemForTesting({.exchangeError = EINVAL});
                long at = 0;
                {
                    Scratch clean;
                    StandardSetup::WithEarlierFiles().WriteTo(clean);
                    const auto trace =
                        TraceOperations([&] { RunInProcess(clean.Work(), c.arguments, clean.Environment()); });
                    const std::string_view saved = c.edited;
                    switch (c.when) {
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
                StandardSetup::WithEarlierFiles().WriteTo(scratch);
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
        {"MGROUPS.PB", "WriteGroups", {"--check"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.arguments.empty() ? "" : " " + c.arguments.front()));
        HostSeamsReset reset;
        long at = 0;
        {
            Scratch clean;
            StandardSetup::WithEarlierFiles().WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), c.arguments, clean.Environment()); });
            at = LastOperation(trace, [&](const TracedOperation& op) {
                return op.kind == host::FileOperation::Read && op.procedure == c.readBy;
            });
        }
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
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
        .act =
            [&] {
                scratch.Write(scratch.Pb() / "theirs.tmp", theirs);
                fs::rename(scratch.Pb() / "theirs.tmp", groups);
            },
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
        .when = [](host::FileOperation kind, std::string_view) {
            return kind == host::FileOperation::Flush && CurrentProcedure == "Run";
        },
        .act = [&] {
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

// A folder whose lock runs on other machines or through other mounts may not
// see (a network or FUSE file system): a young leftover may be such a run's
// file in the middle of its work, and stays; one older than an hour goes.
TEST(RunLock, LeftoverOnASharedFolderGoesOnlyOnceOld) {
    for (const bool locksPerMount : {false, true}) {
        SCOPED_TRACE(locksPerMount ? "locks per mount" : "local file system");
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const fs::path young = scratch.Pb() / "MGROUPS.PB.tarno-123-1.tmp";
        const fs::path old = scratch.Pb() / "MSGAREAS.PB.tarno-124-1.tmp";
        scratch.Write(young, "another run's, at work");
        scratch.Write(old, "left by a killed run");
        fs::last_write_time(old, fs::last_write_time(old) - std::chrono::hours(2));
        host::SimulateFileSystemForTesting({.locksPerMount = locksPerMount});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(fs::exists(young), locksPerMount);
        EXPECT_FALSE(fs::exists(old));
    }
}

// A TARNO.LCK in the ProBoard directory. One that a run may still hold turns
// a run away, dry runs too, names its holder on standard error and leaves
// everything as it was. A stale one (its process gone from this machine, or
// older than an hour by its time and by the file's) is taken over by a real
// run and gone when it ends; a dry run leaves it as it is.
TEST(RunLock, LockFileInTheFolder) {
    struct Case {
        const char* name;
        std::string contents;
        int modifiedHoursAgo;
        const char* holder;  // named on standard error; nullptr: stale
    };
    const std::string here = ThisHostName();
    const std::vector<Case> cases{
        {"another machine's", LockFileText("faraway", "12", 60), 0, "process 12 on faraway, since "},
        {"another machine's, two hours old", LockFileText("faraway", "12", 7200), 2, nullptr},
        {"another machine's, its time old, the file new", LockFileText("faraway", "12", 7200), 0, "process 12"},
        {"another machine's, the file old, its time new", LockFileText("faraway", "12", 60), 2, "process 12"},
        {"this machine's, its process gone", LockFileText(here, "999999999", 60), 0, nullptr},
        {"this machine's, naming this very process (its number used again)", LockFileText(here, host::ProcessTag(), 60),
         0, nullptr},
        {"naming no holder", "", 0, "(it names no holder)"},
        {"naming no holder, two hours old", "", 2, nullptr},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
            SCOPED_TRACE(std::string(c.name) + (arguments.empty() ? "" : ", " + arguments.front()));
            Scratch scratch;
            StandardSetup::WithEarlierFiles().WriteTo(scratch);
            const fs::path lock = scratch.Pb() / "TARNO.LCK";
            scratch.Write(lock, c.contents);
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
        }
    }
}

// A temporary name that something else already has (here a folder, which
// no run removes) is passed over for the next one.
TEST(RunLock, TakenTemporaryNameIsPassedOver) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    const std::string tag = host::ProcessTag();
    for (int serial = 1; serial <= 3; ++serial) {
        fs::create_directory(scratch.Pb() / ("MGROUPS.PB.tarno-" + tag + "-" + std::to_string(serial) + ".tmp"));
        fs::create_directory(scratch.Pb() / ("MSGAREAS.PB.tarno-" + tag + "-" + std::to_string(serial) + ".tmp"));
    }
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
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
// (here the test's own) turns the binary away; the lock file stays.
TEST(RunLockBinary, LockFileOfALiveRunOnThisMachine) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    scratch.Write(scratch.Pb() / "TARNO.LCK", LockFileText(ThisHostName(), host::ProcessTag(), 5));
    const auto before = scratch.Snapshot(scratch.Pb());
    const RunResult refused = RunBinary(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(refused.exitCode, 255) << refused.output;
    EXPECT_EQ(refused.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");
    EXPECT_NE(refused.errors.find("process " + host::ProcessTag() + " on " + ThisHostName()), std::string::npos)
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
    EXPECT_TRUE(named.starts_with("host: " + ThisHostName() + "\r\nprocess: " + std::to_string(first.child.pid) +
                                  "\r\nsince: "))
        << named;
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

// No descriptor left to open the folder a linked MSGAREAS.PB lies in (the
// ProBoard directory's lock took the last one): that folder can't be locked,
// and the run stops before anything changes.
TEST(RunLockBinary, FolderThatCannotBeOpenedToLockStopsTheRun) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    fs::create_directories(scratch.Root() / "shared");
    fs::rename(scratch.Pb() / "MSGAREAS.PB", scratch.Root() / "shared" / "MSGAREAS.PB");
    fs::create_symlink("../shared/MSGAREAS.PB", scratch.Pb() / "MSGAREAS.PB");
    const auto before = scratch.Snapshot(scratch.Root() / "shared");
    // Standard input, output and error, and the ProBoard directory's lock.
    const RunResult result = RunChild(
        {.workDir = scratch.Work(), .arguments = {"clear"}, .environment = scratch.Environment(), .openFilesLimit = 4});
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
