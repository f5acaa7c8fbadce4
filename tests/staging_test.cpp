// Staged writing of MGROUPS.PB and MSGAREAS.PB: a run that does not reach
// "Done" leaves the ProBoard directory byte for byte as it was, with no
// temporary file left in it, whichever phase ends the run and however
// (a message, a checked stop, an I/O failure, Ctrl-C); and every failure is
// still reported by the phase that meets it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/memory.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The standard set-up with an MGROUPS.PB and a MSGAREAS.PB of earlier runs.
StandardSetup WithOldFiles() {
    StandardSetup s = StandardSetup::Make();
    // The 300 bytes are longer than the 200 a converted set-up gives, so a new file written over
    // the old one without cutting it would show by its size. The values wrap at 256 (byte 20 is
    // 261, stored as 5), and since 13 is odd they go through all 256 values before repeating, so
    // shifted or lost bytes change the comparison.
    Bytes groups(300);
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = static_cast<std::uint8_t>(i * 13 + 1);
    s.msgGroups = groups;
    // 69,017 bytes: 230 records of 300 and 17 bytes more, so the old size is no whole number of
    // records and any rounding of it would be noticed. The converted file is longer, at 75,300
    // bytes.
    Bytes areas(230 * 300 + 17);
    for (std::size_t i = 0; i < areas.size(); ++i) areas[i] = static_cast<std::uint8_t>(i * 7 + 3);
    s.msgAreas = areas;
    return s;
}

