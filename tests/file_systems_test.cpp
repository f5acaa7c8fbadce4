// The file systems boards live on: FAT (a DOS partition or a DOSBox disk
// image mounted on the host, a USB stick), FUSE and network file systems,
// which lack Unix modes, owners, hard links, locks or directory syncs, or
// ignore letter case. tarno works there as it does on ext4: the same console
// lines, exit codes and bytes, the names spelled as they were. The rules run
// in process through the host layer's simulated file systems, and for real on
// a FAT16 image through fusefat.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/files.hpp"
#include "run/run.hpp"
#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/fat_volume.hpp"
#endif
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The files of a plain run of the same set-up, to compare with.
std::map<std::string, Bytes> PlainRun(const StandardSetup& setup, const std::vector<std::string>& arguments) {
    Scratch scratch;
    setup.WriteTo(scratch);
    EXPECT_EQ(RunInProcess(scratch.Work(), arguments, scratch.Environment()).exitCode, 0);
    return scratch.Snapshot(scratch.Pb());
}

// A file system that can't give a file a mode (FAT through the kernel: EPERM;
// through FUSE: ENOSYS or ENOTSUP) keeps the replaced files' modes as they can
// be: not at all. Any other failure still ends the run.
TEST(FileSystemTraits, ModeChangeTheFileSystemCannotHoldIsNoFailure) {
    struct Case {
        int error;
        int exitCode;
    };
    const auto expected = PlainRun(StandardSetup::WithEarlierFiles(), {});
    for (const Case c : {Case{ENOSYS, 0}, Case{ENOTSUP, 0}, Case{EOPNOTSUPP, 0}, Case{EPERM, 0}, Case{EIO, 162},
                         Case{EROFS, 150}}) {
        SCOPED_TRACE(c.error);
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        host::SimulateFileSystemForTesting({.modeChangeError = c.error});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.exitCode == 0) {
            EXPECT_EQ(result.LastLine(), "Done");
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected);
        } else {
            EXPECT_EQ(result.LastLine(), "Runtime error " + std::to_string(c.exitCode) + " at WriteGroups.");
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
        }
    }
}

// An owner the process may not give (an ordinary user; FAT has none) is no
// failure either.
TEST(FileSystemTraits, OwnerChangeTheFileSystemCannotHoldIsNoFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "no owners on Windows files as tarno sees them";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    for (const int error : {EPERM, ENOSYS, ENOTSUP}) {
        SCOPED_TRACE(error);
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        ASSERT_EQ(::chown((scratch.Pb() / "MSGAREAS.PB").c_str(), 65534, 65534), 0);
        host::SimulateFileSystemForTesting({.ownerChangeError = error});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        struct stat info {};
        ASSERT_EQ(::stat((scratch.Pb() / "MSGAREAS.PB").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "the new file belongs to the user who ran it";
    }
#endif
}

// On a file system that ignores letter case, a probe by any spelling finds
// the file; the name on disk comes from the directory, so a replaced file
// keeps its spelling.
TEST(FileSystemTraits, ReplacedFileKeepsItsSpellingWhereCaseIsIgnored) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::WithEarlierFiles();
    setup.WriteTo(scratch);
    // Written anew under their spellings (a rename to another letter case
    // is no rename where case is ignored).
    for (const auto& [from, to] : {std::pair{"MSGAREAS.PB", "msgareas.pb"}, std::pair{"MGROUPS.PB", "Mgroups.Pb"}}) {
        const Bytes bytes = scratch.Read(scratch.Pb() / from);
        fs::remove(scratch.Pb() / from);
        scratch.Write(scratch.Pb() / to, bytes);
    }
    host::SimulateFileSystemForTesting({.ignoresCase = true});
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(NamesIn(scratch.Pb()), (std::set<std::string>{"AKA.PRO", "CONFIG.PRO", "Mgroups.Pb", "msgareas.pb"}));
}

// A new file gets the name the program gives it, whatever spelling the run
// asks for it by.
TEST(FileSystemTraits, NewFileGetsTheProgramsSpelling) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::WithEarlierFiles();
    setup.msgAreas.reset();
    setup.msgGroups.reset();
    setup.WriteTo(scratch);
    host::SimulateFileSystemForTesting({.ignoresCase = true});
    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(NamesIn(scratch.Pb()), (std::set<std::string>{"AKA.PRO", "CONFIG.PRO", "MGROUPS.PB", "MSGAREAS.PB"}));
}

