// Replacing a file keeps what the sysop set up around it: its owner and
// group (where the process may set them), a symbolic link (the file it leads
// to is what is read and replaced, in its own folder, and the link stays as
// it was), and hard links (a file with other names is not split: the run
// stops before anything changes). Each case runs the real binary.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "host/files.hpp"
#include "support/fixtures.hpp"
#ifndef _WIN32
#include "support/processes.hpp"
#endif
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The files a run writes for the standard set-up on the old files.
std::map<std::string, Bytes> Converted(const std::vector<std::string>& arguments) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    EXPECT_EQ(RunInProcess(scratch.Work(), arguments, scratch.Environment()).exitCode, 0);
    return scratch.Snapshot(scratch.Pb());
}

// Whether this host (and whoever runs the tests) can make symbolic links.
bool SymbolicLinksHere(const Scratch& scratch) {
    std::error_code error;
    fs::create_symlink("nowhere", scratch.Root() / "probe-link", error);
    if (error) return false;
    fs::remove(scratch.Root() / "probe-link");
    return true;
}

// ---------------------------------------------------------------- symbolic links

struct LinkCase {
    const char* name;
    std::vector<std::string> arguments;
    // Makes the links in the set-up (pb/ holds the old files, shared/ is another folder).
    std::function<void(const Scratch&)> link;
    int exitCode;
    std::string lastLine;
    // Where the replaced MSGAREAS.PB and MGROUPS.PB are to be found afterwards
    // (relative to the scratch root), when the run succeeds.
    std::string areasAt = "pb/MSGAREAS.PB", groupsAt = "pb/MGROUPS.PB";
};

void MoveAndLink(const Scratch& s, const std::string& name, const fs::path& target, const std::string& linkName,
                 const fs::path& linkText) {
    fs::create_directories((s.Root() / target).parent_path());
    fs::rename(s.Pb() / name, s.Root() / target);
    fs::create_symlink(linkText, s.Pb() / linkName);
}