// Holds a planned fault for the length of a scope. The plan is process-wide state, so it has to be
// taken back even when a check leaves the scope early; otherwise it would hit the file operations
// of a later run.
struct FaultGuard {
    explicit FaultGuard(host::FaultPlan plan) { host::InjectFault(plan); }
    ~FaultGuard() {
        host::InjectFault({});
        // A plan with interruptInstead raises the interrupt flag, which outlives the plan itself.
        // Left set, it would end the next run in this process with "^C".
        host::ClearInterrupt();
    }
    // A copy would take the plan back at its own end while the first guard was still meant to hold
    // it.
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

// Limits the heap for the length of a scope and lifts the limit by passing no value; zero would be
// a limit, not the absence of one.
struct HeapGuard {
    explicit HeapGuard(std::size_t bytes) { host::LimitHeapForTesting(bytes); }
    ~HeapGuard() { host::LimitHeapForTesting(std::nullopt); }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;
};

// Each case breaks the set-up for one phase and runs twice, without and with "clear". The exit
// code and last line show that the run ended in the intended phase; the snapshots taken before and
// after show that nothing staged until then reached the directory.
TEST(Staging, FailureInAnyPhaseLeavesTheProBoardFilesAsTheyWere) {
    struct Case {
        const char* name;
        // Edits the description in memory before anything is written. What a description edited
        // this way doesn't cover, such as a missing file or a stray byte at the end, is done on
        // the disk by the next member.
        std::function<void(StandardSetup&)> change;
        std::function<void(const Scratch&)> after;  // on the written set-up
        int exitCode;
        std::string lastLine;  // its start
        // Zero means no limit; the cases that leave it out run with the ordinary heap.
        std::size_t heapLimit = 0;
    };
    const auto none = [](StandardSetup&) {};
    const auto keep = [](const Scratch&) {};
    // The cases follow the order in which the run meets its input, from SETUP.GE to the writing of
    // the areas. A runtime error exits with its own number (201, 100, 215), while the plain
    // messages exit with 255, 254 or 251.
    const std::vector<Case> cases{
        {"SETUP.GE missing", none, [](const Scratch& s) { fs::remove(s.Ge() / "SETUP.GE"); }, 255,
         "Unable to open SETUP.GE"},
        {"TARNO.CTL error line",
         [](StandardSetup& s) { s.control = "; bad\r\nA x 00010 - 00010 - 00010 - T\r\n; end\r\n"; }, keep, 255,
         "Error in TARNO.CTL ("},
        {"TARNO.CTL level out of range",
         [](StandardSetup& s) { s.control = "; bad\r\nA O -0001 - 00010 - 00010 - T\r\n; end\r\n"; }, keep, 201,
         "Runtime error 201 at ReadControlFile."},
        {"AREAFILE.GE missing", none, [](const Scratch& s) { fs::remove(s.Ge() / "AREAFILE.GE"); }, 255,
         "Unable to open AREAFILE.GE"},
        {"AREAFILE.GE record size", [](StandardSetup& s) { s.areas.recordSize = 243; }, keep, 251,
         "Incompatible AREAFILE record size"},
        {"AREAFILE.GEX too large",
         [](StandardSetup& s) { s.areas.index = std::vector<std::uint32_t>(6501, s.areas.RecordOffset(0)); }, keep, 255,
         "Index file too large"},
        {"index memory refused", none, keep, 254, "Insufficient memory", 10},
        {"group letter out of range", [](StandardSetup& s) { s.areas.areas[0].group = '#'; }, keep, 201,
         "Runtime error 201 at ReadAreas."},
        {"own address missing", [](StandardSetup& s) { s.aka.pop_back(); }, keep, 255, "Address 21:1/100 not found"},
        {"AKA.PRO partial", none,
         [](const Scratch& s) {
             // One byte added to a complete file leaves a partial record at its end, which is met
             // while addresses are matched and not when the file is opened.
             Bytes aka = s.Read(s.Pb() / "AKA.PRO");
             aka.push_back(1);
             s.Write(s.Pb() / "AKA.PRO", aka);
         },
         100, "Runtime error 100 at MatchAddresses."},
        {"CONFIG.PRO short", [](StandardSetup& s) { s.config = ConfigFile(1999); }, keep, 255, "Error reading CONFIG.PRO"},
        {"CONFIG.PRO missing", none, [](const Scratch& s) { fs::remove(s.Pb() / "CONFIG.PRO"); }, 255,
         "Unable to open CONFIG.PRO"},
        {"board 0", [](StandardSetup& s) { s.areas.areas[3].board = 0; }, keep, 215, "Runtime error 215 at WriteAreas."},
        {"carried word out of range", [](StandardSetup& s) { s.areas.areas[3].carry2 = 40000; }, keep, 201,
         "Runtime error 201 at WriteAreas."},
        {"board out of range, file extended first",
         [](StandardSetup& s) {
             // With this base kind the file is extended before the board number is checked, so the
             // run stops after growing its output. The unchanged snapshot shows that the growth
             // went to the staged file.
             s.areas.areas[3].board = 40000;
             s.areas.areas[3].baseKind = 3;
         },
         keep, 201, "Runtime error 201 at WriteAreas."},
    };
    for (const Case& c : cases) {
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (clear ? " after clear" : ""));
            // Made anew in each round, because the change edits it in place and would otherwise
            // carry over into the next round.
            StandardSetup s = WithOldFiles();
            c.change(s);
            Scratch scratch;
            s.WriteTo(scratch);
            c.after(scratch);
            // Taken after both changes, so the damage is part of the expected state: with
            // CONFIG.PRO removed, it must be missing from both snapshots.
            const auto before = scratch.Snapshot(scratch.Pb());
            RunResult result;
            if (c.heapLimit != 0) {
                // The guard has a block of its own, so the limit is lifted before the output is
                // examined and the directory is read again.
                HeapGuard heap(c.heapLimit);
                result = RunInProcess(scratch.Work(), clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{},
                                      scratch.Environment());
            } else {
                result = RunInProcess(scratch.Work(), clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{},
                                      scratch.Environment());
            }
            EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
            // rfind from position 0 can match at the start alone, so 0 means that the line begins
            // with the text. "Error in TARNO.CTL (" thus leaves open what follows the bracket.
            EXPECT_EQ(result.LastLine().rfind(c.lastLine, 0), 0u) << result.LastLine();
            const auto steps = result.Steps();
            if (clear) {
                // Shows that the run got past the erasing step before it failed, so the old
                // MSGAREAS.PB found afterwards survived a "clear" as well. The test for no steps
                // keeps front() off an empty vector, and the check then fails on "".
                EXPECT_EQ(steps.empty() ? "" : steps.front(), "Erasing MSGAREAS.PB");
            }
            // Compares names as well as contents, so a temporary file left behind fails here even
            // if the four ProBoard files are untouched.
            EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
        }
    }
}

