// Two machines on one share: the board's ProBoard folder reached through
// two sshfs mounts of one folder, as two machines reach it over the network.
// Each mount keeps its own directory locks (FUSE keeps flock per mount), so
// only the lock file that both see keeps the runs apart. One run is held at
// each of its renames in turn while the other runs through the second mount:
// the other is turned away, and the pair ends as the first run's output,
// whole, with nothing left over.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"
#include "support/runner.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#include "support/ssh_share.hpp"
#endif

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// The set-ups of the two runs differ in their control files, so that each
// run's output tells whose it is.
StandardSetup SetupOf(bool first) {
    StandardSetup setup = StandardSetup::WithEarlierFiles();
    if (!first)
        setup.control = "A O 00020 - 00020 X- 00200 - Other echo areas\r\nB R 00005 AB- 00010 1- 65535 Z6- -\r\n";
    return setup;
}

std::map<std::string, Bytes> AloneOnTheOrdinaryFileSystem(const StandardSetup& setup) {
    Scratch twin;
    setup.WriteTo(twin);
    const RunResult result = RunBinary(twin.Work(), {}, twin.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return twin.Snapshot(twin.Pb());
}

std::map<std::string, std::string> EnvironmentOf(const fs::path& pb, const fs::path& ge) {
    return {{"PB", pb.string()}, {"GE", ge.string()}};
}

TEST(NetworkShare, RunHeldAtARenameTurnsTheOtherMachinesRunAway) {
    if (const auto reason = SshShare::Unavailable()) GTEST_SKIP() << *reason;
    const auto firstAlone = AloneOnTheOrdinaryFileSystem(SetupOf(true));
    ASSERT_FALSE(firstAlone == AloneOnTheOrdinaryFileSystem(SetupOf(false))) << "the two runs must write other bytes";
    for (const char* heldAt : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        SCOPED_TRACE(std::string("held at the rename of ") + heldAt);
        Scratch first, second;
        SetupOf(true).WriteTo(first);
        SetupOf(false).WriteTo(second);
        std::optional<SshShare> share;
        try {
            share.emplace(first.Pb(), first.Root() / "share");
        } catch (const std::exception& failure) {
            GTEST_SKIP() << "no share: " << failure.what();
        }
        const fs::path fifo = first.Root() / "hold";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

        ChildSpec held{.workDir = first.Work(), .environment = EnvironmentOf(share->First(), first.Ge())};
        held.environment["TARNO_HOLD_AT"] = heldAt;
        held.environment["TARNO_HOLD_FIFO"] = fifo.string();
        held.binary = HeldTarnoBinary();
        Child child = StartChild(held);
        if (!ReadUntil(child, "held at ")) {
            ::kill(child.pid, SIGKILL);
            FAIL() << "the first run was never held: " << FinishChild(child).output;
        }

        const RunResult other =
            RunChild({.workDir = second.Work(), .environment = EnvironmentOf(share->Second(), second.Ge())});
        EXPECT_EQ(other.exitCode, 255) << other.output;
        EXPECT_EQ(other.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");

        EXPECT_TRUE(FeedFifo(fifo, {}));
        const RunResult done = FinishChild(child);
        EXPECT_EQ(done.exitCode, 0) << done.output;
        EXPECT_EQ(done.LastLine(), "Done") << done.output;
        EXPECT_TRUE(first.Snapshot(first.Pb()) == firstAlone) << "the first run's files, whole, and nothing left over";
    }
}
#else
TEST(NetworkShare, RunHeldAtARenameTurnsTheOtherMachinesRunAway) { GTEST_SKIP() << "needs sshd, sshfs and FUSE"; }
#endif

}  // namespace
}  // namespace tarno::fixture
