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
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "host/files.hpp"
#include "run/run.hpp"
#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/fat_volume.hpp"
#include "support/mounts.hpp"
#include "support/processes.hpp"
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
}

// The operations of a successful run: the directory is synced after the last
// rename and before "Done" (the syncs before it: crash_consistency_test).
TEST(DirectorySync, ComesAfterTheLastRenameAndBeforeDone) {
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
        // After it the journal's last line, what the old files were kept
        // under goes, then the journal, and the lock file is looked at and
        // removed.
        for (std::size_t k = static_cast<std::size_t>(syncs.back()); k < trace.size(); ++k) {
            const bool bookkeeping = IsBookkeeping(trace[k]);
            EXPECT_TRUE(trace[k].kind == host::FileOperation::Remove || bookkeeping)
                << "operation " << k + 1 << " after it: " << static_cast<int>(trace[k].kind) << " " << trace[k].path;
        }
        EXPECT_EQ(result.LastLine(), "Done");
    }
}

// A rename is lasting once the folder it changed is synced: every folder a
// run renames in is synced after that rename. Here MSGAREAS.PB leads into
// another folder and MGROUPS.PB stays as it is, so only the backup changes
// the ProBoard folder.
TEST(DirectorySync, FolderOfEveryRenameIsSyncedAfterIt) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::WithEarlierFiles();
    setup.WriteTo(scratch);
    fs::create_directories(scratch.Root() / "shared");
    fs::rename(scratch.Pb() / "MSGAREAS.PB", scratch.Root() / "shared/MSGAREAS.PB");
    std::error_code unlinked;
    fs::create_symlink("../shared/MSGAREAS.PB", scratch.Pb() / "MSGAREAS.PB", unlinked);
    if (unlinked) GTEST_SKIP() << "no symbolic links can be made here";
    ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
    // A new group text: only the areas change.
    setup.control.replace(setup.control.find("Echo areas"), 10, "Echo zones");
    scratch.Write(scratch.Work() / "TARNO.CTL", setup.control);

    RunResult result;
    const auto trace =
        TraceOperations([&] { result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment()); });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(fs::exists(scratch.Pb() / "MSGAREAS.BAK"));
    const auto syncs = OperationNumbers(trace, host::FileOperation::DirectorySync);
    std::vector<fs::path> renamedIn;
    for (const long rename : OperationNumbers(trace, host::FileOperation::Rename)) {
        const fs::path folder = fs::path(trace[static_cast<std::size_t>(rename - 1)].path).parent_path();
        renamedIn.push_back(folder);
        EXPECT_TRUE(std::any_of(syncs.begin(), syncs.end(),
                                [&](long sync) {
                                    return sync > rename &&
                                           fs::equivalent(trace[static_cast<std::size_t>(sync - 1)].path, folder);
                                }))
            << folder << " is synced after operation " << rename;
    }
    for (const fs::path& folder : {scratch.Pb(), scratch.Root() / "shared"}) {
        EXPECT_TRUE(std::any_of(renamedIn.begin(), renamedIn.end(),
                                [&](const fs::path& f) { return fs::equivalent(f, folder); }))
            << "a name changes in " << folder;
    }
}

#ifndef _WIN32
// What strace shows of a run of the real binary: the directory synced after
// the last rename is opened as a directory and synced by the host, not only
// counted by the fault seam.
struct SystemCall {
    std::string name;
    std::vector<std::string> arguments;  // as strace shows them, quotes removed from a path
    long result = -1;
};

// One line of `strace -f -o` (a process number first), or nothing for a line
// that is no whole call.
std::optional<SystemCall> ParseStraceLine(const std::string& line) {
    static const std::regex call(R"(^(?:\[?pid\s+)?(?:\d+\]?\s+)?([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+))");
    std::smatch match;
    if (!std::regex_search(line, match, call)) return std::nullopt;
    SystemCall parsed{match[1].str(), {}, std::stol(match[3].str())};
    std::string argument;
    bool quoted = false;
    for (const char c : match[2].str()) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            parsed.arguments.push_back(argument);
            argument.clear();
        } else if (c != ' ' || quoted || !argument.empty()) {
            argument += c;
        }
    }
    parsed.arguments.push_back(argument);
    return parsed;
}