TEST(Staging, SuccessfulRunReplacesBothFilesAndKeepsTheirPermissions) {
    StandardSetup s = WithOldFiles();
    Scratch scratch;
    s.WriteTo(scratch);
#ifndef _WIN32
    // Two different modes, neither of them the common 0644, so a file created with default
    // permissions or given the other file's mode would show.
    fs::permissions(scratch.Pb() / "MGROUPS.PB", fs::perms(0604));
    fs::permissions(scratch.Pb() / "MSGAREAS.PB", fs::perms(0640));
#endif
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    // Fatal, because the at() calls below would throw if a failed run left one of the files out.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto after = scratch.Snapshot(scratch.Pb());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"AKA.PRO", "CONFIG.PRO", "MGROUPS.PB", "MSGAREAS.PB"}));
    EXPECT_EQ(after.at("MGROUPS.PB").size(), 200u);  // two groups
    // 75,300 bytes against the old 69,017, while MGROUPS.PB shrinks from 300 to 200: one run
    // covers both a growing and a shrinking replacement.
    EXPECT_EQ(after.at("MSGAREAS.PB").size(), 251u * 300);
#ifndef _WIN32
    // (Windows has no permission bits; its attributes: WindowsFiles.)
    EXPECT_EQ(fs::status(scratch.Pb() / "MGROUPS.PB").permissions(), fs::perms(0604));
    EXPECT_EQ(fs::status(scratch.Pb() / "MSGAREAS.PB").permissions(), fs::perms(0640));
#endif
}

// The outcome of a run with a planned fault or interruption at file
// operation `at`: either the whole conversion or nothing.
struct SweepResult {
    long failures = 0;
    long successes = 0;
};

SweepResult Sweep(const std::vector<std::string>& arguments, bool interrupt, bool withOldGroups) {
    StandardSetup s = WithOldFiles();
    if (!withOldGroups) s.msgGroups.reset();
    // The outcome of the undisturbed run, and its number of file operations.
    Scratch clean;
    s.WriteTo(clean);
    const auto before = clean.Snapshot(clean.Pb());
    const auto trace = TraceOperations([&] { EXPECT_EQ(RunInProcess(clean.Work(), arguments, clean.Environment()).exitCode, 0); });
    const long operations = static_cast<long>(trace.size());
    const auto converted = clean.Snapshot(clean.Pb());
    EXPECT_GT(operations, 20);

    // The directory is synced once the files are in place: its failure
    // ends the run with the new files there (a sync between the renames
    // fails before the second, and the first is put back).
    const auto renames = OperationNumbers(trace, host::FileOperation::Rename);
    const long lastRename = renames.empty() ? operations + 1 : renames.back();

    SweepResult sweep;
    for (long at = 1; at <= operations + 1; ++at) {
        SCOPED_TRACE("operation " + std::to_string(at));
        Scratch scratch;
        s.WriteTo(scratch);
        RunResult result;
        {
            FaultGuard guard({.failAt = at, .hostError = EIO, .interruptInstead = interrupt});
            result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
        }
        // (A name that could not be removed once the files were in place
        // stays, and standard error names it.)
        const auto left = scratch.Snapshot(scratch.Pb());
        EXPECT_TRUE(LeftoversTold(left, result)) << result.errors;
        const auto after = BoardFiles(left);
        const bool inPlace = at <= operations && at > lastRename &&
                             trace[static_cast<std::size_t>(at - 1)].kind == host::FileOperation::DirectorySync;
        if (result.exitCode == 0) {
            if (!interrupt && at <= operations) {
                EXPECT_TRUE(FailureLetsTheRunGoOn(trace, static_cast<std::size_t>(at - 1)))
                    << "a failure that did not count: "
                    << static_cast<int>(trace[static_cast<std::size_t>(at - 1)].kind) << " "
                    << trace[static_cast<std::size_t>(at - 1)].path;
            } else {
                ++sweep.successes;
            }
            EXPECT_EQ(result.LastLine(), "Done");
            EXPECT_TRUE(after == converted);
        } else {
            ++sweep.failures;
            EXPECT_TRUE(after == (inPlace && !interrupt ? converted : before)) << result.output;
            if (interrupt) {
                EXPECT_EQ(result.exitCode, 255);
                EXPECT_EQ(result.LastLine(), "^C");
            }
        }
    }
    return sweep;
}