// Syncing the directory after the renames makes "Done" durable. A file
// system that can't sync a directory (some FUSE and network ones) is no
// failure; any other failure is a checked stop. Every sync failing, the first
// one after MGROUPS.PB is in place fails already: MSGAREAS.PB is not put in
// place, so that it can't reach the disk before MGROUPS.PB, and MGROUPS.PB
// is put back.
TEST(FileSystemTraits, DirectoryThatCannotBeSyncedIsNoFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows renames are written through: there is no directory to sync";
#else
    struct Case {
        int error;
        int exitCode;
    };
    const auto converted = PlainRun(StandardSetup::WithEarlierFiles(), {});
    for (const Case c : {Case{EINVAL, 0}, Case{EROFS, 0}, Case{ENOTSUP, 0}, Case{EIO, 162}, Case{ENOSPC, 101}}) {
        SCOPED_TRACE(c.error);
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        host::SimulateFileSystemForTesting({.directorySyncError = c.error});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), c.exitCode == 0 ? std::string("Done")
                                                    : "Runtime error " + std::to_string(c.exitCode) + " at Run.");
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == (c.exitCode == 0 ? converted : before));
    }
#endif
}

// The operations of a successful run: the directory is synced after the last
// rename and before "Done" (the syncs before it: crash_consistency_test).
TEST(DirectorySync, ComesAfterTheLastRenameAndBeforeDone) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows renames are written through: there is no directory to sync";
#else
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"clear"}, {"--backup"}}) {
        SCOPED_TRACE(arguments.empty() ? "" : arguments.front());
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        // What the console had shown when each operation was made.
        RunResult result;
        const auto trace = TraceOperations([&] { result = RunInProcess(scratch.Work(), arguments, scratch.Environment()); });
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto renames = OperationNumbers(trace, host::FileOperation::Rename);
        const auto syncs = OperationNumbers(trace, host::FileOperation::DirectorySync);
        ASSERT_FALSE(renames.empty());
        ASSERT_FALSE(syncs.empty());
        EXPECT_GT(syncs.back(), renames.back());
        EXPECT_EQ(trace[static_cast<std::size_t>(syncs.back() - 1)].path,
                  host::HostPath(scratch.Pb().string() + "/", ""));
        EXPECT_EQ(static_cast<std::size_t>(syncs.back()), trace.size()) << "nothing after it but the last line";
        EXPECT_EQ(result.LastLine(), "Done");
    }
#endif
}

#ifndef _WIN32
// ---------------------------------------------------------------- a real FAT volume

struct FatCase {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(StandardSetup&)> alter;
    // Spellings on disk of the ProBoard files before the run.
    std::map<std::string, std::string> renamed;
    std::map<std::string, Bytes> extra;  // more files in the ProBoard directory
    int runs = 1;
};

void Place(const StandardSetup& setup, const FatCase& c, const fs::path& pb, const fs::path& ge, const fs::path& work) {
    Scratch staging;
    setup.WriteTo(staging);
    fs::create_directories(pb);
    fs::create_directories(ge);
    fs::create_directories(work);
    for (const auto& [from, to] : std::vector<std::pair<fs::path, fs::path>>{{staging.Pb(), pb}, {staging.Ge(), ge}, {staging.Work(), work}}) {
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            const std::string target = c.renamed.contains(name) ? c.renamed.at(name) : name;
            staging.Write(to / target, staging.Read(entry.path()));
        }
    }
    for (const auto& [name, bytes] : c.extra) staging.Write(pb / name, bytes);
}

std::map<std::string, std::string> EnvironmentFor(const fs::path& pb, const fs::path& ge) {
    return {{"PB", pb.string()}, {"GE", ge.string()}};
}