TEST(DirectorySync, ReachesTheHost) {
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    Scratch scratch;
    const fs::path probeTrace = scratch.Root() / "probe.trace";
    if (RunChild({.workDir = scratch.Root(), .arguments = {"-o", probeTrace.string(), "/bin/true"}, .binary = strace})
            .exitCode != 0) {
        GTEST_SKIP() << "strace can't trace a program here (ptrace is not permitted)";
    }
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    const fs::path traceFile = scratch.Root() / "run.trace";
    // A sanitized build's leak check can't work under a tracer.
    auto environment = scratch.Environment();
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    const RunResult result =
        RunChild({.workDir = scratch.Work(),
                  .arguments = {"-f", "-o", traceFile.string(), "-e",
                                "trace=open,openat,close,fsync,rename,renameat,renameat2", TarnoBinary()},
                  .environment = environment,
                  .binary = strace});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_EQ(result.LastLine(), "Done");

    std::ifstream lines(traceFile);
    std::map<long, std::pair<std::string, bool>> open;  // descriptor: path, opened as a directory
    bool renamed = false;
    bool syncedAfterTheLastRename = false;
    for (std::string line; std::getline(lines, line);) {
        const auto call = ParseStraceLine(line);
        if (!call || call->result < 0) continue;
        if (call->name == "open" || call->name == "openat") {
            const std::size_t at = call->name == "openat" ? 1 : 0;
            if (call->arguments.size() <= at + 1) continue;
            open[call->result] = {call->arguments[at],
                                  call->arguments[at + 1].find("O_DIRECTORY") != std::string::npos};
        } else if (call->name == "close" && !call->arguments.empty()) {
            open.erase(std::stol(call->arguments[0]));
        } else if (call->name.starts_with("rename")) {
            renamed = true;
            syncedAfterTheLastRename = false;
        } else if (call->name == "fsync" && renamed && !call->arguments.empty()) {
            const auto file = open.find(std::stol(call->arguments[0]));
            if (file != open.end() && file->second.second && fs::equivalent(file->second.first, scratch.Pb())) {
                syncedAfterTheLastRename = true;
            }
        }
    }
    EXPECT_TRUE(renamed) << "the run replaced its files";
    EXPECT_TRUE(syncedAfterTheLastRename)
        << "the ProBoard folder, opened as a directory, is synced after the last rename";
}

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
    host::ObserveFileOperations([](host::FileOperation kind, std::string_view path) {
        const bool staged = path.find(".PB.tarno-") != std::string_view::npos;
        if (kind != host::FileOperation::Flush || !staged || edited.empty()) return;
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

// MSGAREAS.PB leads to a file on a FAT volume, and its backup goes into the
// ProBoard folder on another file system: no link reaches across, so the
// backup is a copy.
TEST(FatVolume, BackupOnAnotherFileSystemIsACopy) {
    if (const auto reason = FatVolume::Unavailable()) GTEST_SKIP() << *reason;
    Scratch scratch;
    FatVolume fat(scratch.Root());
    const StandardSetup setup = StandardSetup::WithEarlierFiles();
    setup.WriteTo(scratch);
    const fs::path onFat = fat.Root() / "MSGAREAS.PB";
    const Bytes old = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    scratch.Write(onFat, old);
    fs::remove(scratch.Pb() / "MSGAREAS.PB");
    fs::create_symlink(onFat, scratch.Pb() / "MSGAREAS.PB");
    const RunResult result = RunBinary(scratch.Work(), {"--backup"}, scratch.Environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(scratch.Read(onFat), PlainRun(setup, {}).at("MSGAREAS.PB"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch.Pb() / "MSGAREAS.PB")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(scratch.Pb() / "MSGAREAS.BAK")));
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.BAK"), old);
    for (const fs::path& folder : {scratch.Pb(), fat.Root()}) {
        for (const std::string& name : NamesIn(folder)) EXPECT_EQ(name.find(".tarno-"), std::string::npos) << name;
    }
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

// ---------------------------------------------------------------- other mounts

// The standard set-up with earlier files in root/pb, root/ge and root/work.
void PlaceSetup(const fs::path& root) {
    const FatCase plain{"", {}, [](StandardSetup&) {}};
    Place(StandardSetup::WithEarlierFiles(), plain, root / "pb", root / "ge", root / "work");
}

// Everything below a folder, as paths relative to it.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// The cases of a table that can't run here are skipped one by one; the test
// skips when none could run.
struct Skips {
    std::string reasons;
    int ran = 0;
    bool Unavailable(const std::string& name, const std::optional<std::string>& reason) {
        if (reason) reasons += name + ": " + *reason + "; ";
        ran += reason ? 0 : 1;
        return reason.has_value();
    }
};

using MountCommand = std::function<std::vector<std::string>(const fs::path& from, const fs::path& at)>;

// An overlay (a container, a live system) with the board in its lower layer:
// a dry run and a check copy nothing up, and a real run only the files it
// replaces and their backups. The lock file, made and removed in the upper
// layer alone, leaves nothing there, not even a whiteout.
TEST(LayeredMount, CopiesUpOnlyWhatARealRunReplaces) {
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        bool fuse;
        std::string program;  // mount -t overlay, or fuse-overlayfs
    };
    const std::vector<Case> cases{
        {"kernel overlay", {"mount"}, false, "mount"},
        {"fuse-overlayfs", {"fuse-overlayfs"}, true, "fuse-overlayfs"},
    };
    const auto plain = PlainRun(StandardSetup::WithEarlierFiles(), {"--backup"});
    Skips skips;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (skips.Unavailable(c.name, MountsUnavailable(c.tools, c.fuse))) continue;
        Scratch scratch;
        const fs::path lower = scratch.Root() / "lower", upper = scratch.Root() / "upper",
                       work = scratch.Root() / "work";
        PlaceSetup(lower);
        fs::create_directories(upper);
        fs::create_directories(work);
        const std::string layers =
            "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
        std::vector<std::string> command{c.program};
        if (c.program == "mount") command.insert(command.end(), {"-t", "overlay", "overlay"});
        command.insert(command.end(), {"-o", layers, (scratch.Root() / "board").string()});
        Mount board(command, scratch.Root() / "board");
        const auto environment = EnvironmentFor(board.Point() / "pb", board.Point() / "ge");

        const RunResult dry = RunBinary(board.Point() / "work", {"--dry-run"}, environment);
        EXPECT_EQ(dry.exitCode, 0) << dry.output;
        const RunResult check = RunBinary(board.Point() / "work", {"--check"}, environment);
        EXPECT_EQ(check.exitCode, 1) << check.output;
        EXPECT_TRUE(Tree(upper).empty()) << "a dry run copied up " << *Tree(upper).begin();

        const RunResult real = RunBinary(board.Point() / "work", {"--backup"}, environment);
        EXPECT_EQ(real.exitCode, 0) << real.output;
        // (fuse-overlayfs marks the temporary names of the backups' links as
        // removed, with whiteouts that hide nothing; the kernel leaves none.)
        std::set<std::string> copiedUp;
        for (const std::string& name : Tree(upper)) {
            if (!fs::is_character_file(upper / name) || name.find(".tarno-") == std::string::npos)
                copiedUp.insert(name);
        }
        EXPECT_EQ(copiedUp, (std::set<std::string>{"pb", "pb/MGROUPS.BAK", "pb/MGROUPS.PB", "pb/MSGAREAS.BAK",
                                                   "pb/MSGAREAS.PB"}));
        EXPECT_TRUE(scratch.Snapshot(board.Point() / "pb") == plain)
            << "the bytes of a run on the ordinary file system";
    }
    if (skips.ran == 0) GTEST_SKIP() << skips.reasons;
}

// A read-only mount (a read-only share, a CD image, a snapshot): GEcho's
// files there are read; a ProBoard folder there is "Unable to open" for the
// dry run as for the real run, and nothing is made in it.
TEST(ReadOnlyMount, InputsAreReadAndProBoardFilesAreUnableToOpen) {
    if (const auto reason = MountsUnavailable({"mount"}, false)) GTEST_SKIP() << *reason;
    struct Case {
        const char* folder;  // mounted read-only
        std::vector<std::string> arguments;
        int exitCode;
        const char* lastLine;
    };
    const std::vector<Case> cases{
        {"ge", {}, 0, "Done"},
        {"ge", {"--dry-run"}, 0, "Done"},
        {"pb", {}, 255, "Unable to open MGROUPS.PB"},
        {"pb", {"--dry-run"}, 255, "Unable to open MGROUPS.PB"},
        {"pb", {"clear"}, 5, "Runtime error 005 at Run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.arguments.empty() ? "" : " " + c.arguments.front()));
        Scratch scratch;
        PlaceSetup(scratch.Root() / "board");
        const fs::path source = scratch.Root() / "board" / c.folder;
        const auto before = scratch.Snapshot(scratch.Root() / "board" / "pb");
        Mount readOnly({"mount", "--bind", "-o", "ro", source.string(), (scratch.Root() / "ro").string()},
                       scratch.Root() / "ro");
        const fs::path pb = std::string(c.folder) == "pb" ? readOnly.Point() : scratch.Root() / "board" / "pb";
        const fs::path ge = std::string(c.folder) == "ge" ? readOnly.Point() : scratch.Root() / "board" / "ge";
        const RunResult result = RunBinary(scratch.Root() / "board" / "work", c.arguments, EnvironmentFor(pb, ge));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), c.lastLine) << result.output;
        if (c.exitCode != 0) {
            EXPECT_TRUE(scratch.Snapshot(scratch.Root() / "board" / "pb") == before);
        }
    }
}