TEST(Staging, FileFailureAtAnyOperationChangesNothing) {
    for (const bool clear : {false, true}) {
        for (const bool oldGroups : {true, false}) {
            SCOPED_TRACE(std::string(clear ? "clear" : "no clear") + (oldGroups ? ", old MGROUPS.PB" : ", no MGROUPS.PB"));
            // A failure that the run swallowed would count as a second success, so the exact count
            // below also shows that no error is ignored.
            const SweepResult sweep =
                Sweep(clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{}, false, oldGroups);
            // Every file operation the run makes is one whose failure counts,
            // but those that let it go on by design.
            EXPECT_EQ(sweep.successes, 1);  // the operation after the last
        }
    }
}

TEST(Staging, InterruptionAtAnyOperationChangesNothing) {
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear" : "no clear");
        const SweepResult sweep = Sweep(clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{}, true, true);
        // The number of successes is left open, unlike for I/O failures. A run that does finish
        // despite the interruption has still been checked in Sweep to hold the whole conversion.
        EXPECT_GT(sweep.failures, 20);
    }
}

TEST(Staging, InterruptionBeforeTheRunTouchesNothing) {
    Scratch scratch;
    WithOldFiles().WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    // The flag is already up when the run begins, so "^C" must be its whole output: not even the
    // erasing step may be announced.
    host::RaiseInterrupt();
    const RunResult result = RunInProcess(scratch.Work(), {"clear"}, scratch.Environment());
    // Cleared before the checks, since the flag belongs to the process and would end the runs of
    // later tests.
    host::ClearInterrupt();
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.Lines(), std::vector<std::string>{"^C"});
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