// The same set-up converted by the real binary on FAT and on the ordinary
// file system: the same console text, exit codes, bytes and names.
TEST(FatVolume, ConvertsAsOnTheOrdinaryFileSystem) {
    if (const auto reason = FatVolume::Unavailable()) GTEST_SKIP() << *reason;
    const std::vector<FatCase> cases{
        {"update in place", {}, [](StandardSetup&) {}},
        {"clear", {"clear"}, [](StandardSetup&) {}},
        {"no MGROUPS.PB before", {}, [](StandardSetup& s) { s.msgGroups.reset(); }},
        {"no ProBoard files before, clear", {"clear"},
         [](StandardSetup& s) {
             s.msgGroups.reset();
             s.msgAreas.reset();
         }},
        {"names in lower case on disk", {}, [](StandardSetup&) {},
         {{"MSGAREAS.PB", "msgareas.pb"}, {"MGROUPS.PB", "mgroups.pb"}}},
        {"backups, one there before in lower case", {"--backup"}, [](StandardSetup&) {}, {},
         {{"msgareas.bak", Pattern(300, 9)}}},
        {"a second run with nothing to change", {}, [](StandardSetup&) {}, {}, {}, 2},
    };
    Scratch scratch;
    FatVolume fat(scratch.Root());
    int n = 0;
    for (const FatCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandardSetup setup = StandardSetup::WithEarlierFiles();
        c.alter(setup);
        const std::string folder = "CASE" + std::to_string(++n);
        const fs::path onFat = fat.Root() / folder, onDisk = scratch.Root() / folder;
        Place(setup, c, onFat / "PB", onFat / "GE", onFat / "WORK");
        Place(setup, c, onDisk / "PB", onDisk / "GE", onDisk / "WORK");
        for (int run = 0; run < c.runs; ++run) {
            const RunResult fatRun = RunBinary(onFat / "WORK", c.arguments, EnvironmentFor(onFat / "PB", onFat / "GE"));
            const RunResult diskRun = RunBinary(onDisk / "WORK", c.arguments, EnvironmentFor(onDisk / "PB", onDisk / "GE"));
            EXPECT_EQ(fatRun.exitCode, 0) << fatRun.output;
            EXPECT_EQ(fatRun.exitCode, diskRun.exitCode);
            EXPECT_EQ(fatRun.output, diskRun.output);
            EXPECT_EQ(NamesIn(onFat / "PB"), NamesIn(onDisk / "PB")) << "spelled as they were, nothing left over";
            EXPECT_TRUE(scratch.Snapshot(onFat / "PB") == scratch.Snapshot(onDisk / "PB")) << "the same bytes";
        }
    }
}

// FAT keeps modification times in two-second steps: a save made within the
// same step keeps size and time, and the bytes show it.
TEST(FatVolume, SaveWithinTheSameTimeStepIsKept) {
    if (const auto reason = FatVolume::Unavailable()) GTEST_SKIP() << *reason;
    Scratch scratch;
    FatVolume fat(scratch.Root());
    FatCase plain{"", {}, [](StandardSetup&) {}};
    Place(StandardSetup::WithEarlierFiles(), plain, fat.Root() / "PB", scratch.Ge(), scratch.Work());
    const fs::path groups = fat.Root() / "PB" / "MGROUPS.PB";
    struct stat info {};
    ASSERT_EQ(::stat(groups.c_str(), &info), 0);
    ASSERT_EQ(info.st_mtim.tv_nsec, 0) << "FAT keeps no fraction of a second";
    static fs::path edited;
    static timespec times[2];
    edited = groups;
    times[0] = info.st_atim;
    times[1] = info.st_mtim;
    host::ObserveFileOperations([](host::FileOperation kind, std::string_view) {
        if (kind != host::FileOperation::Flush || CurrentProcedure != "Run" || edited.empty()) return;
        std::fstream out(edited, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(0);
        out.write("SAVED", 5);
        out.close();
        ::utimensat(AT_FDCWD, edited.c_str(), times, 0);
        edited.clear();
    });
    const RunResult result = RunInProcess(scratch.Work(), {}, EnvironmentFor(fat.Root() / "PB", scratch.Ge()));
    host::ObserveFileOperations(nullptr);
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_EQ(result.LastLine(), "MGROUPS.PB was changed by another program during the run; nothing was written");
    const Bytes saved = scratch.Read(groups);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 5), "SAVED");
}

// A full volume stops the run at the write, and nothing is lost.
TEST(FatVolume, FullVolumeLosesNothing) {
    if (const auto reason = FatVolume::Unavailable()) GTEST_SKIP() << *reason;
    Scratch scratch;
    FatVolume fat(scratch.Root(), 16u << 20);
    FatCase plain{"", {}, [](StandardSetup&) {}};
    Place(StandardSetup::WithEarlierFiles(), plain, fat.Root() / "PB", fat.Root() / "GE", scratch.Work());
    // Fill what is left, bar a little.
    {
        std::ofstream filler(fat.Root() / "FILLER", std::ios::binary);
        const Bytes block(4096, 0);
        while (filler.write(reinterpret_cast<const char*>(block.data()), block.size())) {
        }
    }
    fs::resize_file(fat.Root() / "FILLER", fs::file_size(fat.Root() / "FILLER") - 16 * 1024);
    const auto before = scratch.Snapshot(fat.Root() / "PB");
    const RunResult result = RunBinary(scratch.Work(), {}, EnvironmentFor(fat.Root() / "PB", fat.Root() / "GE"));
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.LastLine().starts_with("Runtime error ")) << result.output;
    EXPECT_TRUE(result.LastLine().ends_with(" at WriteAreas.")) << result.output;
    EXPECT_TRUE(scratch.Snapshot(fat.Root() / "PB") == before) << "nothing lost, nothing left";
}
#endif

}  // namespace
}  // namespace tarno::fixture