TEST(SymbolicLink, FileItLeadsToIsReplacedAndTheLinkStays) {
    const auto converted = Converted({});
    const auto cleared = Converted({"clear"});
    const std::vector<LinkCase> cases{
        {"MSGAREAS.PB leads to a file in another folder",
         {},
         [](const Scratch& s) {
             MoveAndLink(s, "MSGAREAS.PB", "shared/MSGAREAS.PB", "MSGAREAS.PB", "../shared/MSGAREAS.PB");
         },
         0,
         "Done",
         "shared/MSGAREAS.PB"},
        {"both files, found through names in another letter case",
         {},
         [](const Scratch& s) {
             MoveAndLink(s, "MSGAREAS.PB", "shared/AREAS.DAT", "msgareas.pb", s.Root() / "shared/AREAS.DAT");
             MoveAndLink(s, "MGROUPS.PB", "shared/GROUPS.DAT", "Mgroups.pb", "../shared/GROUPS.DAT");
         },
         0,
         "Done",
         "shared/AREAS.DAT",
         "shared/GROUPS.DAT"},
        // Longer than any first guess at a link's length.
        {"a link whose text is 321 bytes long",
         {},
         [](const Scratch& s) {
             std::string text;
             for (int i = 0; i < 150; ++i) text += "./";
             MoveAndLink(s, "MSGAREAS.PB", "shared/MSGAREAS.PB", "MSGAREAS.PB", text + "../shared/MSGAREAS.PB");
         },
         0,
         "Done",
         "shared/MSGAREAS.PB"},
        {"a link to a link",
         {},
         [](const Scratch& s) {
             MoveAndLink(s, "MSGAREAS.PB", "shared/deep/MSGAREAS.PB", "MSGAREAS.PB", "../shared/MSGAREAS.PB");
             fs::create_symlink("deep/MSGAREAS.PB", s.Root() / "shared/MSGAREAS.PB");
         },
         0,
         "Done",
         "shared/deep/MSGAREAS.PB"},
        {"a link that leads nowhere, with clear",
         {"clear"},
         [](const Scratch& s) {
             fs::remove(s.Pb() / "MSGAREAS.PB");
             fs::create_directories(s.Root() / "shared");
             fs::create_symlink("../shared/NEW.PB", s.Pb() / "MSGAREAS.PB");
         },
         0,
         "Done",
         "shared/NEW.PB"},
        {"MGROUPS.PB leads nowhere",
         {},
         [](const Scratch& s) {
             fs::remove(s.Pb() / "MGROUPS.PB");
             fs::create_directories(s.Root() / "shared");
             fs::create_symlink("../shared/GROUPS.NEW", s.Pb() / "MGROUPS.PB");
         },
         0,
         "Done",
         "pb/MSGAREAS.PB",
         "shared/GROUPS.NEW"},
        {"MSGAREAS.PB leads nowhere, without clear",
         {},
         [](const Scratch& s) {
             fs::remove(s.Pb() / "MSGAREAS.PB");
             fs::create_symlink("../shared/NEW.PB", s.Pb() / "MSGAREAS.PB");
         },
         255,
         "Unable to open MSGAREAS.PB"},
        {"a loop of links",
         {},
         [](const Scratch& s) {
             fs::remove(s.Pb() / "MGROUPS.PB");
             fs::create_symlink("MGROUPS.PB", s.Pb() / "MGROUPS.PB");
         },
         255,
         "Unable to open MGROUPS.PB"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        if (!SymbolicLinksHere(scratch)) GTEST_SKIP() << "no symbolic links can be made here";
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        c.link(scratch);
        std::map<fs::path, fs::path> links;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.Root())) {
            if (entry.is_symlink()) links[entry.path()] = fs::read_symlink(entry.path());
        }
        const auto tree = [&] {
            std::map<std::string, Bytes> files;
            for (const auto& entry : fs::recursive_directory_iterator(scratch.Root())) {
                if (!entry.is_symlink() && entry.is_regular_file()) {
                    files[fs::relative(entry.path(), scratch.Root()).generic_string()] = scratch.Read(entry.path());
                }
            }
            return files;
        };
        const auto before = tree();

        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.push_back("--dry-run");
        const RunResult dry = RunBinary(scratch.Work(), dryArguments, scratch.Environment());
        EXPECT_EQ(dry.exitCode, c.exitCode) << dry.output;
        EXPECT_TRUE(tree() == before) << "the dry run changed a file";
        const RunResult real = RunBinary(scratch.Work(), c.arguments, scratch.Environment());
        EXPECT_EQ(real.exitCode, c.exitCode) << real.output;
        EXPECT_EQ(real.LastLine(), c.lastLine);

        for (const auto& [link, text] : links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link << " is still a link";
            EXPECT_EQ(fs::read_symlink(link), text) << link;
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(tree() == before);
            continue;
        }
        const auto& expected = c.arguments.empty() ? converted : cleared;
        EXPECT_EQ(scratch.Read(scratch.Root() / c.areasAt), expected.at("MSGAREAS.PB"));
        EXPECT_EQ(scratch.Read(scratch.Root() / c.groupsAt), expected.at("MGROUPS.PB"));
        // The dry run named the file a link leads to.
        if (c.areasAt != "pb/MSGAREAS.PB") {
            EXPECT_NE(dry.output.find("MSGAREAS.PB is a link: the file replaced is "), std::string::npos) << dry.output;
        }
        // The staged copies were made beside the targets and are gone.
        for (const auto& [name, bytes] : tree()) EXPECT_EQ(name.find(".tarno-"), std::string::npos) << name;
    }
}

