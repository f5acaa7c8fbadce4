// Files on this host: DOS file names matched without regard to case, staged
// replacement of the ProBoard files, and the table from host errors to DOS
// error numbers.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

#include "host/dos_errors.hpp"
#include "host/files.hpp"
#include "host/staged_file.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The trailing backslash is part of the argument: the host functions take the folder and the file
// name separately, so the folder has to end in a separator. On a POSIX host the result mixes both
// kinds, as in "/tmp/x\".
std::string Dos(const fs::path& dir) { return dir.string() + "\\"; }

// The names of the files and folders in `dir`.
std::set<std::string> Names(const fs::path& dir) {
    // A set, so comparisons don't depend on the order in which the host lists a folder. Folders
    // count as names too.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Reads at most 256 bytes, enough for test files that hold nothing but their own name. The buffer
// goes in at full size and is then cut to the count ReadUpTo returns, so a short file gives a
// short string, not one padded with zeros.
std::string Contents(host::File& file) {
    std::vector<Byte> buffer(256);
    buffer.resize(host::ReadUpTo(file, buffer));
    return std::string(buffer.begin(), buffer.end());
}

#ifdef _WIN32
// Windows has no permission bits (its attributes are checked in the Windows
// tests): the cases run without them.
constexpr bool HasPermissionBits = false;
// Placeholders that let the cases compile. SetMode reports success so that ASSERT_TRUE around it
// passes, and checks that compare Mode with real bits must ask HasPermissionBits first.
unsigned Mode(const fs::path&) { return 0; }
bool SetMode(const fs::path&, unsigned) { return true; }
#else
constexpr bool HasPermissionBits = true;
// Gives 0 for a file that cannot be looked up, the same as for one with no bits set. The mask
// 07777 drops the file type from st_mode and keeps the permission bits with setuid, setgid and
// sticky.
unsigned Mode(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}
bool SetMode(const fs::path& file, unsigned mode) { return ::chmod(file.c_str(), mode) == 0; }
#endif

// Asks the file system that holds the scratch folder instead of judging by platform, since one
// host can have both kinds. The probe is written in lower case and looked up in upper case, then
// removed so that it cannot turn up in a later listing.
bool CaseSensitiveFileSystem(const Scratch& scratch) {
    scratch.Write(scratch.Root() / "probe.tmp", "x");
    const bool sensitive = !fs::exists(scratch.Root() / "PROBE.TMP");
    fs::remove(scratch.Root() / "probe.tmp");
    return sensitive;
}

// ---------------------------------------------------------------- opening

struct OpenCase {
    const char* name;
    std::vector<std::string> files;    // each holds its own name
    std::vector<std::string> folders;
    // The spelling passed to the open call; it need not match any name in files or folders.
    std::string asked;
    std::optional<std::string> opened;  // which file is opened, if any
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class CaseInsensitiveOpen : public ::testing::TestWithParam<OpenCase> {};

// Each file's contents are its own name, so the text read back tells which spelling was opened,
// something the success of the open alone would not show.
TEST_P(CaseInsensitiveOpen, FindsTheRightVariant) {
    Scratch scratch;
    // Where case is ignored, spellings that differ only in case would land in one file and the
    // cases would lose their meaning.
    if (!CaseSensitiveFileSystem(scratch)) GTEST_SKIP() << "the file system ignores case itself";
    const auto& c = GetParam();
    for (const auto& f : c.files) scratch.Write(scratch.Ge() / f, f);
    for (const auto& d : c.folders) fs::create_directory(scratch.Ge() / d);

    auto binary = host::OpenForReading(Dos(scratch.Ge()), c.asked);
    auto text = host::OpenForReading(Dos(scratch.Ge()), c.asked);
    // Fatal checks, because the block below dereferences both results and must not do so when
    // nothing was opened.
    ASSERT_EQ(binary.file.has_value(), c.opened.has_value());
    ASSERT_EQ(text.file.has_value(), c.opened.has_value());
    if (c.opened) {
        EXPECT_EQ(Contents(*binary), *c.opened);
        EXPECT_EQ(Contents(*text), *c.opened);
    }
}

// An exact spelling wins even over one that sorts earlier: "Setup.Ge" is taken although "SETUP.GE"
// comes first. Otherwise the lowest name in byte order is taken: of "sETUP.GE", "Setup.ge" and
// "SeTup.ge", the first drops out at 's' (0x73) against 'S' (0x53), and "SeTup.ge" then wins at
// its third byte, 'T' (0x54) against 't' (0x74).
INSTANTIATE_TEST_SUITE_P(
    Files, CaseInsensitiveOpen,
    ::testing::Values(
        OpenCase{"ExactSpelling", {"SETUP.GE"}, {}, "SETUP.GE", "SETUP.GE"},
        OpenCase{"OtherCase", {"setup.ge"}, {}, "SETUP.GE", "setup.ge"},
        OpenCase{"ExactSpellingWins", {"setup.ge", "SETUP.GE", "Setup.Ge"}, {}, "Setup.Ge", "Setup.Ge"},
        // Byte order: upper case before lower case.
        OpenCase{"FirstVariantByteByByte", {"sETUP.GE", "Setup.ge", "SeTup.ge"}, {}, "SETUP.GE", "SeTup.ge"},
        OpenCase{"OnlyTheWholeName", {"SETUP.GEX", "SETUP.G", "XSETUP.GE"}, {}, "SETUP.GE", std::nullopt},
        OpenCase{"Missing", {}, {}, "SETUP.GE", std::nullopt},
        OpenCase{"FolderOfThatName", {}, {"SETUP.GE"}, "SETUP.GE", std::nullopt},
        OpenCase{"FolderOfAVariant", {}, {"setup.ge"}, "SETUP.GE", std::nullopt},
        // The variant that sorts first is the one named; a folder there is
        // a file that cannot be opened, as on DOS.
        OpenCase{"FolderSortsFirst", {"setup.ge"}, {"SETUP.GE"}, "Setup.ge", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the file name is matched without regard to case. Either separator may be used, even both in
// one path, but the folders must be spelled as they are on disk.
TEST(DirectoryPart, UsedAsGivenWithEitherSeparator) {
    Scratch scratch;
    if (!CaseSensitiveFileSystem(scratch)) GTEST_SKIP() << "the file system ignores case itself";
    fs::create_directories(scratch.Root() / "Bbs" / "Pro");
    scratch.Write(scratch.Root() / "Bbs" / "Pro" / "AKA.PRO", "aka");
    const std::string root = scratch.Root().string();
    EXPECT_TRUE(host::OpenForReading(root + "\\Bbs\\Pro\\", "aka.pro"));
    EXPECT_TRUE(host::OpenForReading(root + "/Bbs\\Pro/", "AKA.PRO"));
    EXPECT_FALSE(host::OpenForReading(root + "\\bbs\\pro\\", "AKA.PRO"));
    // One component in the wrong case is enough to miss: "Pro" is right here and only "BBS"
    // differs from the folder.
    EXPECT_FALSE(host::OpenForReading(root + "\\BBS\\Pro\\", "AKA.PRO"));
}

// The inputs are only read: a read-only file opens. A file about to be
// replaced must be writable as well: without any write permission bit (the
// read-only attribute on Windows) it is refused for every user, root and
// administrators included; a file that only another user may write is
// refused by the host's access check.
TEST(BinaryFiles, ReadOnlyFileIsReadButNotReplaced) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "AKA.PRO", "aka");
    // The child process below looks at the file as another user and must be able to pass through
    // both folders. Without this its read could fail because of a folder, not because of the
    // file's own bits.
    fs::permissions(scratch.Root(), fs::perms::all, fs::perm_options::add);
    fs::permissions(scratch.Pb(), fs::perms::all, fs::perm_options::add);
    const fs::path file = scratch.Pb() / "AKA.PRO";
    const std::string pb = Dos(scratch.Pb());
    // Without an option argument this replaces the whole mode, so the file ends up as 0444 with no
    // write bit for anyone.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(host::OpenForReading(pb, "AKA.PRO").file.has_value());
    EXPECT_TRUE(host::OpenForReading(pb, "AKA.PRO").file.has_value());
    // Root's own open for writing would succeed on a POSIX host despite the missing bits, so the
    // refusal has to come from a look at the mode. The reason text is checked as well, to tell
    // this refusal from other failures.
    const host::Opened refused = host::OpenPathToReplace(file.string());
    EXPECT_FALSE(refused.file.has_value());
    EXPECT_NE(refused.failure.reason.find("read-only"), std::string::npos) << refused.failure.Described();
    // Adds to the mode instead of replacing it, giving 0644: readable by all and writable by the
    // owner, which is also the state the child process meets.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(host::OpenPathToReplace(file.string()).file.has_value());
#ifndef _WIN32
    // Writable for its owner only, and looked at by another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another user";
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights. The child reports through its exit status, because expectations that failed in it
    // would never reach the parent's results.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Status 3
        // stands for a failed change of user and is turned into a skip below. Leaving by _exit
        // keeps the child from returning into the test runner, where it would clean up the
        // parent's scratch folder and run further tests.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const bool read = host::OpenForReading(pb, "AKA.PRO").file.has_value();
        const bool refused = !host::OpenPathToReplace(file.string()).file.has_value();
        ::_exit(read && refused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status has a meaning only after a normal exit; a child ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "could not become another user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "readable by all, writable by its owner: read, but not replaced";
#endif
}

// ---------------------------------------------------------------- staging

host::StagedFile StageWith(const fs::path& dir, std::string_view name, std::string_view contents,
                           host::StageOptions options = {}) {
    // Begins and finishes a staged copy but does not touch the target; that takes PutInPlace. The
    // returned object must stay alive until then, since the end of its scope removes the copy.
    host::StagedFile staged = host::BeginStaged(Dos(dir), name, options);
    const std::span<const Byte> bytes(reinterpret_cast<const Byte*>(contents.data()), contents.size());
    host::FinishStaged(staged, bytes);
    return staged;
}

// The list must not be empty, and its files must share one folder, because the folder of the first
// target is passed for all of them. What is reported as left behind is dropped here; the tests
// look at the folder itself.
void PutInPlace(std::vector<host::StagedFile*> files) {
    std::vector<host::LeftBehind> left;
    host::PutInPlace(files, host::DirectoryOf(files.front()->target.path), left);
}

TEST(StagedFile, ReplacesAnExistingCaseVariant) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "mgroups.pb", "old");
    // Asked for in upper case while the folder holds the lower-case name. The old spelling must
    // survive, so a second entry or a renamed one fails the comparison of names below.
    host::StagedFile staged = StageWith(scratch.Pb(), "MGROUPS.PB", "new");
    EXPECT_EQ(scratch.Read(scratch.Pb() / "mgroups.pb"), Bytes({'o', 'l', 'd'})) << "untouched until put in place";
    PutInPlace({&staged});
    EXPECT_EQ(Names(scratch.Pb()), std::set<std::string>{"mgroups.pb"});
    EXPECT_EQ(scratch.Read(scratch.Pb() / "mgroups.pb"), Bytes({'n', 'e', 'w'}));
}

TEST(StagedFile, KeepsThePermissionBitsOfTheOldFile) {
    if (!HasPermissionBits) GTEST_SKIP() << "no permission bits on Windows (WindowsFiles.StagedReplaceKeepsTheAttributes)";
    // None of these is 0644, which a newly created file would get under the common umask 022, so
    // bits that were not carried over show up. 0660 also has a group write bit that this umask
    // would strip.
    for (const auto perms : {0640u, 0604u, 0660u}) {
        Scratch scratch;
        scratch.Write(scratch.Pb() / "MGROUPS.PB", "old");
        ASSERT_TRUE(SetMode(scratch.Pb() / "MGROUPS.PB", perms));
        host::StagedFile staged = StageWith(scratch.Pb(), "MGROUPS.PB", "new");
        PutInPlace({&staged});
        if (HasPermissionBits) {
            EXPECT_EQ(Mode(scratch.Pb() / "MGROUPS.PB"), perms);
        }
    }
}

TEST(StagedFile, NewFileGetsTheDefaultPermissionBits) {
#ifdef _WIN32
    GTEST_SKIP() << "no umask and no permission bits on Windows (a new file gets the folder's inherited rights)";
#else
    // The umask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    Scratch scratch;
    host::StagedFile staged = StageWith(scratch.Pb(), "MGROUPS.PB", "new");
    PutInPlace({&staged});
    // With a umask of 022, for example, 0666 & ~022 gives 0644.
    EXPECT_EQ(Mode(scratch.Pb() / "MGROUPS.PB"), 0666u & ~static_cast<unsigned>(mask));
#endif
}

TEST(StagedFile, LeavesNoTemporaryFile) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", "old");
    {
        // Each block ends the life of its staged file before the next begins, so the three ways
        // out (put in place, discarded, simply dropped) are checked apart from each other.
        host::StagedFile staged = StageWith(scratch.Pb(), "MSGAREAS.PB", "new");
        EXPECT_EQ(Names(scratch.Pb()).size(), 2u) << "the staged copy lies beside the target";
        PutInPlace({&staged});
        EXPECT_EQ(Names(scratch.Pb()), std::set<std::string>{"MSGAREAS.PB"}) << "after success";
    }
    {
        host::StagedFile staged = StageWith(scratch.Pb(), "MSGAREAS.PB", "discarded");
        // Called and checked while the object still exists, so the removal is the work of Discard
        // and not of the end of the scope.
        host::Discard(staged);
        EXPECT_EQ(Names(scratch.Pb()), std::set<std::string>{"MSGAREAS.PB"}) << "after Discard";
    }
    { host::StagedFile staged = StageWith(scratch.Pb(), "MSGAREAS.PB", "dropped"); }
    EXPECT_EQ(Names(scratch.Pb()), std::set<std::string>{"MSGAREAS.PB"}) << "after the end of its scope";
    // Still the contents from the first block: neither the discarded nor the dropped copy reached
    // the target.
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), Bytes({'n', 'e', 'w'}));
}

