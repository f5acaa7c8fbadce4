// The real binary under hostile conditions: a full disk, read-only files and
// folders, missing or unreadable folders, Ctrl-C and a kill while it waits on
// an input, a FIFO where a file must be seekable, and a standard output that
// is closed or whose reader went away. Each run must end with the exit code
// and the line the program defines, and lose nothing: a failed run leaves the
// ProBoard folder as it was, without a temporary file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#endif
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The standard set-up with ProBoard files that already hold data, so that a
// lost or half-written file shows.
StandardSetup Existing() {
    StandardSetup s = StandardSetup::Make();
    s.msgAreas = Pattern(210 * 300, 3);
    s.msgGroups = Pattern(3 * 100, 4);
    return s;
}

[[maybe_unused]] bool HasLine(const RunResult& result, const std::string& line) {
    for (const auto& l : result.Lines()) {
        if (l == line) return true;
    }
    return false;
}

std::vector<std::string> Arguments(bool clear) {
    if (clear) return {"clear"};
    return {};
}

#ifndef _WIN32
ChildLaunch LaunchFor(const Scratch& scratch, bool clear) {
    ChildLaunch launch;
    launch.workDir = scratch.Work();
    launch.arguments = Arguments(clear);
    launch.environment = scratch.Environment();
    return launch;
}

// Where root could write anything, the child runs as an unprivileged user
// that owns the scratch folder (and a copy of the binary in it).
bool MakeUnprivileged(const Scratch& scratch, ChildLaunch& launch) {
    if (!RunningAsRoot()) return true;
    const auto user = UnprivilegedUser();
    if (!user) return false;
    const fs::path binary = scratch.Root() / "tarno";
    fs::copy_file(TarnoBinary(), binary, fs::copy_options::overwrite_existing);
    launch.binary = binary.string();
    launch.user = user;
    HandOver(scratch.Root(), *user);
    return true;
}

// The files a completed run of the same set-up leaves, from an undisturbed
// run of the binary in a twin folder.
std::map<std::string, Bytes> UndisturbedResult(const StandardSetup& setup, bool clear) {
    Scratch twin;
    setup.WriteTo(twin);
    const RunResult result = RunChild(LaunchFor(twin, clear));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return twin.Snapshot(twin.Pb());
}

struct DiskCase {
    const char* name;
    std::uint64_t limit;
    bool clear;
    const char* lastLine;
};

TEST(FaultBinary, FullDiskIsWriteErrorAndLosesNothing) {
    const DiskCase cases[] = {
        {"group file", 50, false, "Runtime error 101 at WriteGroups."},
        {"area file", 30000, false, "Runtime error 101 at WriteAreas."},
        {"area file after clear", 30000, true, "Runtime error 101 at WriteAreas."},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        Existing().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        ChildLaunch launch = LaunchFor(scratch, c.clear);
        launch.fileSizeLimit = c.limit;
        const RunResult result = RunChild(launch);
        EXPECT_EQ(result.exitCode, 101) << result.output;
        EXPECT_EQ(result.LastLine(), c.lastLine) << result.output;
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    }
}

struct PermissionCase {
    const char* path;  // below the scratch root
    mode_t mode;
    bool clear;
    int exitCode;
    const char* lastLine;
};