TEST(SymbolicLink, TargetKeepsItsModeAndGetsTheBackup) {
    Scratch scratch;
    if (!SymbolicLinksHere(scratch)) GTEST_SKIP() << "no symbolic links can be made here";
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    const Bytes old = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    MoveAndLink(scratch, "MSGAREAS.PB", "shared/MSGAREAS.PB", "MSGAREAS.PB", "../shared/MSGAREAS.PB");
#ifndef _WIN32
    fs::permissions(scratch.Root() / "shared/MSGAREAS.PB", fs::perms(0604));
#endif
    const RunResult result = RunBinary(scratch.Work(), {"--backup"}, scratch.Environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(scratch.Read(scratch.Root() / "shared/MSGAREAS.PB"), Converted({}).at("MSGAREAS.PB"));
    // The backup is the ProBoard directory's, as the board's DOS side sees it.
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.BAK"), old);
#ifndef _WIN32
    EXPECT_EQ(fs::status(scratch.Root() / "shared/MSGAREAS.PB").permissions(), fs::perms(0604));
#endif
}

// Every file operation fails in turn, on a MSGAREAS.PB that is a link to
// another folder: each time both folders are as they were, or converted.
TEST(SymbolicLink, EachFailingOperationChangesNothingAtTheTarget) {
    HostSeamsReset reset;
    Scratch probe;
    if (!SymbolicLinksHere(probe)) GTEST_SKIP() << "no symbolic links can be made here";
    const auto setUp = [](const Scratch& s) {
        StandardSetup::WithEarlierFiles().WriteTo(s);
        MoveAndLink(s, "MSGAREAS.PB", "shared/MSGAREAS.PB", "MSGAREAS.PB", "../shared/MSGAREAS.PB");
    };
    const auto both = [](const Scratch& s) {
        auto files = s.Snapshot(s.Pb());
        for (auto& [name, bytes] : s.Snapshot(s.Root() / "shared")) files["shared/" + name] = bytes;
        return files;
    };
    Scratch clean;
    setUp(clean);
    const auto before = both(clean);
    const auto trace = TraceOperations([&] { ASSERT_EQ(RunInProcess(clean.Work(), {}, clean.Environment()).exitCode, 0); });
    const auto converted = both(clean);
    ASSERT_NE(converted, before);
    for (long at = 1; at <= static_cast<long>(trace.size()); ++at) {
        SCOPED_TRACE("operation " + std::to_string(at));
        Scratch scratch;
        setUp(scratch);
        host::InjectFault({.failAt = at, .hostError = EIO});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        host::InjectFault({});
        // (A name that could not be removed once the files were in place
        // stays, and standard error names it.)
        const auto left = both(scratch);
        EXPECT_TRUE(LeftoversTold(left, result)) << result.errors;
        const auto after = BoardFiles(left);
        EXPECT_TRUE(after == (result.exitCode == 0 || after == converted ? converted : before)) << result.LastLine();
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch.Pb() / "MSGAREAS.PB")));
    }
}

// Another run working on the same file through another link: the folder the
// file lies in is locked too.
TEST(SymbolicLink, FolderOfTheTargetInUseByAnotherRun) {
    HostSeamsReset reset;
    Scratch scratch;
    if (!SymbolicLinksHere(scratch)) GTEST_SKIP() << "no symbolic links can be made here";
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    MoveAndLink(scratch, "MSGAREAS.PB", "shared/MSGAREAS.PB", "MSGAREAS.PB", "../shared/MSGAREAS.PB");
    host::DirectoryLock other;
    if (host::LockDirectory(host::HostPath((scratch.Root() / "shared").string() + "/", ""), "", other) !=
        host::LockOutcome::Held) {
        GTEST_SKIP() << "no lock on a folder without a ProBoard file here (Windows locks CONFIG.PRO)";
    }
    const auto before = scratch.Snapshot(scratch.Root() / "shared");
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_EQ(result.LastLine(), "Another run of tarno is working on MSGAREAS.PB; nothing was changed");
    EXPECT_TRUE(scratch.Snapshot(scratch.Root() / "shared") == before);
}

// ---------------------------------------------------------------- hard links

