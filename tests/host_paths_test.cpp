// The file layer of the host, on every host: positioned reads and truncation
// that leave the file position alone, files extended with zeros, names found
// in any letter case and kept in their spelling on disk when replaced, the
// directory texts as a sysop writes them, and the fault seam's error numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/files.hpp"
#include "host/staged_file.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// A folder as the program gets it: a text ending in a backslash.
std::string DosDirectory(const fs::path& dir) { return dir.string() + "\\"; }

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file this process has just created, holding `contents`, open for
// reading and writing (as a temporary file is).
host::File CreatedHolding(const Scratch& scratch, std::string_view contents) {
    auto file = host::CreateExclusive(host::HostPath(DosDirectory(scratch.Pb()), "DATA.BIN"));
    if (!file) throw std::runtime_error("DATA.BIN exists already");
    host::WriteAll(*file, Text(contents));
    return std::move(*file);
}

TEST(HostFiles, PositionedReadsLeaveThePositionAlone) {
    Scratch scratch;
    host::File file = CreatedHolding(scratch, "0123456789");
    // Written at the end (the position after the write), then read back
    // from its start: a positioned read leaves the position where it was.
    EXPECT_EQ(host::FileSize(file), 10u);
    std::array<tarno::Byte, 3> three{};
    EXPECT_EQ(host::ReadAt(file, 6, three), 3u);
    EXPECT_EQ(Bytes(three.begin(), three.end()), Text("678"));
    EXPECT_EQ(host::ReadUpTo(file, three), 0u) << "the position is still at the end";

    // Reading at or past the end gives what is there.
    EXPECT_EQ(host::ReadAt(file, 8, three), 2u);
    EXPECT_EQ(host::ReadAt(file, 10, three), 0u);

    file.Close();
    auto again = host::OpenPathForReading(host::HostPath(DosDirectory(scratch.Pb()), "DATA.BIN"));
    ASSERT_TRUE(again);
    EXPECT_EQ(host::ReadAt(*again, 2, three), 3u);
    std::array<tarno::Byte, 2> two{};
    EXPECT_EQ(host::ReadUpTo(*again, two), 2u);
    EXPECT_EQ(Bytes(two.begin(), two.end()), Text("01")) << "the position is still at the start";
}

TEST(HostFiles, OpeningFindsTheFileInAnyLetterCase) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "msgareas.pb", Text("lower"));
    const std::string dir = DosDirectory(scratch.Pb());

    const auto found = host::FindExisting(dir, "MSGAREAS.PB");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(fs::path(*found).filename().string(), "msgareas.pb");  // the spelling on disk
    auto file = host::OpenForReading(dir, "MSGAREAS.PB");
    ASSERT_TRUE(file.file.has_value());
    std::array<tarno::Byte, 5> bytes{};
    EXPECT_EQ(host::ReadUpTo(*file, bytes), 5u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), Text("lower"));

    EXPECT_FALSE(host::FindExisting(dir, "MGROUPS.PB").has_value());
    EXPECT_FALSE(host::OpenForReading(dir, "MGROUPS.PB").file.has_value());
    EXPECT_FALSE(host::OpenForReading(dir, "MGROUPS.PB").file.has_value());
}

TEST(HostFiles, ReplacingKeepsTheSpellingOnDiskAndLeavesNoTemporaryFile) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "mgroups.pb", Text("old contents"));
    host::StagedFile staged = host::BeginStaged(DosDirectory(scratch.Pb()), "MGROUPS.PB");
    const Bytes fresh = Text("new");
    host::FinishStaged(staged, fresh);
    std::array<host::StagedFile*, 1> files{&staged};
    std::vector<host::LeftBehind> left;
    host::PutInPlace(files, host::HostPath(DosDirectory(scratch.Pb()), ""), left);

    EXPECT_EQ(NamesIn(scratch.Pb()), std::vector<std::string>{"mgroups.pb"});
    EXPECT_EQ(scratch.Read(scratch.Pb() / "mgroups.pb"), fresh);
}

TEST(HostFiles, TemporaryFilesAreCreatedExclusively) {
    Scratch scratch;
    const std::string path = host::HostPath(DosDirectory(scratch.Pb()), "TAKEN.TMP");
    scratch.Write(scratch.Pb() / "TAKEN.TMP", Text("someone else's"));
    EXPECT_FALSE(host::CreateExclusive(path).has_value());
    EXPECT_EQ(scratch.Read(scratch.Pb() / "TAKEN.TMP"), Text("someone else's"));

    const std::string fresh = host::HostPath(DosDirectory(scratch.Pb()), "FRESH.TMP");
    auto created = host::CreateExclusive(fresh);
    ASSERT_TRUE(created.has_value());
    created->Close();
    host::RemoveFile(fresh);
    host::RemoveFile(fresh);  // already gone: no failure
    EXPECT_EQ(NamesIn(scratch.Pb()), std::vector<std::string>{"TAKEN.TMP"});
}