TEST(Staging, EachFailureIsReportedWhereItsPhaseMeetsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool oldGroups;
        std::function<void(const Scratch&)> restrict;
        int exitCode;
        std::vector<std::string> lastLines;
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // 0555: the folder can be listed and searched, but no name can be added, replaced or removed
    // in it, though the files inside keep their own permissions.
    const fs::perms readOnlyDir = readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // The same obstacle is reported differently depending on the phase: a read-only MSGAREAS.PB
    // gives exit code 255 when the new file is created, but runtime error 5 when "clear" meets it
    // first. Staging must not move either report to the final replacement.
    const std::vector<Case> cases{
        {"read-only MGROUPS.PB", {}, true,
         [&](const Scratch& s) { fs::permissions(s.Pb() / "MGROUPS.PB", readOnly); }, 255,
         {"Writing MGROUPS.PB", "Unable to open MGROUPS.PB"}},
        {"MGROUPS.PB can't be created", {}, false, [&](const Scratch& s) { fs::permissions(s.Pb(), readOnlyDir); }, 255,
         {"Writing MGROUPS.PB", "Unable to open MGROUPS.PB"}},
        {"read-only MSGAREAS.PB", {}, true,
         [&](const Scratch& s) { fs::permissions(s.Pb() / "MSGAREAS.PB", readOnly); }, 255,
         {"Creating new MSGAREAS.PB", "Unable to open MSGAREAS.PB"}},
        {"clear with a read-only MSGAREAS.PB", {"clear"}, true,
         [&](const Scratch& s) { fs::permissions(s.Pb() / "MSGAREAS.PB", readOnly); }, 5,
         {"Erasing MSGAREAS.PB", "Runtime error 005 at Run."}},
        {"clear where MSGAREAS.PB can't be created", {"clear"}, true,
         [&](const Scratch& s) { fs::permissions(s.Pb(), readOnlyDir); }, 5,
         {"Erasing MSGAREAS.PB", "Runtime error 005 at Run."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandardSetup s = WithOldFiles();
        if (!c.oldGroups) s.msgGroups.reset();
        Scratch scratch;
        s.WriteTo(scratch);
        OpenScratchToOthers(scratch);
        // Comes after the scratch directory is opened to the other user, so that the restriction
        // has the last word on the permissions.
        c.restrict(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        // Permission bits don't hold back root, so under root the restricted files would open and
        // no case would fail as expected. The result is empty if no suitable user is available.
        const auto result = RunInProcessUnprivileged(scratch.Work(), scratch.Environment(), c.arguments);
        if (!result) GTEST_SKIP() << "no unprivileged user can reach " << scratch.Root();
        EXPECT_EQ(result->exitCode, c.exitCode) << result->output;
        const auto steps = result->Steps();
        // Fatal, because the range below starts two before the end and would be invalid with fewer
        // steps.
        ASSERT_GE(steps.size(), 2u) << result->output;
        EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()), c.lastLines);
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    }
}

// A ProBoard folder that its user may write and search but not read: the
// files are found by the names the program asks for (so CONFIG.PRO is
// config.pro here) and replaced, and the folder, which can't be opened to
// sync it, is no failure once they are in place.
TEST(Staging, FolderThatMayBeWrittenButNotReadTakesTheNewFiles) {
    const auto setUp = [](const Scratch& s) {
        WithOldFiles().WriteTo(s);
        fs::rename(s.Pb() / "CONFIG.PRO", s.Pb() / "config.pro");
    };
    // The same set-up converted with ordinary permissions gives the expected directory, so the
    // second run is held to identical contents and not just to "Done".
    Scratch converted;
    setUp(converted);
    ASSERT_EQ(RunInProcess(converted.Work(), {}, converted.Environment()).exitCode, 0);
    Scratch scratch;
    setUp(scratch);
    OpenScratchToOthers(scratch);
    const fs::perms writeAndSearch = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                     fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec;
    fs::permissions(scratch.Pb(), writeAndSearch);
    const auto result = RunInProcessUnprivileged(scratch.Work(), scratch.Environment());
    // Reading is given back before anything else, since the snapshot has to list the folder. It
    // also comes before the skip, which leaves the test at once.
    fs::permissions(scratch.Pb(), fs::perms::all);
    if (!result) GTEST_SKIP() << "no unprivileged user can reach " << scratch.Root();
    EXPECT_EQ(result->exitCode, 0) << result->output;
    EXPECT_EQ(result->LastLine(), "Done");
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), converted.Snapshot(converted.Pb())) << "the new files, nothing left over";
}

}  // namespace
}  // namespace tarno::fixture

