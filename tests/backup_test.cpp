// --backup: each file a run replaces is kept as it was, as MGROUPS.BAK and
// MSGAREAS.BAK beside it, both placed before the first file is replaced: after
// any end of the run each pair is (old file, old backup) or (new file, old
// file), never a mix, and no temporary file is left. The backups are a pair:
// a run that replaces either file keeps both. A backup is a second name only
// of a file that is replaced; of one that stays, and where no hard link can
// be made (FAT), it is a complete copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "host/files.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

std::optional<Bytes> ReadIfThere(const Scratch& scratch, const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return scratch.Read(file);
}

struct BackupSetup {
    StandardSetup standard = StandardSetup::Make();
    std::optional<Bytes> groupsBackup, areasBackup;
    std::string groupsBackupName = "MGROUPS.BAK", areasBackupName = "MSGAREAS.BAK";
    // What the area file's backup is instead of a file of its own: another
    // hard link of MSGAREAS.PB (a run killed between putting the backup and
    // the new file in place leaves one), or a symbolic link to it.
    enum class BackupName { None, SecondName, SymbolicLink } areasBackupOfItself = BackupName::None;

    // False when the links this set-up needs can't be made here.
    bool WriteTo(const Scratch& scratch) const {
        standard.WriteTo(scratch);
        if (groupsBackup) scratch.Write(scratch.Pb() / groupsBackupName, *groupsBackup);
        if (areasBackup) scratch.Write(scratch.Pb() / areasBackupName, *areasBackup);
        std::error_code error;
        if (areasBackupOfItself == BackupName::SecondName) {
            fs::create_hard_link(scratch.Pb() / "MSGAREAS.PB", scratch.Pb() / areasBackupName, error);
        } else if (areasBackupOfItself == BackupName::SymbolicLink) {
            fs::create_symlink("MSGAREAS.PB", scratch.Pb() / areasBackupName, error);
        }
        return !error;
    }
};

BackupSetup OldFiles(bool oldBackups) {
    BackupSetup s;
    s.standard.msgAreas = Pattern(230 * 300, 1);
    s.standard.msgGroups = Pattern(300, 2);
    if (oldBackups) {
        s.groupsBackup = Pattern(100, 3);
        s.areasBackup = Pattern(210 * 300, 4);
    }
    return s;
}

BackupSetup BackupOfItself(BackupSetup::BackupName kind) {
    BackupSetup s = OldFiles(false);
    s.groupsBackup = Pattern(100, 3);
    s.areasBackupOfItself = kind;
    return s;
}