// Creating a file, only a folder of its path can be missing: whether it is
// the last folder or one above it, the failure is "path not found", in the
// same words (Windows tells the two apart by its error code).
TEST(HostFiles, CreatingInAMissingFolderIsPathNotFoundHoweverDeep) {
    Scratch scratch;
    std::vector<std::string> reasons;
    for (const std::string missing : {"missing", "missing/deeper"}) {
        const std::string path = host::HostPath(DosDirectory(scratch.Root() / missing), "NEW.TMP");
        for (const bool onlyChecked : {false, true}) {
            SCOPED_TRACE(missing + (onlyChecked ? ", checked" : ", created"));
            try {
                if (onlyChecked) {
                    host::CheckCreatable(path);
                } else {
                    host::CreateExclusive(path);
                }
                ADD_FAILURE() << "created in a folder that is not there";
            } catch (const host::IoError& failure) {
                EXPECT_EQ(failure.dosCode, host::PathNotFound);
                EXPECT_EQ(failure.cause.path, path);
                reasons.push_back(failure.cause.reason);
            }
        }
    }
    ASSERT_EQ(reasons.size(), 4u);
    for (const std::string& reason : reasons) EXPECT_EQ(reason, reasons.front());
    EXPECT_FALSE(fs::exists(scratch.Root() / "missing"));
}

// The fault seam names C library error numbers on every host, so that one
// test means the same failure everywhere.
TEST(HostFiles, InjectedHostErrorsBecomeTheirDosNumbers) {
    struct Case {
        int hostError;
        int dosCode;
    };
    const Case cases[]{{ENOENT, 2}, {EMFILE, 4}, {EACCES, 5}, {EBADF, 6}, {ENOSPC, 101}, {EROFS, 150}, {EIO, 162}};
    Scratch scratch;
    host::File file = CreatedHolding(scratch, "0123");
    for (const Case& c : cases) {
        host::InjectFault({.failAt = 1, .hostError = c.hostError});
        try {
            host::WriteAll(file, Text("x"));
            ADD_FAILURE() << "no failure for host error " << c.hostError;
        } catch (const host::IoError& error) {
            EXPECT_EQ(error.dosCode, c.dosCode) << "host error " << c.hostError;
        }
        host::InjectFault({});
    }
    file.Close();
    EXPECT_EQ(scratch.Read(scratch.Pb() / "DATA.BIN"), Text("0123"));
}

// "PB" and "GE" as a sysop may write them: relative, with backslashes,
// slashes or both, with or without the closing separator.
TEST(HostPaths, DirectoryTextsInEveryFormReachTheFiles) {
    const std::vector<std::pair<std::string, std::string>> forms{
        {"..\\pb", "..\\ge"},
        {"..\\pb\\", "..\\ge\\"},
        {"../pb", "../ge/"},
        {"..\\pb/", "../ge\\"},
        {".\\..\\work\\..\\pb", "..\\ge /X"},
    };
    for (const auto& [pb, ge] : forms) {
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        const RunResult result = RunInProcess(scratch.Work(), {}, {{"PB", pb}, {"GE", ge}});
        EXPECT_EQ(result.exitCode, 0) << "PB=" << pb << " GE=" << ge << "\n" << result.output;
        EXPECT_TRUE(fs::exists(scratch.Pb() / "MGROUPS.PB")) << "PB=" << pb;
    }
}

// A folder deeper than the 260 characters that Windows paths were once held
// to: the files in it are found and written all the same.
TEST(HostPaths, APathLongerThanTheClassicWindowsLimitWorks) {
    Scratch setup;
    StandardSetup::Make().WriteTo(setup);
    fs::path deep = setup.Root();
#ifdef _WIN32
    // The test's own file operations need the long form of the path here.
    fs::path made = fs::path(L"\\\\?\\" + deep.wstring());
#else
    fs::path made = deep;
#endif
    while (deep.string().size() < 300) {
        deep /= "a-folder-of-thirty-characters-";
        made /= "a-folder-of-thirty-characters-";
        fs::create_directory(made);
    }
    for (const char* dir : {"pb", "ge"}) {
        fs::create_directory(made / dir);
        for (const auto& entry : fs::directory_iterator(setup.Root() / dir)) {
            fs::copy_file(entry.path(), made / dir / entry.path().filename());
        }
    }
    const RunResult result =
        RunInProcess(setup.Work(), {}, {{"PB", (deep / "pb").string()}, {"GE", (deep / "ge").string()}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::exists(made / "pb" / "MGROUPS.PB"));
    EXPECT_TRUE(fs::exists(made / "pb" / "MSGAREAS.PB"));
}

}  // namespace
}  // namespace tarno::fixture