// The inputs are only read: a read-only one is read. The ProBoard files are
// replaced: a read-only one is "Unable to open", and so is a folder that
// takes no new file.
TEST(FaultBinary, ReadOnlyFilesAndFolders) {
    const PermissionCase cases[] = {
        {"ge/SETUP.GE", 0444, false, 0, "Done"},
        {"ge/AREAFILE.GE", 0444, false, 0, "Done"},
        {"ge/AREAFILE.GEX", 0444, false, 0, "Done"},
        {"pb/AKA.PRO", 0444, false, 0, "Done"},
        {"pb/CONFIG.PRO", 0444, false, 0, "Done"},
        {"ge", 0555, false, 0, "Done"},
        {"pb/MGROUPS.PB", 0444, false, 255, "Unable to open MGROUPS.PB"},
        {"pb/MGROUPS.PB", 0644, false, 255, "Unable to open MGROUPS.PB"},  // another user's
        {"pb/MSGAREAS.PB", 0444, false, 255, "Unable to open MSGAREAS.PB"},
        {"pb/MSGAREAS.PB", 0444, true, 5, "Runtime error 005 at Run."},
        {"pb", 0555, false, 255, "Unable to open MGROUPS.PB"},
        {"pb", 0555, true, 5, "Runtime error 005 at Run."},
        {"ge", 0, false, 255, "Unable to open SETUP.GE"},
        {"pb", 0, false, 255, "Unable to open MGROUPS.PB"},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.mode) + (c.clear ? " with clear" : ""));
        Scratch scratch;
        Existing().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        ChildLaunch launch = LaunchFor(scratch, c.clear);
        if (!MakeUnprivileged(scratch, launch)) GTEST_SKIP() << "no unprivileged user to run as";
        if (c.mode == 0644) {
            // Writable for its owner, root; the run is another user's.
            if (!RunningAsRoot()) continue;
            ASSERT_EQ(::chown((scratch.Root() / c.path).c_str(), 0, 0), 0);
        }
        fs::permissions(scratch.Root() / c.path, static_cast<fs::perms>(c.mode));
        const RunResult result = RunChild(launch);
        fs::permissions(scratch.Root() / c.path, fs::perms::owner_all);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), c.lastLine) << result.output;
        if (c.clear) {
            EXPECT_TRUE(HasLine(result, "Erasing MSGAREAS.PB")) << result.output;
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
        }
    }
}

// A file without any write permission bit is read-only for every user, as
// DOS's read-only attribute is: root, who may write any file, is turned away
// from a read-only ProBoard file all the same, and reads a read-only input.
TEST(FaultBinary, ReadOnlyFileBindsRootToo) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root";
    const PermissionCase cases[] = {
        {"pb/MGROUPS.PB", 0444, false, 255, "Unable to open MGROUPS.PB"},
        {"pb/MSGAREAS.PB", 0444, false, 255, "Unable to open MSGAREAS.PB"},
        {"pb/MSGAREAS.PB", 0444, true, 5, "Runtime error 005 at Run."},
        {"ge/SETUP.GE", 0444, false, 0, "Done"},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.clear ? " with clear" : ""));
        Scratch scratch;
        Existing().WriteTo(scratch);
        fs::permissions(scratch.Root() / c.path, static_cast<fs::perms>(c.mode));
        const auto before = scratch.Snapshot(scratch.Pb());
        const RunResult result = RunChild(LaunchFor(scratch, c.clear));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), c.lastLine) << result.output;
        if (c.exitCode != 0) {
            EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
        }
    }
}

TEST(FaultBinary, ReadOnlyControlFileIsEnough) {
    // TARNO.CTL is a text file opened for reading only.
    Scratch scratch;
    Existing().WriteTo(scratch);
    ChildLaunch launch = LaunchFor(scratch, false);
    if (!MakeUnprivileged(scratch, launch)) GTEST_SKIP() << "no unprivileged user to run as";
    fs::permissions(scratch.Work() / "TARNO.CTL", static_cast<fs::perms>(0444));
    const RunResult result = RunChild(launch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.LastLine(), "Done");
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB").size(), 200u);
}

#endif

struct FolderCase {
    const char* variable;  // the one pointing at a folder that isn't there
    bool clear;
    int exitCode;
    const char* lastLine;
};

TEST(FaultBinary, MissingFolders) {
    const FolderCase cases[] = {
        {"GE", false, 255, "Unable to open SETUP.GE"},
        {"PB", false, 255, "Unable to open MGROUPS.PB"},
        // Creating a file in a folder that isn't there: DOS's "path not found".
        {"PB", true, 3, "Runtime error 003 at Run."},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + (c.clear ? " with clear" : ""));
        Scratch scratch;
        Existing().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
#ifdef _WIN32
        auto environment = scratch.Environment();
        environment[c.variable] = (scratch.Root() / "nowhere").string();
        const RunResult result = RunBinary(scratch.Work(), Arguments(c.clear), environment);
#else
        ChildLaunch launch = LaunchFor(scratch, c.clear);
        launch.environment[c.variable] = (scratch.Root() / "nowhere").string();
        const RunResult result = RunChild(launch);
#endif
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), c.lastLine) << result.output;
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    }
}