// On a FUSE mount (here bindfs of a scratch folder) a lock may be per
// mount: a leftover that no journal names may be the live file of a run
// through another mount, whatever its age, and stays. On the ordinary file
// system a leftover goes at once.
TEST(FuseMount, LeftoverStaysWhereRunsElsewhereMayNotSeeTheLock) {
    if (const auto reason = MountsUnavailable({"bindfs"}, true)) GTEST_SKIP() << *reason;
    for (const bool throughFuse : {true, false}) {
        SCOPED_TRACE(throughFuse ? "through bindfs" : "on the ordinary file system");
        Scratch scratch;
        PlaceSetup(scratch.Root() / "board");
        const fs::path pb = scratch.Root() / "board" / "pb";
        const fs::path young = pb / "MGROUPS.PB.tarno-123-1.tmp", old = pb / "MSGAREAS.PB.tarno-124-1.tmp";
        scratch.Write(young, "a run's at another mount, at work");
        scratch.Write(old, "left by a killed run");
        fs::last_write_time(old, fs::last_write_time(old) - std::chrono::hours(2));
        std::optional<Mount> fuse;
        if (throughFuse)
            fuse.emplace(std::vector<std::string>{"bindfs", (scratch.Root() / "board").string(),
                                                  (scratch.Root() / "fuse").string()},
                         scratch.Root() / "fuse");
        const fs::path board = throughFuse ? fuse->Point() : scratch.Root() / "board";
        const RunResult result = RunBinary(board / "work", {}, EnvironmentFor(board / "pb", board / "ge"));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(fs::exists(young), throughFuse);
        EXPECT_EQ(fs::exists(old), throughFuse);
    }
}