namespace tarno::fixture {
namespace {

#ifndef _WIN32
// The count includes the descriptor that the iteration itself opens. It is there in every call, so
// it cancels out when two counts are compared. The directory must exist, or the iterator throws.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}
#endif

// However a run ends after it has staged its files, it leaves no file open.
TEST(Staging, EveryDescriptorIsClosedWhenARunFailsAfterStaging) {
#ifdef _WIN32
    GTEST_SKIP() << "counts the descriptors in /proc/self/fd";
#else
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(StandardSetup&)> alter;
        host::FileOperation failing;  // the first operation of this kind fails, or
        bool none;                    // nothing fails but the set-up
    };
    // The first two cases end through bad input, the other two through a failed file operation, so
    // both ways out are covered with staged files open or waiting.
    const std::vector<Case> cases{
        {"CONFIG.PRO short, MGROUPS.PB staged", {}, [](StandardSetup& s) { s.config = ConfigFile(100); }, {}, true},
        {"board 0 after clear", {"clear"}, [](StandardSetup& s) { s.areas.areas[0].board = 0; }, {}, true},
        {"putting MSGAREAS.PB in place fails", {}, [](StandardSetup&) {}, host::FileOperation::Rename, false},
        {"a synced staged file fails", {"clear"}, [](StandardSetup&) {}, host::FileOperation::Flush, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSeamsReset reset;
        StandardSetup s = WithOldFiles();
        c.alter(s);
        // Since operations are numbered from 1, zero plans no failure and leaves the altered
        // set-up to end the run.
        long failAt = 0;
        if (!c.none) {
            Scratch clean;
            s.WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), c.arguments, clean.Environment()); });
            // Takes the last operation of the kind from an undisturbed run. For Rename that is the
            // one putting MSGAREAS.PB in place, when MGROUPS.PB has already been replaced.
            failAt = OperationNumbers(trace, c.failing).back();
        }
        Scratch scratch;
        s.WriteTo(scratch);
        // Counted after the set-up is written and just before the run, so the difference can come
        // from the run alone.
        const std::size_t before = OpenDescriptors();
        host::InjectFault({.failAt = failAt, .hostError = EIO});
        const RunResult result = RunInProcess(scratch.Work(), c.arguments, scratch.Environment());
        host::InjectFault({});
        // Makes sure that the run did fail; otherwise equal counts would speak for a successful
        // run, not for the path under test.
        EXPECT_NE(result.exitCode, 0) << result.output;
        EXPECT_EQ(OpenDescriptors(), before);
    }
#endif
}

// When MSGAREAS.PB can't be put in place, the old MGROUPS.PB is put back:
// the old file itself, kept under a temporary name (after an exchange, or as
// a second name where the file system has none), by one rename, with nothing
// written anew; the directory is synced after it.
TEST(Staging, RestoredGroupFileIsSynced) {
    struct Case {
        const char* name;
        host::FileSystemTraits fileSystem;
    };
    using host::FileOperation;
    const std::vector<Case> cases{{"exchange", {}}, {"no exchange", {.exchangeError = EINVAL}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSeamsReset reset;
        const StandardSetup s = WithOldFiles();
        host::SimulateFileSystemForTesting(c.fileSystem);
        long lastRename = 0;
        {
            Scratch clean;
            s.WriteTo(clean);
            const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {}, clean.Environment()); });
            lastRename = OperationNumbers(trace, FileOperation::Rename).back();
        }
        Scratch scratch;
        s.WriteTo(scratch);
        const auto before = scratch.Snapshot(scratch.Pb());
        RunResult result;
        const auto trace = TraceOperations([&] { result = RunInProcess(scratch.Work(), {}, scratch.Environment()); },
                                           {.failAt = lastRename, .hostError = EIO});
        EXPECT_EQ(result.exitCode, 162) << result.output;
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
        // After the failed rename: what puts the old MGROUPS.PB back.
        std::vector<FileOperation> restore;
        for (std::size_t i = static_cast<std::size_t>(lastRename); i < trace.size(); ++i) {
            const auto kind = trace[i].kind;
            if (kind == FileOperation::Create || kind == FileOperation::Write || kind == FileOperation::Flush ||
                kind == FileOperation::Rename) {
                restore.push_back(kind);
            }
        }
        EXPECT_EQ(restore, std::vector<FileOperation>{FileOperation::Rename});
#ifndef _WIN32
        // What was put back must last too: the directory is synced after it.
        long putBack = 0, synced = 0;
        for (std::size_t i = static_cast<std::size_t>(lastRename); i < trace.size(); ++i) {
            if (trace[i].kind == FileOperation::Rename) putBack = static_cast<long>(i);
            if (trace[i].kind == FileOperation::DirectorySync) synced = static_cast<long>(i);
        }
        EXPECT_GT(synced, putBack);
#endif
    }
}