#ifndef _WIN32
// A set-up in which `file` (below the scratch root) is a FIFO, so that the
// binary waits at that input until the test writes the file's bytes.
struct FifoSetup {
    Scratch scratch;
    std::map<std::string, Bytes> before;
    fs::path fifo;
    Bytes contents;

    FifoSetup(const std::string& file) {
        Existing().WriteTo(scratch);
        fifo = scratch.Root() / file;
        contents = scratch.Read(fifo);
        fs::remove(fifo);
        if (::mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
        before = scratch.Snapshot(scratch.Pb());
    }
};

struct InterruptCase {
    const char* fifo;
    bool clear;
    const char* waitFor;  // the line shown just before the input is opened
};

// Ctrl-C, and being told to end (SIGTERM: a shutdown, a service manager) or
// losing the terminal (SIGHUP), while the run waits on an input.
TEST(FaultBinary, CtrlCWhileWaitingOnAnInputChangesNothing) {
    const InterruptCase cases[] = {
        // After "clear" has staged the emptied MSGAREAS.PB.
        {"ge/SETUP.GE", true, "Reading SETUP.GE"},
        // After MGROUPS.PB is staged, before MSGAREAS.PB is.
        {"pb/CONFIG.PRO", false, "Creating new MSGAREAS.PB"},
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const InterruptCase& c : cases) {
            SCOPED_TRACE(std::string(c.fifo) + ", signal " + std::to_string(signal));
            FifoSetup setup(c.fifo);
            Child child = StartChild(LaunchFor(setup.scratch, c.clear));
            ASSERT_TRUE(ReadUntil(child, c.waitFor)) << child.output;
            ::kill(child.pid, signal);
            EXPECT_TRUE(FeedFifo(setup.fifo, setup.contents));
            const RunResult result = FinishChild(child);
            EXPECT_EQ(result.exitCode, 255) << result.output;
            EXPECT_EQ(result.LastLine(), "^C") << result.output;
            EXPECT_TRUE(setup.scratch.Snapshot(setup.scratch.Pb()) == setup.before) << "a file changed or was left";
        }
    }
}

// Started with SIGHUP ignored (nohup), the run keeps it ignored.
TEST(FaultBinary, HangUpIgnoredAtTheStartStaysIgnored) {
    FifoSetup setup("pb/CONFIG.PRO");
    ChildLaunch launch = LaunchFor(setup.scratch, false);
    launch.ignoredSignals = {SIGHUP};
    Child child = StartChild(launch);
    ASSERT_TRUE(ReadUntil(child, "Creating new MSGAREAS.PB")) << child.output;
    ::kill(child.pid, SIGHUP);
    EXPECT_TRUE(FeedFifo(setup.fifo, setup.contents));
    const RunResult result = FinishChild(child);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.LastLine(), "Done");
}

TEST(FaultBinary, KilledWhileFilesAreStagedKeepsTheOldFiles) {
    FifoSetup setup("pb/CONFIG.PRO");
    Child child = StartChild(LaunchFor(setup.scratch, false));
    ASSERT_TRUE(ReadUntil(child, "Creating new MSGAREAS.PB")) << child.output;
    ::kill(child.pid, SIGKILL);
    const RunResult result = FinishChild(child);
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
    const auto after = setup.scratch.Snapshot(setup.scratch.Pb());
    for (const auto& [name, bytes] : setup.before) {
        ASSERT_EQ(after.count(name), 1u) << name;
        EXPECT_EQ(after.at(name), bytes) << name;
    }
    // Only staged copies and the run's lock file can be left beside them,
    // never mistaken for the files (the next run removes the copies and takes
    // the lock file over: RunLockBinary).
    for (const auto& [name, bytes] : after) {
        if (setup.before.count(name) == 0 && name != "TARNO.LCK") {
            EXPECT_NE(name.find(".tarno-"), std::string::npos) << name;
        }
    }
}

TEST(FaultBinary, FifoWhereTheFileMustBeSeekableIsACheckedStop) {
    // AREAFILE.GE is read at the offsets of the index: a FIFO can't seek.
    FifoSetup setup("ge/AREAFILE.GE");
    Child child = StartChild(LaunchFor(setup.scratch, false));
    ASSERT_TRUE(ReadUntil(child, "Reading AREAFILE.GE")) << child.output;
    EXPECT_TRUE(FeedFifo(setup.fifo, setup.contents));
    const RunResult result = FinishChild(child);
    EXPECT_EQ(result.exitCode, 156) << result.output;
    EXPECT_EQ(result.LastLine(), "Runtime error 156 at ReadAreas.") << result.output;
    EXPECT_EQ(setup.scratch.Snapshot(setup.scratch.Pb()), setup.before);
}