// A volume that takes no more files (a tmpfs whose inodes are used up, as
// XFS, NTFS and fuse2fs refuse a new file when full) fails at the temporary
// file: that is the full disk, 101, and nothing changes.
TEST(FullVolume, NoRoomForTheTemporaryFileIsDiskFull) {
    if (const auto reason = MountsUnavailable({"mount"}, false)) GTEST_SKIP() << *reason;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"clear"}}) {
        SCOPED_TRACE(arguments.empty() ? "" : arguments.front());
        Scratch scratch;
        Mount full({"mount", "-t", "tmpfs", "-o", "size=8m,nr_inodes=64", "tmpfs", (scratch.Root() / "full").string()},
                   scratch.Root() / "full");
        PlaceSetup(full.Point());
        for (int n = 0;; ++n) {
            std::ofstream filler(full.Point() / ("FILL" + std::to_string(n)));
            if (!filler) break;
        }
        const auto before = scratch.Snapshot(full.Point() / "pb");
        const RunResult result =
            RunBinary(full.Point() / "work", arguments, EnvironmentFor(full.Point() / "pb", full.Point() / "ge"));
        EXPECT_EQ(result.exitCode, 101) << result.output;
        EXPECT_EQ(result.LastLine(), "Runtime error 101 at WriteGroups.") << result.output;
        EXPECT_TRUE(scratch.Snapshot(full.Point() / "pb") == before);
    }
}