// With backups, a failure at the last rename puts back three names: the
// group file (exchanged back) and the two backups (new here: removed), in
// reverse, each on the disk before the next (a power cut can't keep a
// later put-back and lose an earlier one).
TEST(Staging, PutBackRenamesAreSyncedOneByOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows renames are written through: there is no directory to sync";
#else
    using host::FileOperation;
    HostSeamsReset reset;
    const StandardSetup s = WithOldFiles();
    long lastRename = 0;
    {
        Scratch clean;
        s.WriteTo(clean);
        const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {"--backup"}, clean.Environment()); });
        lastRename = FileOperationNumbers(trace, FileOperation::Rename).back();
    }
    Scratch scratch;
    s.WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    RunResult result;
    const auto trace =
        TraceOperations([&] { result = RunInProcess(scratch.Work(), {"--backup"}, scratch.Environment()); },
                        {.failAt = lastRename, .hostError = EIO});
    EXPECT_EQ(result.exitCode, 162) << result.output;
    EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before);
    std::vector<std::size_t> putBacks;
    for (std::size_t i = static_cast<std::size_t>(lastRename); i < trace.size(); ++i) {
        const bool backupGone = trace[i].kind == FileOperation::Remove && trace[i].path.ends_with(".BAK");
        if (trace[i].kind == FileOperation::Rename || backupGone) putBacks.push_back(i);
    }
    ASSERT_EQ(putBacks.size(), 3u) << "MGROUPS.PB and the two backups";
    for (std::size_t k = 0; k + 1 < putBacks.size(); ++k) {
        bool synced = false;
        for (std::size_t i = putBacks[k] + 1; i < putBacks[k + 1]; ++i)
            synced = synced || trace[i].kind == FileOperation::DirectorySync;
        EXPECT_TRUE(synced) << "no sync between put-backs " << k + 1 << " and " << k + 2;
    }
#endif
}

// Once the files are in place, an old file that can't be removed stays:
// the run still ends "Done", says which file is left, and the next run
// removes it (and the journal that names it).
TEST(Staging, OldFileThatCannotBeRemovedIsToldAndGoesWithTheNextRun) {
    using host::FileOperation;
    HostSeamsReset reset;
    const StandardSetup s = WithOldFiles();
    long removal = 0;
    {
        Scratch clean;
        s.WriteTo(clean);
        const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {}, clean.Environment()); });
        removal = FileOperationNumbers(trace, FileOperation::Remove).front();
    }
    Scratch scratch;
    s.WriteTo(scratch);
    host::InjectFault({.failAt = removal, .hostError = EIO});
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    host::InjectFault({});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.LastLine(), "Done");
    const auto left = scratch.Snapshot(scratch.Pb());
    std::string leftover;
    for (const auto& [name, bytes] : left) {
        if (name.find(".tarno-") != std::string::npos) leftover = name;
    }
    ASSERT_FALSE(leftover.empty());
    EXPECT_TRUE(left.contains("TARNO.JNL"));
    EXPECT_NE(result.errors.find(leftover + " could not be removed"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("the next run of tarno removes it"), std::string::npos) << result.errors;
    const RunResult next = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == BoardFiles(left)) << "the leftover and the journal gone";
}

// Set-user, set-group and sticky bits are part of the mode a replaced file
// keeps.
TEST(Staging, SpecialModeBitsStayOnAReplacedFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no permission bits on Windows";
#else
    Scratch scratch;
    WithOldFiles().WriteTo(scratch);
    // Mode 07644. These bits are easily lost in a replacement, because writing to a file or
    // changing its owner can clear the set-user and set-group bits.
    const fs::perms special = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit | fs::perms(0644);
    for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) fs::permissions(scratch.Pb() / name, special);
    // Read back because a system may drop such bits without reporting an error, for example
    // set-group for a user outside the file's group. The test could then not tell a lost bit from
    // one never set.
    if (fs::status(scratch.Pb() / "MGROUPS.PB").permissions() != special) GTEST_SKIP() << "this user can't set them";
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const char* name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        // Compares the full mode, so the ordinary 0644 part must be kept along with the special
        // bits.
        EXPECT_EQ(fs::status(scratch.Pb() / name).permissions(), special) << name;
    }
#endif
}

}  // namespace
}  // namespace tarno::fixture