#endif

TEST(FaultBinary, LostStandardOutputKeepsAFailureItsExitCode) {
    // (A successful run without standard output is covered with the other
    // runs of the binary; here the run fails and must still say so.)
#ifdef _WIN32
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "broken pipe");
#else
    for (const StandardOutput output : {StandardOutput::Closed, StandardOutput::BrokenPipe}) {
        SCOPED_TRACE(output == StandardOutput::Closed ? "closed" : "broken pipe");
#endif
        StandardSetup s = Existing();
        s.config = ConfigFile(1999);  // "Error reading CONFIG.PRO"
        Scratch scratch;
        s.WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
#ifdef _WIN32
        BinaryOptions options;
        options.closeStdout = closed;
        options.brokenStdout = !closed;
        const RunResult result = RunBinary(scratch.Work(), {}, scratch.Environment(), options);
#else
        ChildLaunch launch = LaunchFor(scratch, false);
        launch.output = output;
        const RunResult result = RunChild(launch);
#endif
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    }
}

#ifndef _WIN32
TEST(FaultBinary, ReaderGoneDuringTheRunKeepsTheRun) {
    FifoSetup setup("pb/CONFIG.PRO");
    Child child = StartChild(LaunchFor(setup.scratch, false));
    ASSERT_TRUE(ReadUntil(child, "Creating new MSGAREAS.PB")) << child.output;
    CloseOutput(child);  // "Done" will meet a broken pipe
    EXPECT_TRUE(FeedFifo(setup.fifo, setup.contents));
    const RunResult result = FinishChild(child);
    EXPECT_EQ(result.exitCode, 0);
    // The FIFO stands where CONFIG.PRO was; the two files are the ones an
    // undisturbed run writes.
    const auto expected = UndisturbedResult(Existing(), false);
    const auto after = setup.scratch.Snapshot(setup.scratch.Pb());
    EXPECT_EQ(after.at("MGROUPS.PB"), expected.at("MGROUPS.PB"));
    EXPECT_EQ(after.at("MSGAREAS.PB"), expected.at("MSGAREAS.PB"));
}

#else
// Windows has no resource limits, no POSIX users and no FIFOs: these cases
// run on POSIX hosts only. Their outcomes on Windows are covered in process
// (the fault seam's disk-full and interruption cases, the read-only
// attribute in WindowsFiles) and by the Windows tests of the binary.
TEST(FaultBinary, FullDiskIsWriteErrorAndLosesNothing) {
    GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) stands in for the full disk; Windows has none";
}
TEST(FaultBinary, ReadOnlyFilesAndFolders) { GTEST_SKIP() << "needs a POSIX user without rights and permission bits"; }
TEST(FaultBinary, ReadOnlyFileBindsRootToo) { GTEST_SKIP() << "needs POSIX permission bits and root"; }
TEST(FaultBinary, ReadOnlyControlFileIsEnough) { GTEST_SKIP() << "needs a POSIX user without rights"; }
TEST(FaultBinary, CtrlCWhileWaitingOnAnInputChangesNothing) {
    GTEST_SKIP() << "needs a FIFO to hold the binary and a signal to interrupt it";
}
TEST(FaultBinary, KilledWhileFilesAreStagedKeepsTheOldFiles) { GTEST_SKIP() << "needs a FIFO to hold the binary"; }
TEST(FaultBinary, HangUpIgnoredAtTheStartStaysIgnored) { GTEST_SKIP() << "no signals on Windows"; }
TEST(FaultBinary, FifoWhereTheFileMustBeSeekableIsACheckedStop) { GTEST_SKIP() << "no FIFOs on Windows"; }
TEST(FaultBinary, ReaderGoneDuringTheRunKeepsTheRun) { GTEST_SKIP() << "needs a FIFO to hold the binary"; }
#endif

}  // namespace
}  // namespace tarno::fixture