TEST(Backup, KeepsEachReplacedFileAsItWas) {
    struct Case {
        const char* name;
        BackupSetup setup;
        std::vector<std::string> arguments;
        host::FileSystemTraits fileSystem{};
        bool realRunFirst = false;
        std::function<void(const Scratch&)> prepare = [](const Scratch&) {};
    };
    BackupSetup variants = OldFiles(true);
    variants.groupsBackupName = "Mgroups.bak";
    variants.areasBackupName = "msgareas.bak";
    BackupSetup noGroups = OldFiles(false);
    noGroups.standard.msgGroups.reset();
    const std::vector<Case> cases{
        {"no backups before", OldFiles(false), {"--backup"}},
        {"older backups", OldFiles(true), {"--backup"}},
        {"older backups in other letter cases", variants, {"--backup"}},
        {"no MGROUPS.PB before", noGroups, {"--backup"}},
        {"clear", OldFiles(true), {"--backup", "clear"}},
        {"no links on the file system", OldFiles(true), {"--backup"}, {.linkError = EPERM}},
        {"no links across file systems", OldFiles(true), {"--backup"}, {.linkError = EXDEV}},
        {"nothing to change", OldFiles(true), {"--backup"}, {}, true},
        // MGROUPS.PB stays as the first run wrote it: its backup is the file
        // as it is, so that the two backups are a pair.
        {"only MSGAREAS.PB changes",
         OldFiles(true),
         {"--backup"},
         {},
         true,
         [](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.PB", Pattern(215 * 300, 5)); }},
        {"only MSGAREAS.PB changes, no links",
         OldFiles(true),
         {"--backup"},
         {.linkError = EPERM},
         true,
         [](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.PB", Pattern(215 * 300, 5)); }},
        // A run killed at the right moment leaves one.
        {"MGROUPS.BAK a second name of MGROUPS.PB",
         OldFiles(false),
         {"--backup"},
         {},
         false,
         [](const Scratch& s) { fs::create_hard_link(s.Pb() / "MGROUPS.PB", s.Pb() / "MGROUPS.BAK"); }},
        {"without --backup", OldFiles(true), {}},
        // These need links of the host's own (they come last).
        {"MSGAREAS.BAK another name of MSGAREAS.PB", BackupOfItself(BackupSetup::BackupName::SecondName), {"--backup"}},
        {"MSGAREAS.BAK a symbolic link to MSGAREAS.PB",
         BackupOfItself(BackupSetup::BackupName::SymbolicLink),
         {"--backup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSeamsReset reset;
        Scratch scratch;
        if (!c.setup.WriteTo(scratch)) GTEST_SKIP() << "the links of this set-up can't be made here";
        if (c.realRunFirst) {
            ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
        }
        c.prepare(scratch);
        const auto oldGroups = ReadIfThere(scratch, scratch.Pb() / "MGROUPS.PB");
        const auto oldAreas = ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.PB");
        const auto oldGroupsBackup = ReadIfThere(scratch, scratch.Pb() / c.setup.groupsBackupName);
        const auto oldAreasBackup = ReadIfThere(scratch, scratch.Pb() / c.setup.areasBackupName);
        const auto namesBefore = NamesIn(scratch.Pb());
#ifndef _WIN32
        fs::permissions(scratch.Pb() / "MSGAREAS.PB", fs::perms(0640));
#endif
        host::SimulateFileSystemForTesting(c.fileSystem);
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.push_back("--dry-run");
        const RunResult dry = RunInProcess(scratch.Work(), dryArguments, scratch.Environment());
        const RunResult result = RunInProcess(scratch.Work(), c.arguments, scratch.Environment());
        host::SimulateFileSystemForTesting({});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_EQ(dry.exitCode, 0) << dry.output;

        const bool backups = !c.arguments.empty() && c.arguments.front() == "--backup";
        const auto newGroups = ReadIfThere(scratch, scratch.Pb() / "MGROUPS.PB");
        const auto newAreas = ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.PB");
        const auto groupsBackup = ReadIfThere(scratch, scratch.Pb() / c.setup.groupsBackupName);
        const auto areasBackup = ReadIfThere(scratch, scratch.Pb() / c.setup.areasBackupName);
        // Once either file is replaced, each file gets its old bytes as its
        // backup; a file that was not there before leaves its backup as it
        // was, and so does a run that replaces neither.
        const bool replaces = oldGroups != newGroups || oldAreas != newAreas;
        const bool groupsBackedUp = backups && oldGroups && replaces;
        const bool areasBackedUp = backups && oldAreas && replaces;
        EXPECT_TRUE(groupsBackup == (groupsBackedUp ? oldGroups : oldGroupsBackup)) << "MGROUPS.BAK";
        EXPECT_TRUE(areasBackup == (areasBackedUp ? oldAreas : oldAreasBackup)) << "MSGAREAS.BAK";
        // The dry run named exactly the backups the real run made.
        std::vector<std::string> wouldHold, expectedWouldHold;
        for (const std::string& line : dry.Lines()) {
            if (line.find(" would hold ") != std::string::npos) wouldHold.push_back(line);
        }
        if (groupsBackedUp) expectedWouldHold.emplace_back("  MGROUPS.BAK would hold the MGROUPS.PB there now");
        if (areasBackedUp) expectedWouldHold.emplace_back("  MSGAREAS.BAK would hold the MSGAREAS.PB there now");
        EXPECT_EQ(wouldHold, expectedWouldHold);
        std::set<std::string> expectedNames = namesBefore;
        expectedNames.insert("MGROUPS.PB");
        if (groupsBackup) expectedNames.insert(c.setup.groupsBackupName);
        if (areasBackup) expectedNames.insert(c.setup.areasBackupName);
        EXPECT_EQ(NamesIn(scratch.Pb()), expectedNames) << "backups keep their spelling; no temporary file";
#ifndef _WIN32
        if (backups && replaces) {
            EXPECT_EQ(fs::status(scratch.Pb() / c.setup.areasBackupName).permissions(), fs::perms(0640));
        }
#endif
    }
}

// Every file operation of a run with --backup fails in turn (and, in a
// second pass, is interrupted instead): each time the two pairs are both
// (old file, old backup) or both (new file, old file).
TEST(Backup, EachFailingOperationLeavesOldOrNewPairs) {
    const std::vector<std::pair<std::string, BackupSetup>> setups{
        {"old backups", OldFiles(true)},
        {"no backups", OldFiles(false)},
        {"MSGAREAS.BAK another name of MSGAREAS.PB", BackupOfItself(BackupSetup::BackupName::SecondName)},
    };
    for (const bool links : {true, false}) {
        for (const auto& [setupName, setup] : setups) {
            // A file system without links holds no second name of a file.
            if (!links && setup.areasBackupOfItself != BackupSetup::BackupName::None) continue;
            for (const bool interrupt : {false, true}) {
                SCOPED_TRACE(std::string(links ? "links, " : "no links, ") + setupName +
                             (interrupt ? ", interrupted" : ", failing"));
                HostSeamsReset reset;
                const host::FileSystemTraits fileSystem{.linkError = links ? 0 : EPERM};
                Scratch clean;
                if (!setup.WriteTo(clean)) GTEST_SKIP() << "no hard links can be made here";
                const auto before = clean.Snapshot(clean.Pb());
                host::SimulateFileSystemForTesting(fileSystem);
                const auto trace = TraceOperations(
                    [&] { ASSERT_EQ(RunInProcess(clean.Work(), {"--backup"}, clean.Environment()).exitCode, 0); });
                const auto converted = clean.Snapshot(clean.Pb());
                ASSERT_FALSE(OperationNumbers(trace, host::FileOperation::Rename).empty());
                if (links) {
                    EXPECT_FALSE(OperationNumbers(trace, host::FileOperation::Link).empty());
                }

                for (long at = 1; at <= static_cast<long>(trace.size()); ++at) {
                    SCOPED_TRACE("operation " + std::to_string(at));
                    Scratch scratch;
                    setup.WriteTo(scratch);
                    host::InjectFault({.failAt = at, .hostError = EIO, .interruptInstead = interrupt});
                    const RunResult result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment());
                    host::InjectFault({});
                    // (A name that could not be removed once the files were in
                    // place stays, and standard error names it.)
                    const auto after = scratch.Snapshot(scratch.Pb());
                    EXPECT_TRUE(LeftoversTold(after, result)) << result.errors;
                    EXPECT_TRUE(BoardFiles(after) == before || BoardFiles(after) == converted)
                        << "exit " << result.exitCode << ", " << result.Lines().back();
                    if (result.exitCode == 0) {
                        EXPECT_TRUE(BoardFiles(after) == converted);
                    }
                }
            }
        }
    }
}

// The two backups are made first, whole and on the disk, and then put in
// place by two renames back to back, the directory synced between them:
// between the two renames stand only the check of what came out, the
// journal's line of progress and that sync.
TEST(Backup, PairIsMadeFirstAndPutInPlaceBackToBack) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no exchange: each old backup gets its second name, and is checked, right before "
                    "its own rename";
#endif
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "no links");
        HostSeamsReset reset;
        Scratch scratch;
        OldFiles(true).WriteTo(scratch);
        host::SimulateFileSystemForTesting({.linkError = links ? 0 : EPERM});
        RunResult result;
        const auto trace =
            TraceOperations([&] { result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment()); });
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::vector<std::size_t> renames;
        std::size_t lastMaking = 0;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const TracedOperation& op = trace[i];
            if (op.kind == host::FileOperation::Rename && op.path.ends_with(".BAK")) renames.push_back(i);
            const bool making = op.kind == host::FileOperation::Create || op.kind == host::FileOperation::Link ||
                                op.kind == host::FileOperation::Flush;
            if (making && op.procedure == "Run" && !IsBookkeeping(op)) lastMaking = i;
        }
        ASSERT_EQ(renames.size(), 2u);
        EXPECT_LT(lastMaking, renames[0]) << "a backup made after the first was put in place";
        for (std::size_t i = renames[0] + 1; i < renames[1]; ++i) {
            const TracedOperation& op = trace[i];
            const bool allowed =
                op.kind == host::FileOperation::DirectorySync ||
                (op.kind == host::FileOperation::Status && op.path.find(".tarno-") != std::string::npos) ||
                (op.kind == host::FileOperation::Write && op.path.ends_with("TARNO.JNL"));
            EXPECT_TRUE(allowed) << "operation " << i + 1 << " between the backups: " << static_cast<int>(op.kind)
                                 << " " << op.path;
        }
    }
}

