// Two machines on one share: the board's ProBoard folder reached through
// two mounts of one folder, as two machines reach it over the network: two
// sshfs mounts, and two smbnetfs mounts of an smbd's share (SMB 3). Each
// mount keeps its own directory locks (FUSE keeps flock per mount), so only
// the lock file that both see keeps the runs apart. On sshfs, one run is held
// at each of its renames in turn while the other runs through the second
// mount: the other is turned away, and the pair ends as the first run's
// output, whole, with nothing left over. On SMB, whose client has no links,
// no rename that refuses a taken name and no O_EXCL, two runs start at one
// moment, round after round: one converts, the other is turned away naming
// it; and a file that the other machine holds open is a refusal, the pair
// whole.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "support/fixtures.hpp"
#include "support/runner.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#include "support/smb_share.hpp"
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

// The same with a MSGAREAS.PB of 10,000 more records: through smbnetfs such a
// run takes about half a second, so that two runs started at one moment meet
// while each tries to take the lock file, however their starts differ.
StandardSetup LongerSetupOf(bool first) {
    StandardSetup setup = SetupOf(first);
    setup.msgAreas->resize(setup.msgAreas->size() + std::size_t{10000} * 300);
    return setup;
}

std::map<std::string, Bytes> AloneOnTheOrdinaryFileSystem(const StandardSetup& setup,
                                                          const std::vector<std::string>& arguments = {}) {
    Scratch twin;
    setup.WriteTo(twin);
    const RunResult result = RunBinary(twin.Work(), arguments, twin.Environment());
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

        ChildLaunch held{.workDir = first.Work(), .environment = EnvironmentOf(share->First(), first.Ge())};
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

// A board on an SMB share of the test's own: the ProBoard folder of each
// case is a new folder on the share (no client has seen it yet), holding
// the files of `board`; each machine has its own GEcho folder and TARNO.CTL.
struct SmbBoard {
    StandardSetup (*setupOf)(bool first) = SetupOf;
    Scratch first, second;
    fs::path served = first.Root() / "served";
    std::optional<SmbShare> share;
    int folders = 0;

    // Skips (through the caller's return) where the share can't be had.
    std::optional<std::string> Start() {
        if (auto reason = SmbShare::Unavailable()) return reason;
        setupOf(true).WriteTo(first);
        setupOf(false).WriteTo(second);
        fs::create_directories(served);
        try {
            share.emplace(served, first.Root() / "smb");
        } catch (const std::exception& failure) {
            return std::string("no share: ") + failure.what();
        }
        return std::nullopt;
    }
    // A new ProBoard folder with the files of before; its name.
    std::string NewFolder() {
        const std::string name = "pb" + std::to_string(++folders);
        fs::create_directories(served / name);
        for (const auto& [file, bytes] : first.Snapshot(first.Pb())) first.Write(served / name / file, bytes);
        return name;
    }
    std::map<std::string, std::string> Through(bool firstMachine, const std::string& folder) const {
        return EnvironmentOf((firstMachine ? share->First() : share->Second()) / folder,
                             firstMachine ? first.Ge() : second.Ge());
    }
    fs::path WorkOf(bool firstMachine) const { return firstMachine ? first.Work() : second.Work(); }
};

std::set<std::string> NamesOf(const std::map<std::string, Bytes>& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    return names;
}

TEST(SmbShareBoard, TwoRunsAtOneMomentThroughTwoMachinesConvertOnce) {
    SmbBoard board{LongerSetupOf};
    if (const auto reason = board.Start()) GTEST_SKIP() << *reason;
    const std::map<std::string, Bytes> before = board.first.Snapshot(board.first.Pb());
    const std::array<std::map<std::string, Bytes>, 2> alone{
        AloneOnTheOrdinaryFileSystem(LongerSetupOf(true), {"--backup"}),
        AloneOnTheOrdinaryFileSystem(LongerSetupOf(false), {"--backup"})};
    ASSERT_FALSE(alone[0] == alone[1]) << "the two runs must write other bytes";
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string folder = board.NewFolder();
        std::array<RunningBinary, 2> runs{StartBinary(board.WorkOf(true), {"--backup"}, board.Through(true, folder)),
                                          StartBinary(board.WorkOf(false), {"--backup"}, board.Through(false, folder))};
        const std::array<int, 2> processes{runs[0].pid, runs[1].pid};
        const std::array<RunResult, 2> results{FinishBinary(runs[0]), FinishBinary(runs[1])};
        const int winners = (results[0].exitCode == 0) + (results[1].exitCode == 0);
        ASSERT_EQ(winners, 1) << results[0].output << results[0].errors << results[1].output << results[1].errors;
        const std::size_t won = results[0].exitCode == 0 ? 0 : 1, lost = 1 - won;
        EXPECT_EQ(results[won].LastLine(), "Done");
        EXPECT_EQ(results[lost].exitCode, 255);
        EXPECT_EQ(results[lost].LastLine(),
                  "Another run of tarno is working in this ProBoard directory; nothing was changed");
        EXPECT_NE(results[lost].errors.find("another run of tarno holds it: process " + std::to_string(processes[won]) +
                                            " on "),
                  std::string::npos)
            << results[lost].errors;
        // The pair is the winner's, its backups the pair of before, and no
        // lock file, journal, guard or temporary name stays.
        const std::map<std::string, Bytes> now = board.first.Snapshot(board.served / folder);
        EXPECT_TRUE(now == alone[won]);
        EXPECT_TRUE(now.at("MGROUPS.BAK") == before.at("MGROUPS.PB") &&
                    now.at("MSGAREAS.BAK") == before.at("MSGAREAS.PB"));
        EXPECT_EQ(NamesIn(board.served / folder), NamesOf(alone[won]));
    }
}