TEST(HardLink, FileWithOtherNamesIsNotSplit) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* linked;
        const char* secondName;  // relative to the scratch root; it keeps the old bytes whatever happens
        int exitCode;
        std::vector<std::string> lastLines;
        // More names made after the hard link (a case whose symbolic link
        // this host can't make ends the test: such cases come last).
        std::function<void(const Scratch&)> more = nullptr;
    };
    const std::string refused = "MSGAREAS.PB has other hard links; replacing it would split them";
    const std::vector<Case> cases{
        {"MSGAREAS.PB", {}, "MSGAREAS.PB", "shared/AREAS.LNK", 255, {"Creating new MSGAREAS.PB", refused}},
        {"MSGAREAS.PB, clear", {"clear"}, "MSGAREAS.PB", "pb/AREAS.LNK", 255, {"Erasing MSGAREAS.PB", refused}},
        {"MGROUPS.PB",
         {},
         "MGROUPS.PB",
         "shared/GROUPS.LNK",
         255,
         {"Writing MGROUPS.PB", "MGROUPS.PB has other hard links; replacing it would split them"}},
        // A run killed between putting the backup and the new file in place
        // leaves the two sharing one file: that link is tarno's own.
        {"its own backup", {}, "MSGAREAS.PB", "pb/MSGAREAS.BAK", 0, {"Creating new MSGAREAS.PB", "Done"}},
        {"its own backup, --backup",
         {"--backup"},
         "MSGAREAS.PB",
         "pb/MSGAREAS.BAK",
         0,
         {"Creating new MSGAREAS.PB", "Done"}},
        // An earlier backup is a file of its own: it excuses no other name.
        {"another name beside an earlier backup",
         {"--backup"},
         "MSGAREAS.PB",
         "shared/AREAS.LNK",
         255,
         {"Creating new MSGAREAS.PB", refused},
         [](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.BAK", Pattern(300, 5)); }},
        // A symbolic link named like the backup is no name of the file.
        {"another name beside a symbolic link named like the backup",
         {},
         "MSGAREAS.PB",
         "shared/AREAS.LNK",
         255,
         {"Creating new MSGAREAS.PB", refused},
         [](const Scratch& s) { fs::create_symlink("MSGAREAS.PB", s.Pb() / "MSGAREAS.BAK"); }},
        // MSGAREAS.PB leads to a file in another folder; the backup link that
        // a killed --backup run left in the ProBoard folder is tarno's own.
        {"its own backup of a file in another folder",
         {"--backup"},
         "MSGAREAS.PB",
         "pb/MSGAREAS.BAK",
         0,
         {"Creating new MSGAREAS.PB", "Done"},
         [](const Scratch& s) {
             fs::rename(s.Pb() / "MSGAREAS.PB", s.Root() / "shared/MSGAREAS.PB");
             fs::create_symlink("../shared/MSGAREAS.PB", s.Pb() / "MSGAREAS.PB");
         }},
    };
    const auto converted = Converted({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        fs::create_directories(scratch.Root() / "shared");
        std::error_code error;
        fs::create_hard_link(scratch.Pb() / c.linked, scratch.Root() / c.secondName, error);
        if (error) GTEST_SKIP() << "no hard links can be made here: " << error.message();
        try {
            if (c.more) c.more(scratch);
        } catch (const fs::filesystem_error& failure) {
            GTEST_SKIP() << "the names of this case can't be made here: " << failure.what();
        }
        const auto before = scratch.Snapshot(scratch.Pb());
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.push_back("--dry-run");
        const RunResult dry = RunBinary(scratch.Work(), dryArguments, scratch.Environment());
        const RunResult real = RunBinary(scratch.Work(), c.arguments, scratch.Environment());
        EXPECT_EQ(real.exitCode, c.exitCode) << real.output;
        EXPECT_EQ(dry.exitCode, c.exitCode) << dry.output;
        const auto steps = real.Steps();
        ASSERT_GE(steps.size(), 2u) << real.output;
        EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()), c.lastLines);
        EXPECT_EQ(scratch.Read(scratch.Root() / c.secondName), before.at(c.linked))
            << "the other name keeps the old file";
        for (const auto& entry : fs::recursive_directory_iterator(scratch.Root())) {
            EXPECT_EQ(entry.path().filename().string().find(".tarno-"), std::string::npos) << entry.path();
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before) << "nothing changed";
        } else {
            EXPECT_EQ(scratch.Read(scratch.Pb() / c.linked), converted.at(c.linked));
        }
    }
}

