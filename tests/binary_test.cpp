// The real tarno binary: exit codes, the standard output line of a checked
// stop, plain output on a pipe and colours on a terminal, a closed or broken
// standard output, and Ctrl-C or a kill while it waits for a file.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t GroupRecordBytes = 100;  // one MGROUPS.PB record

TEST(Binary, StandardSetupConvertsWithPlainOutputOnAPipe) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    BinaryOptions options;
    options.extraEnvironment = {{"TERM", "xterm-256color"}};  // a pipe is plain whatever TERM says
    const RunResult result = RunBinary(scratch.Work(), {}, scratch.Environment(), options);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.LastLine(), "Done");
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.output.rfind("GEcho 1.10 -> ProBoard 2.0x", 0), 0u);
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB").size(), 2 * GroupRecordBytes);
}

TEST(Binary, EmptyEnvironmentShowsTheProBoardMessage) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunBinary(scratch.Work(), {}, {});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.Steps(),
              std::vector<std::string>{"The ProBoard environment variable is not set, please correct this."});
}

TEST(Binary, CheckedStopLineIsTheLastLineOfStandardOutput) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    scratch.Write(scratch.Work() / "TARNO.CTL", "A O -0001 - 00010 - 00100 - Text\r\n");
    const RunResult result = RunBinary(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 201);
    EXPECT_EQ(result.LastLine(), "Runtime error 201 at ReadControlFile.");
    ASSERT_FALSE(result.output.empty());
    EXPECT_EQ(result.output.back(), '\n');
    const auto steps = result.Steps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2], "Reading TARNO.CTL");
}

TEST(Binary, ClosedStandardOutputStillConverts) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    BinaryOptions options;
    options.closeStdout = true;
    const RunResult result = RunBinary(scratch.Work(), {}, scratch.Environment(), options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB").size(), 2 * GroupRecordBytes);
    EXPECT_FALSE(scratch.Read(scratch.Pb() / "MSGAREAS.PB").empty());
}

TEST(Binary, BrokenPipeDoesNotEndTheRun) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    BinaryOptions options;
    options.brokenStdout = true;
    const RunResult result = RunBinary(scratch.Work(), {}, scratch.Environment(), options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB").size(), 2 * GroupRecordBytes);
    EXPECT_FALSE(scratch.Read(scratch.Pb() / "MSGAREAS.PB").empty());
}

struct TerminalCase {
    const char* name;
    std::map<std::string, std::string> environment;
    bool coloured;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class BinaryOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(BinaryOnTerminal, ColoursUnlessAskedNotTo) {
    if (!TerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    BinaryOptions options;
    options.terminalStdout = true;
    options.extraEnvironment = GetParam().environment;
    const RunResult result = RunBinary(scratch.Work(), {}, scratch.Environment(), options);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Done"), std::string::npos);
    EXPECT_EQ(result.output.find("\x1b[2J") != std::string::npos, GetParam().coloured) << "clear-screen";
    EXPECT_EQ(result.output.find('\x1b') != std::string::npos, GetParam().coloured) << "escape sequences";
}

INSTANTIATE_TEST_SUITE_P(
    Binary, BinaryOnTerminal,
    ::testing::Values(TerminalCase{"Terminal", {{"TERM", "xterm"}}, true},
                      TerminalCase{"NoColor", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
                      TerminalCase{"DumbTerminal", {{"TERM", "dumb"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- interruption

#ifdef _WIN32
// Windows has neither FIFOs to hold the binary at TARNO.CTL nor signals;
// Ctrl-C reaches a process there as a console event, which wine without a
// console can't send. The run's side of an interruption is tested in process
// (Interruption.*, Staging.InterruptionAtAnyOperationChangesNothing).
TEST(BinaryInterruption, CtrlCWhileWaitingForTheControlFile) {
    GTEST_SKIP() << "no FIFOs and no signals on Windows";
}
TEST(BinaryInterruption, KillWhileWaitingLeavesTheProBoardFiles) {
    GTEST_SKIP() << "no FIFOs to hold the binary mid-run on Windows";
}
#else
// A set-up with both ProBoard files present and TARNO.CTL a FIFO, so that
// the binary waits at TARNO.CTL, after "clear" has staged MSGAREAS.PB.
struct BlockedRun {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    std::map<std::string, fixture::Bytes> before;
    RunningBinary running;

    bool Start() {
        setup.msgGroups = Bytes(3 * GroupRecordBytes, 0x5A);
        setup.msgAreas = Bytes(7 * 300, 0xA5);
        setup.WriteTo(scratch);
        fs::remove(scratch.Work() / "TARNO.CTL");
        if (::mkfifo((scratch.Work() / "TARNO.CTL").c_str(), 0600) != 0) return false;
        before = scratch.Snapshot(scratch.Pb());
        running = StartBinary(scratch.Work(), {"clear"}, scratch.Environment());
        return ReadUntil(running, "Reading TARNO.CTL\n");
    }
    ~BlockedRun() {
        if (running.pid > 0) {
            ::kill(running.pid, SIGKILL);
            FinishBinary(running);
        }
    }
};

TEST(BinaryInterruption, CtrlCWhileWaitingForTheControlFile) {
    BlockedRun run;
    ASSERT_TRUE(run.Start()) << run.running.output;
    ASSERT_EQ(::kill(run.running.pid, SIGINT), 0);

    const int fifo = OpenFifoForWriting(run.scratch.Work() / "TARNO.CTL");
    ASSERT_GE(fifo, 0) << "the binary never opened TARNO.CTL";
    const std::string& control = run.setup.control;
    EXPECT_EQ(::write(fifo, control.data(), control.size()), static_cast<ssize_t>(control.size()));
    ::close(fifo);

    const RunResult result = FinishBinary(run.running);
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_EQ(result.LastLine(), "^C");
    EXPECT_EQ(result.output.find("Runtime error"), std::string::npos);
    // Both files byte for byte, and no staged copy left beside them.
    EXPECT_EQ(run.scratch.Snapshot(run.scratch.Pb()), run.before);
}

TEST(BinaryInterruption, KillWhileWaitingLeavesTheProBoardFiles) {
    BlockedRun run;
    ASSERT_TRUE(run.Start()) << run.running.output;
    ASSERT_EQ(::kill(run.running.pid, SIGKILL), 0);
    const RunResult result = FinishBinary(run.running);
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
    for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        EXPECT_EQ(run.scratch.Read(run.scratch.Pb() / name), run.before.at(name)) << name;
    }

    // The staged copy a killed run leaves behind does not hinder the next run.
    fs::remove(run.scratch.Work() / "TARNO.CTL");
    run.scratch.Write(run.scratch.Work() / "TARNO.CTL", run.setup.control);
    const RunResult next = RunBinary(run.scratch.Work(), {}, run.scratch.Environment());
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(run.scratch.Read(run.scratch.Pb() / "MGROUPS.PB").size(), 2 * GroupRecordBytes);
}
#endif

}  // namespace
}  // namespace tarno::fixture