TEST(SmbShareBoard, FileHeldOpenOnTheOtherMachineIsARefusal) {
    SmbBoard board;
    if (const auto reason = board.Start()) GTEST_SKIP() << *reason;
    const std::map<std::string, Bytes> before = board.first.Snapshot(board.first.Pb());
    const std::map<std::string, Bytes> converted = AloneOnTheOrdinaryFileSystem(SetupOf(true), {"--backup"});
    struct Case {
        const char* held;
        std::optional<std::chrono::milliseconds> closedAfter;  // none: until the run has ended
    };
    for (const Case c : {Case{"MSGAREAS.PB", std::nullopt}, Case{"MGROUPS.PB", std::nullopt},
                         Case{"MSGAREAS.PB", std::chrono::milliseconds(500)}}) {
        SCOPED_TRACE(std::string(c.held) + (c.closedAfter ? " closed soon" : " held"));
        const std::string folder = board.NewFolder();
        // A node of the board that reads the file, on the other machine.
        const int reader = ::open((board.share->Second() / folder / c.held).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::thread closer;
        if (c.closedAfter) {
            closer = std::thread([&] {
                std::this_thread::sleep_for(*c.closedAfter);
                ::close(reader);
            });
        }
        const RunResult result = RunBinary(board.WorkOf(true), {"--backup"}, board.Through(true, folder));
        if (closer.joinable()) {
            closer.join();
        } else {
            ::close(reader);
        }
        const std::map<std::string, Bytes> now = board.first.Snapshot(board.served / folder);
        if (c.closedAfter) {
            EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
            EXPECT_TRUE(now == converted);
        } else {
            EXPECT_EQ(result.exitCode, 255) << result.errors;
            EXPECT_EQ(result.LastLine(), std::string(c.held) + " is in use by another program; nothing was changed");
            EXPECT_NE(result.errors.find(std::string(c.held) + ": rename: "), std::string::npos) << result.errors;
            EXPECT_NE(result.errors.find("another program holds it open"), std::string::npos) << result.errors;
            // The pair whole, as before; the backups put in place first are gone again.
            EXPECT_TRUE(now == before);
        }
        EXPECT_EQ(NamesIn(board.served / folder), NamesOf(now));
    }
}
#else
TEST(NetworkShare, RunHeldAtARenameTurnsTheOtherMachinesRunAway) { GTEST_SKIP() << "needs sshd, sshfs and FUSE"; }
TEST(SmbShareBoard, TwoRunsAtOneMomentThroughTwoMachinesConvertOnce) {
    GTEST_SKIP() << "needs smbd, smbnetfs and FUSE";
}
TEST(SmbShareBoard, FileHeldOpenOnTheOtherMachineIsARefusal) { GTEST_SKIP() << "needs smbd, smbnetfs and FUSE"; }
#endif

}  // namespace
}  // namespace tarno::fixture