// ---------------------------------------------------------------- owners

#ifndef _WIN32
struct Owner {
    uid_t user;
    gid_t group;
};

Owner OwnerOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {info.st_uid, info.st_gid};
}

// Run as root on a board whose files belong to the board's user, the
// replaced files still belong to that user, with their mode. Owner and group
// are each kept, also where only one of them differs from the running
// user's; and the mode goes on after the owner, which clears a set-user bit.
TEST(Owner, RootRunKeepsTheBoardUsersFiles) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root";
    const auto board = UnprivilegedUser();
    if (!board) GTEST_SKIP() << "no unprivileged user here";
    struct Case {
        const char* name;
        Owner owner;
        fs::perms mode;
    };
    const std::vector<Case> cases{
        {"the board user's files", {board->first, board->second}, fs::perms(0660)},
        {"root's files in the board's group", {0, board->second}, fs::perms(0660)},
        {"the board user's set-user file", {board->first, board->second}, fs::perms::set_uid | fs::perms(0750)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
            ASSERT_EQ(::chown((scratch.Pb() / name).c_str(), c.owner.user, c.owner.group), 0);
            fs::permissions(scratch.Pb() / name, c.mode);
        }
        const RunResult result = RunChild({.workDir = scratch.Work(), .environment = scratch.Environment()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
            const Owner owner = OwnerOf(scratch.Pb() / name);
            EXPECT_EQ(owner.user, c.owner.user) << name;
            EXPECT_EQ(owner.group, c.owner.group) << name;
            EXPECT_EQ(fs::status(scratch.Pb() / name).permissions(), c.mode) << name;
        }
    }
}

// An ordinary user may not give a file away: the run goes on and the new
// file is theirs; the group stays where they belong to it.
TEST(Owner, OrdinaryUserRunGoesOnWithTheFilesAsTheirs) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to set up files of another user";
    const auto user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "no unprivileged user here";
    constexpr gid_t SharedGroup = 20;  // a group the user is given as a supplementary one
    struct Case {
        const char* name;
        gid_t fileGroup;
        std::vector<gid_t> userGroups;
        gid_t expectedGroup;
    };
    const std::vector<Case> cases{
        {"root's files", 0, {}, user->second},
        {"root's files in a group of the user's", SharedGroup, {SharedGroup}, SharedGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        OpenScratchToOthers(scratch);
        for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
            ASSERT_EQ(::chown((scratch.Pb() / name).c_str(), 0, c.fileGroup), 0);
            fs::permissions(scratch.Pb() / name, fs::perms(0666));
        }
        // The user runs a copy of the binary in the scratch folder: the
        // build folder may be closed to them.
        const fs::path binary = scratch.Root() / "tarno";
        fs::copy_file(TarnoBinary(), binary, fs::copy_options::overwrite_existing);
        ChildLaunch launch{
            .workDir = scratch.Work(), .environment = scratch.Environment(), .user = *user, .binary = binary.string()};
        launch.groups = c.userGroups;
        const RunResult result = RunChild(launch);
        if (result.exitCode == 126) GTEST_SKIP() << "could not become the unprivileged user";
        ASSERT_EQ(result.exitCode, 0) << result.output;
        for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
            const Owner owner = OwnerOf(scratch.Pb() / name);
            EXPECT_EQ(owner.user, user->first) << name;
            EXPECT_EQ(owner.group, c.expectedGroup) << name;
            EXPECT_EQ(fs::status(scratch.Pb() / name).permissions(), fs::perms(0666)) << name;
        }
    }
}
#endif

}  // namespace
}  // namespace tarno::fixture