// NTFS through ntfs-3g shows a file's DOS attributes as an extended
// attribute: a replaced file keeps hidden and system and gets the archive
// bit, as on Windows; one with the read-only attribute is "Unable to open".
TEST(NtfsVolume, ReplacedFileKeepsItsDosAttributes) {
    if (const auto reason = MountsUnavailable({"mkntfs", "ntfs-3g"}, true)) GTEST_SKIP() << *reason;
    Scratch scratch;
    const fs::path image = scratch.Root() / "ntfs.img";
    { std::ofstream(image, std::ios::binary).seekp((16 << 20) - 1).put('\0'); }
    ASSERT_EQ(RunTool({"mkntfs", "-F", "-f", "-q", image.string()}), 0);
    Mount ntfs({"ntfs-3g", image.string(), (scratch.Root() / "ntfs").string()}, scratch.Root() / "ntfs");
    PlaceSetup(ntfs.Point());
    const auto attributes = [](const fs::path& file) -> std::uint32_t {
        unsigned char value[4] = {};
        if (::getxattr(file.c_str(), "system.ntfs_attrib_be", value, sizeof value) != 4) return 0xFFFFFFFF;
        return (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) | (std::uint32_t{value[2]} << 8) |
               value[3];
    };
    const auto setAttributes = [](const fs::path& file, std::uint32_t bits) {
        const unsigned char value[4] = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                                        static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
        return ::setxattr(file.c_str(), "system.ntfs_attrib_be", value, sizeof value, 0) == 0;
    };
    const fs::path groups = ntfs.Point() / "pb" / "MGROUPS.PB", areas = ntfs.Point() / "pb" / "MSGAREAS.PB";
    ASSERT_TRUE(setAttributes(groups, 0x02 | 0x04));  // hidden, system
    ASSERT_TRUE(setAttributes(areas, 0x00));
    const auto environment = EnvironmentFor(ntfs.Point() / "pb", ntfs.Point() / "ge");
    const RunResult result = RunBinary(ntfs.Point() / "work", {}, environment);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(attributes(groups), 0x02u | 0x04u | 0x20u);
    EXPECT_EQ(attributes(areas), 0x20u);

    ASSERT_TRUE(setAttributes(areas, 0x01 | 0x20));  // read-only
    const auto before = scratch.Snapshot(ntfs.Point() / "pb");
    const RunResult readOnly = RunBinary(ntfs.Point() / "work", {"clear"}, environment);
    EXPECT_EQ(readOnly.exitCode, 5) << readOnly.output;
    EXPECT_EQ(readOnly.LastLine(), "Runtime error 005 at Run.");
    EXPECT_TRUE(scratch.Snapshot(ntfs.Point() / "pb") == before);
    EXPECT_EQ(attributes(areas), 0x21u);
}
#endif

}  // namespace
}  // namespace tarno::fixture