// The folder's name differs in case from the one asked for, and it still counts as the target.
// Staging fails before anything is put in place and leaves no temporary file beside the folder.
TEST(StagedFile, FolderAtTheTargetCannotBeStaged) {
    Scratch scratch;
    fs::create_directory(scratch.Pb() / "msgareas.pb");
    EXPECT_THROW(host::BeginStaged(Dos(scratch.Pb()), "MSGAREAS.PB"), host::IoError);
    EXPECT_EQ(Names(scratch.Pb()), std::set<std::string>{"msgareas.pb"});
}

// When the second of two replacements fails, the first gets its old file
// back: the pair is replaced together or not at all.
class SecondRenameFails : public ::testing::TestWithParam<bool> {};

// Finds the number of the second rename in a copy of the folder, then makes just that operation
// fail in the real one. By then the first file has been replaced, so it must be undone: by
// restoring the old file if there was one, or by removing the new one if there was none.
TEST_P(SecondRenameFails, FirstFileIsPutBack) {
    HostSeamsReset reset;
    const bool firstExisted = GetParam();
    Scratch scratch;
    if (firstExisted) {
        scratch.Write(scratch.Pb() / "MGROUPS.PB", "old groups");
        // A mode unlike the usual default, so that a restored file which lost its bits is noticed
        // at the end.
        ASSERT_TRUE(SetMode(scratch.Pb() / "MGROUPS.PB", 0640));
    }
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", "old areas");
    const auto before = scratch.Snapshot(scratch.Pb());
    // Only the first file keeps its previous contents, since it alone may have to be put back;
    // when the second rename fails, the second target has not been replaced yet.
    const auto stage = [&] {
        return std::pair{StageWith(scratch.Pb(), "MGROUPS.PB", "new groups", {.keepPreviousContents = true}),
                         StageWith(scratch.Pb(), "MSGAREAS.PB", "new areas")};
    };
    // The number of the second rename among the operations of putting the
    // pair in place, from an undisturbed try in a copy of the folder.
    long secondRename = 0;
    {
        Scratch copy;
        // The copy must hold the same files, and be staged with the same options, as the real
        // folder; otherwise the operation number found here could point at another step there.
        for (const auto& entry : fs::directory_iterator(scratch.Pb())) {
            fs::copy_file(entry.path(), copy.Pb() / entry.path().filename());
        }
        host::StagedFile g = StageWith(copy.Pb(), "MGROUPS.PB", "new groups", {.keepPreviousContents = true});
        host::StagedFile a = StageWith(copy.Pb(), "MSGAREAS.PB", "new areas");
        const auto trace = TraceOperations([&] { PutInPlace({&g, &a}); });
        // (A host without an exchange tries one first.)
        const auto renames = FileOperationNumbers(trace, host::FileOperation::Rename);
        ASSERT_GE(renames.size(), 2u);
        // The last rename is the one for the second file, also when a failed first try adds an
        // extra one to the list.
        secondRename = renames.back();
    }
    auto [groups, areas] = stage();
    // Set only after staging, because the number was counted in a trace of PutInPlace alone.
    host::InjectFault({secondRename, EIO});
    try {
        PutInPlace({&groups, &areas});
        ADD_FAILURE() << "the second rename did not fail";
    } catch (const host::IoError& e) {
        // EIO becomes 162 in the table of DOS errors.
        EXPECT_EQ(e.dosCode, 162);
    }
    // Cleared before the clean-up, so that the file operations of Discard run undisturbed.
    host::InjectFault({});
    host::Discard(groups);
    host::Discard(areas);
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    EXPECT_EQ(Names(scratch.Pb()).size(), before.size()) << "no temporary file left";
    if (firstExisted) {
        if (HasPermissionBits) {
            EXPECT_EQ(Mode(scratch.Pb() / "MGROUPS.PB"), 0640u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SecondRenameFails, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OldFileRestored" : "NewFileRemoved"; });

// The same through whole runs: a successful run puts its files in place by
// two renames (MGROUPS.PB, then MSGAREAS.PB). Failing either leaves both
// ProBoard files as they were.
TEST(StagedOutputs, FailedReplacementChangesNoProBoardFile) {
    HostSeamsReset reset;
    StandardSetup setup = StandardSetup::Make();
    // Filler contents for both old files, so that a run which had replaced either one would change
    // the snapshot.
    setup.msgGroups = Bytes(100, 0x71);
    setup.msgAreas = Bytes(300, 0x72);

    // An undisturbed run of the same set-up yields the numbers of its renames. The loop below
    // repeats that run in a fresh folder for each number and lets that one operation fail.
    std::vector<long> renames;
    {
        Scratch scratch;
        setup.WriteTo(scratch);
        const auto trace = TraceOperations([&] { ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0); });
        renames = FileOperationNumbers(trace, host::FileOperation::Rename);
    }
    // (A host without an exchange tries one first: failing that fails the run too.)
    ASSERT_GE(renames.size(), 2u);
    for (const long failAt : renames) {
        Scratch scratch;
        setup.WriteTo(scratch);
        // Gives the old MGROUPS.PB bits that would show if it came back as a newly created file.
        ASSERT_TRUE(SetMode(scratch.Pb() / "MGROUPS.PB", 0604));
        const auto before = scratch.Snapshot(scratch.Pb());
        host::InjectFault({failAt, EIO});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        // Cleared before the checks, so that reading the folder back is not disturbed.
        host::InjectFault({});
        // The DOS number of the host error becomes the exit code of the whole run, and the last
        // line of output names the same number.
        EXPECT_EQ(result.exitCode, 162) << "failing operation " << failAt;
        EXPECT_EQ(result.Lines().back(), "Runtime error 162 at Run.");
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before) << "failing operation " << failAt;
        EXPECT_EQ(Names(scratch.Pb()).size(), before.size()) << "no temporary file left";
        if (HasPermissionBits) {
            EXPECT_EQ(Mode(scratch.Pb() / "MGROUPS.PB"), 0604u);
        }
    }
}

struct VariantRunCase {
    const char* name;
    // Passed to the program as its command line; empty for an ordinary run.
    std::vector<std::string> arguments;
};
void PrintTo(const VariantRunCase& c, std::ostream* os) { *os << c.name; }

class OutputsUnderVariantNames : public ::testing::TestWithParam<VariantRunCase> {};

TEST_P(OutputsUnderVariantNames, ReplacedNotDoubled) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    // Keeps WriteTo from adding a MSGAREAS.PB of its own, so the variant written below is the only
    // file of that name.
    setup.msgAreas.reset();
    setup.WriteTo(scratch);
    scratch.Write(scratch.Pb() / "mgroups.pb", Bytes(100, 0x01));
    scratch.Write(scratch.Pb() / "MsgAreas.Pb", Bytes(300, 0x02));

    const RunResult result = RunInProcess(scratch.Work(), GetParam().arguments, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // An output written under its usual spelling beside the variant would appear here as a fifth
    // name.
    EXPECT_EQ(Names(scratch.Pb()), (std::set<std::string>{"AKA.PRO", "CONFIG.PRO", "MsgAreas.Pb", "mgroups.pb"}));
    // Matching names alone would also fit a run that wrote nothing. The changed filler here, and a
    // size above the old 300 bytes for the other file, show that both were really written.
    EXPECT_NE(scratch.Read(scratch.Pb() / "mgroups.pb"), Bytes(100, 0x01));
    EXPECT_GT(scratch.Read(scratch.Pb() / "MsgAreas.Pb").size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Files, OutputsUnderVariantNames,
                         ::testing::Values(VariantRunCase{"Update", {}}, VariantRunCase{"Clear", {"clear"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- DOS errors

struct HostErrorCase {
    int hostError;
    int dosCode;
};

TEST(DosErrors, HostErrorsMapOntoTheirDosNumbers) {
    // Several host errors may share a DOS number: EMFILE and ENFILE both give 4, while ENOSPC and
    // EFBIG both give 101.
    const HostErrorCase cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},    {EISDIR, 5},  {EBADF, 6},        {ENOSPC, 101}, {EFBIG, 101},
#ifdef EDQUOT
        {EDQUOT, 101},
#endif
        {EROFS, 150},  {ENXIO, 152}, {ENODEV, 152},     {EIO, 162},    {ENOMEM, 162}, {ETIMEDOUT, 162},
    };
    for (const auto& c : cases) EXPECT_EQ(host::DosErrorFromHost(c.hostError), c.dosCode) << "errno " << c.hostError;
}

// Runs through every number from 1 to 255, including those the host gives no meaning, so the
// mapping needs a fallback that is itself one of the documented codes.
TEST(DosErrors, NoHostErrorTakesACodeThatMeansSomethingElse) {
    // 0 is success, 100 a short read; the rest are the program's own ends.
    const std::set<int> reserved{0, 100, 201, 203, 215, 251, 254, 255};
    // Has no member in common with the reserved set, so a reserved code fails both checks; the
    // first one names the more serious mistake.
    const std::set<int> documented{2, 3, 4, 5, 6, 17, 101, 150, 152, 156, 162};
    for (int e = 1; e < 256; ++e) {
        const int code = host::DosErrorFromHost(e);
        EXPECT_EQ(reserved.count(code), 0u) << "errno " << e << " gives " << code;
        EXPECT_EQ(documented.count(code), 1u) << "errno " << e << " gives " << code;
    }
    // Meanings that must stay apart.
    const int apart[] = {ENOENT, ENOTDIR, EMFILE, EACCES, EBADF, ENOSPC, EROFS, ENXIO, EIO};
    std::set<int> codes;
    for (const int e : apart) codes.insert(host::DosErrorFromHost(e));
    // The set drops duplicates, so the sizes agree only if no two of these errors share a code.
    EXPECT_EQ(codes.size(), std::size(apart));
}

// Real failures of the host, each through the operation that meets it.
TEST(DosErrors, RealFailuresEndWithTheirCodes) {
    Scratch scratch;
    // Returns 0 when the operation does not fail, which matches none of the codes expected below.
    // Only IoError is caught; another exception ends the test.
    auto codeOf = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const host::IoError& e) {
            return e.dosCode;
        }
        return 0;
    };
    // Longer than the three bytes of the file SHORT below, which is what makes the exact read come
    // up short.
    std::vector<Byte> buffer(16);

#ifdef _WIN32
    scratch.Write(scratch.Ge() / "SHORT", "abc");
    auto shortFile = host::OpenForReading(Dos(scratch.Ge()), "SHORT");
    ASSERT_TRUE(shortFile);
    EXPECT_EQ(codeOf([&] { host::ReadExact(*shortFile, buffer); }), 100) << "short read";
    // No handle has this value (handles are small multiples of four).
    host::File stale(0x7FFFFFF0, "no file");
    EXPECT_EQ(codeOf([&] { host::FileSize(stale); }), 6) << "invalid handle";
#else
    // Writes to this Linux device fail with ENOSPC, so a full disk can be had without filling one.
    // Where the device does not exist, open returns -1 and the check is passed over.
    host::File full(::open("/dev/full", O_WRONLY), "/dev/full");
    if (full.IsOpen()) {
        EXPECT_EQ(codeOf([&] { host::WriteAll(full, buffer); }), 101) << "disk full";
    }

    scratch.Write(scratch.Ge() / "SHORT", "abc");
    auto shortFile = host::OpenForReading(Dos(scratch.Ge()), "SHORT");
    ASSERT_TRUE(shortFile);
    // No host error lies behind this code: the read itself succeeds but delivers 3 of the 16 bytes
    // wanted.
    EXPECT_EQ(codeOf([&] { host::ReadExact(*shortFile, buffer); }), 100) << "short read";

    // Opening a folder for reading is allowed; it is the read that fails, with EISDIR, which maps
    // to 5.
    host::File folder(::open(scratch.Ge().c_str(), O_RDONLY | O_DIRECTORY), scratch.Ge().string());
    ASSERT_TRUE(folder.IsOpen());
    EXPECT_EQ(codeOf([&] { host::ReadUpTo(folder, buffer); }), 5) << "reading a folder";

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    host::File pipeEnd(fds[0], "a pipe");
    host::File other(fds[1], "a pipe");
    // A pipe has no positions, so a read at an offset fails at once. A plain read would wait
    // instead, since the pipe is empty and its write end is still open.
    EXPECT_EQ(codeOf([&] { host::ReadAt(pipeEnd, 10, buffer); }), 156) << "a positioned read of a pipe";

    // Duplicating a descriptor and closing the copy gives a number that was valid a moment ago and
    // now refers to nothing. No file may be opened between here and the check, or the host could
    // hand out the same number again.
    const int closed = ::dup(fds[0]);
    ::close(closed);
    host::File stale(closed, "a closed descriptor");
    EXPECT_EQ(codeOf([&] { host::FileSize(stale); }), 6) << "invalid handle";
#endif
}

}  // namespace
}  // namespace tarno::fixture