// The backup of a file that stays as it is is a copy of it as it was read,
// never a second name of it: a save into the file later changes the file
// alone, and the backup can be copied over it. And a save into that file
// during the run is seen as any other: nothing is written.
TEST(Backup, OfAFileThatStaysIsACopyOfItAsRead) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "no links");
        HostSeamsReset reset;
        host::SimulateFileSystemForTesting({.linkError = links ? 0 : EPERM});
        Scratch scratch;
        OldFiles(true).WriteTo(scratch);
        ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
        // Only MGROUPS.PB changes now.
        const Bytes areas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
        Bytes groups = scratch.Read(scratch.Pb() / "MGROUPS.PB");
        groups[1] ^= 0x20;
        scratch.Write(scratch.Pb() / "MGROUPS.PB", groups);
        const RunResult result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(scratch.Read(scratch.Pb() / "MSGAREAS.BAK") == areas);
        EXPECT_TRUE(scratch.Read(scratch.Pb() / "MGROUPS.BAK") == groups);
        EXPECT_FALSE(fs::equivalent(scratch.Pb() / "MSGAREAS.BAK", scratch.Pb() / "MSGAREAS.PB"));
        {
            std::fstream edit(scratch.Pb() / "MSGAREAS.PB", std::ios::in | std::ios::out | std::ios::binary);
            edit.seekp(2);
            edit.write("SAVED IN PLACE", 14);
        }
        EXPECT_TRUE(scratch.Read(scratch.Pb() / "MSGAREAS.BAK") == areas) << "the backup changed with the file";
        // As cp does (the C++ library of mingw-w64 takes any two files of a
        // drive for one, and copies neither over the other).
        scratch.Write(scratch.Pb() / "MSGAREAS.PB", scratch.Read(scratch.Pb() / "MSGAREAS.BAK"));
        EXPECT_TRUE(scratch.Read(scratch.Pb() / "MSGAREAS.PB") == areas);
    }
    // A save into the file that stays, while the run works.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--backup"}, {}}) {
        SCOPED_TRACE(arguments.empty() ? "without backups" : "with backups");
        HostSeamsReset reset;
        host::SimulateFileSystemForTesting({.leaseError = EINVAL});
        Scratch scratch;
        OldFiles(true).WriteTo(scratch);
        ASSERT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
        Bytes groups = scratch.Read(scratch.Pb() / "MGROUPS.PB");
        groups[1] ^= 0x20;
        scratch.Write(scratch.Pb() / "MGROUPS.PB", groups);
        static fs::path areasFile;
        static bool saved;
        areasFile = scratch.Pb() / "MSGAREAS.PB";
        saved = false;
        const auto before = scratch.Snapshot(scratch.Pb());
        host::ObserveFileOperations([](host::FileOperation kind, std::string_view path) {
            if (saved || kind != host::FileOperation::Flush ||
                path.find("MGROUPS.PB.tarno-") == std::string_view::npos) {
                return;
            }
            saved = true;
            std::fstream edit(areasFile, std::ios::in | std::ios::out | std::ios::binary);
            edit.seekp(2);
            edit.write("SAVED IN PLACE", 14);
        });
        const RunResult result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        host::ObserveFileOperations(nullptr);
        ASSERT_TRUE(saved);
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_EQ(result.LastLine(), "MSGAREAS.PB was changed by another program during the run; nothing was written");
        auto expected = before;
        std::copy_n("SAVED IN PLACE", 14, expected.at("MSGAREAS.PB").begin() + 2);
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected) << "the save, and nothing else changed";
    }
}

}  // namespace
}  // namespace tarno::fixture
