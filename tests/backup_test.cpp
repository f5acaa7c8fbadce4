// --backup: each file a run replaces is kept as it was, as MGROUPS.BAK and
// MSGAREAS.BAK beside it, both placed before the first file is replaced: after
// any end of the run each pair is (old file, old backup) or (new file, old
// file), never a mix, and no temporary file is left. The backups are a pair:
// a run that replaces either file keeps both. Where no hard link can be made
// (FAT) the backup is a complete copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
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
                    const auto after = scratch.Snapshot(scratch.Pb());
                    EXPECT_TRUE(after == before || after == converted)
                        << "exit " << result.exitCode << ", " << result.Lines().back();
                    if (result.exitCode == 0) {
                        EXPECT_TRUE(after == converted);
                    }
                }
            }
        }
    }
}

// Where no links can be made, the old backup is renamed aside only once the
// copy of the file that replaces it is whole and synced: a kill while the
// copy is made leaves the old backup where it is.
TEST(Backup, WithoutLinksTheCopyIsWholeBeforeTheOldBackupGoesAside) {
    HostSeamsReset reset;
    Scratch scratch;
    OldFiles(true).WriteTo(scratch);
    host::SimulateFileSystemForTesting({.linkError = EPERM});
    RunResult result;
    const auto trace =
        TraceOperations([&] { result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment()); });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const std::string file : {"MGROUPS", "MSGAREAS"}) {
        SCOPED_TRACE(file);
        const auto first = [&](std::size_t from, const std::function<bool(const TracedOperation&)>& matches) {
            for (std::size_t i = from; i < trace.size(); ++i) {
                if (matches(trace[i])) return i;
            }
            return trace.size();
        };
        const std::size_t copy = first(0, [&](const TracedOperation& op) {
            return op.kind == host::FileOperation::Create && op.path.find(file + ".PB.tarno-") != std::string::npos &&
                   op.procedure == "Run";
        });
        const std::size_t synced =
            first(copy, [](const TracedOperation& op) { return op.kind == host::FileOperation::Flush; });
        const std::size_t aside = first(0, [&](const TracedOperation& op) {
            return op.kind == host::FileOperation::Rename && op.path.find(file + ".BAK.tarno-") != std::string::npos;
        });
        ASSERT_LT(aside, trace.size()) << "the old backup was not renamed aside";
        EXPECT_LT(copy, synced);
        EXPECT_LT(synced, aside);
    }
}

// A run killed while an old backup was renamed aside (where no links can be
// made) leaves it only under its temporary name. The next run puts such a
// leftover back as the backup where its bytes are in no other file and the
// backup is missing or holds bytes another file holds too; otherwise it goes,
// as the end of a run would remove it.
TEST(Backup, LeftoverOfAnOldBackupIsPutBackWhereItIsTheOnlyCopy) {
    const Bytes older = Pattern(205 * 300, 6);
    struct Case {
        const char* name;
        std::function<void(const Scratch&)> backup;  // MSGAREAS.BAK before the run
        std::optional<Bytes> leftover;               // empty: MSGAREAS.PB's own bytes
        std::optional<Bytes> expected;               // MSGAREAS.BAK after the run
    };
    const std::vector<Case> cases{
        {"no backup", [](const Scratch&) {}, older, older},
        {"no backup, the leftover holds MSGAREAS.PB's bytes", [](const Scratch&) {}, std::nullopt, std::nullopt},
        {"a backup of bytes of its own", [](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.BAK", Pattern(300, 9)); },
         older, Pattern(300, 9)},
        {"a backup that is a second name of MSGAREAS.PB",
         [](const Scratch& s) { fs::create_hard_link(s.Pb() / "MSGAREAS.PB", s.Pb() / "MSGAREAS.BAK"); }, older, older},
        {"a backup that is a copy of MSGAREAS.PB",
         [](const Scratch& s) { fs::copy_file(s.Pb() / "MSGAREAS.PB", s.Pb() / "MSGAREAS.BAK"); }, older, older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const BackupSetup setup = OldFiles(false);
        setup.WriteTo(scratch);
        c.backup(scratch);
        const fs::path leftover = scratch.Pb() / "MSGAREAS.BAK.tarno-77-2.tmp";
        scratch.Write(leftover, c.leftover ? *c.leftover : *setup.standard.msgAreas);
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(ReadIfThere(scratch, scratch.Pb() / "MSGAREAS.BAK") == c.expected);
    }
}

}  // namespace
}  // namespace tarno::fixture
