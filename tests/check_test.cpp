// --check, and a real run that has nothing to change: --check prints what
// --dry-run prints and tells by its exit code whether a real run would change
// MGROUPS.PB or MSGAREAS.PB (0 no, 1 yes, or the real run's own code when it
// fails), byte for byte, not by size; a real run whose new file is the file
// in place leaves that file alone: same file, same time, same mode, no
// temporary file, no rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "host/files.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The files a real run writes for `setup`, put in its place: a run of the
// same set-up then has nothing to change.
void WithFilesOfARealRun(StandardSetup& setup) {
    Scratch converted;
    setup.WriteTo(converted);
    EXPECT_EQ(RunInProcess(converted.Work(), {}, converted.Environment()).exitCode, 0);
    setup.msgGroups = converted.Read(converted.Pb() / "MGROUPS.PB");
    setup.msgAreas = converted.Read(converted.Pb() / "MSGAREAS.PB");
}

// The same, then TARNO.CTL with `from` replaced by `to`: a change that keeps
// the size of both files.
std::function<void(StandardSetup&)> ThenInTarnoCtl(std::string from, std::string to) {
    return [=](StandardSetup& setup) {
        WithFilesOfARealRun(setup);
        setup.control.replace(setup.control.find(from), from.size(), to);
    };
}

TEST(Check, ExitCodeTellsWhetherARealRunWouldChangeAFile) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(StandardSetup&)> alter;
        bool realRunFirst;
        int exitCode;
    };
    const auto none = [](StandardSetup&) {};
    const std::vector<Case> cases{
        {"older files", {}, none, false, 1},
        {"older files, clear", {"clear"}, none, false, 1},
        {"right after a real run", {}, none, true, 0},
        {"right after a real run, clear", {"clear"}, none, true, 0},
        {"no MGROUPS.PB yet", {}, [](StandardSetup& s) { s.msgGroups.reset(); }, false, 1},
        {"only MGROUPS.PB differs",
         {},
         [](StandardSetup& s) {
             // The area file a run writes for this set-up, and a group file
             // that isn't the one it writes.
             Scratch converted;
             StandardSetup::Make().WriteTo(converted);
             EXPECT_EQ(RunInProcess(converted.Work(), {}, converted.Environment()).exitCode, 0);
             s.msgAreas = converted.Read(converted.Pb() / "MSGAREAS.PB");
         },
         false,
         1},
        {"the files of a real run", {}, WithFilesOfARealRun, false, 0},
        // New bytes in records of the same size.
        {"a new level", {}, ThenInTarnoCtl("A O 00010", "A O 00020"), false, 1},
        {"a new flag of the areas only", {}, ThenInTarnoCtl("00010 X-", "00010 Y-"), false, 1},
        {"a group text of the same length", {}, ThenInTarnoCtl("Echo areas", "Echo zones"), false, 1},
        {"a failing run: SETUP.GE missing", {}, [](StandardSetup& s) { s.setup.size = 10; }, false, 255},
        {"a checked stop: board 0", {}, [](StandardSetup& s) { s.areas.areas[0].board = 0; }, false, 215},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = StandardSetup::WithEarlierFiles();
        c.alter(setup);
        setup.WriteTo(scratch);
        if (c.realRunFirst) {
            ASSERT_EQ(RunInProcess(scratch.Work(), c.arguments, scratch.Environment()).exitCode, 0);
        }
        const auto before = scratch.Snapshot(scratch.Pb());

        std::vector<std::string> checkArguments = c.arguments;
        checkArguments.push_back("--check");
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.push_back("--dry-run");
        const RunResult check = RunInProcess(scratch.Work(), checkArguments, scratch.Environment());
        const RunResult dry = RunInProcess(scratch.Work(), dryArguments, scratch.Environment());
        EXPECT_EQ(check.exitCode, c.exitCode) << check.output;
        EXPECT_EQ(check.output, dry.output) << "--check prints what --dry-run prints";
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == before) << "--check changed a file";

        const RunResult real = RunInProcess(scratch.Work(), c.arguments, scratch.Environment());
        if (c.exitCode > 1) {
            EXPECT_EQ(real.exitCode, c.exitCode) << "the real run's own code";
        } else {
            EXPECT_EQ(real.exitCode, 0);
            EXPECT_EQ(scratch.Snapshot(scratch.Pb()) != before, c.exitCode == 1) << "what the real run did";
        }
    }
}

TEST(Check, RealBinaryInANightlyJob) {
    Scratch scratch;
    StandardSetup::WithEarlierFiles().WriteTo(scratch);
    // tarno --check || tarno
    EXPECT_EQ(RunBinary(scratch.Work(), {"--check"}, scratch.Environment()).exitCode, 1);
    EXPECT_EQ(RunBinary(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
    const RunResult again = RunBinary(scratch.Work(), {"--check"}, scratch.Environment());
    EXPECT_EQ(again.exitCode, 0) << again.output;
}

// A file whose new contents are the bytes in place is not replaced at all.
TEST(UnchangedFile, IsNotRewritten) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Changes to TARNO.CTL for the second run, if any.
        std::string secondControl;
        bool groupsRewritten;
        bool areasRewritten;
    };
    const std::string control = StandardSetup::Make().control;
    std::string otherText = control;
    otherText.replace(otherText.find("Echo areas"), 10, "Echo zones");
    const std::vector<Case> cases{
        {"nothing to change", {}, control, false, false},
        {"nothing to change, clear", {"clear"}, control, false, false},
        // The group text is written into the areas only.
        {"only the areas change", {}, otherText, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup::WithEarlierFiles().WriteTo(scratch);
        ASSERT_EQ(RunInProcess(scratch.Work(), c.arguments, scratch.Environment()).exitCode, 0);
        scratch.Write(scratch.Work() / "TARNO.CTL", c.secondControl);
        const FileStamp groups = Stamp(scratch.Pb() / "MGROUPS.PB");
        const FileStamp areas = Stamp(scratch.Pb() / "MSGAREAS.PB");
        const auto bytes = scratch.Snapshot(scratch.Pb());

        RunResult second;
        const auto trace = TraceOperations([&] { second = RunInProcess(scratch.Work(), c.arguments, scratch.Environment()); });
        ASSERT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(Stamp(scratch.Pb() / "MGROUPS.PB") == groups, !c.groupsRewritten);
        EXPECT_EQ(Stamp(scratch.Pb() / "MSGAREAS.PB") == areas, !c.areasRewritten);
        const std::size_t rewritten = (c.groupsRewritten ? 1 : 0) + (c.areasRewritten ? 1 : 0);
        // (TARNO.LCK is made and removed by every real run.) A host without
        // an exchange tries one first: the names renamed tell.
        std::set<std::string> renamed;
        for (const long rename : FileOperationNumbers(trace, host::FileOperation::Rename)) {
            renamed.insert(trace[static_cast<std::size_t>(rename - 1)].path);
        }
        EXPECT_EQ(renamed.size(), rewritten);
        EXPECT_EQ(FileOperationNumbers(trace, host::FileOperation::Flush).size(), rewritten);
        EXPECT_EQ(FileOperationNumbers(trace, host::FileOperation::Write).size(), rewritten);
        if (rewritten == 0) {
            EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == bytes);
            EXPECT_TRUE(OperationNumbers(trace, host::FileOperation::DirectorySync).empty());
            EXPECT_TRUE(FileOperationNumbers(trace, host::FileOperation::Link).empty());
        }
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()).size(), bytes.size()) << "no temporary file left";
        // The console lines are those of any real run.
        EXPECT_EQ(second.Lines().back(), "Done");
    }
}

// A read that fails while telling whether the new contents are the bytes in
// place only means that the file is replaced as usual: never "Done" with the
// old file kept.
TEST(UnchangedFile, CompareThatFailsReplacesTheFile) {
    struct Case {
        const char* name;
        std::function<void(StandardSetup&)> alter;
    };
    const std::vector<Case> cases{
        {"the same bytes", WithFilesOfARealRun},
        {"a new level", ThenInTarnoCtl("A O 00010", "A O 00020")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSeamsReset reset;
        StandardSetup setup = StandardSetup::WithEarlierFiles();
        c.alter(setup);
        Scratch clean;
        setup.WriteTo(clean);
        const auto trace =
            TraceOperations([&] { EXPECT_EQ(RunInProcess(clean.Work(), {}, clean.Environment()).exitCode, 0); });
        const auto expected = clean.Snapshot(clean.Pb());
        const auto compares = OperationNumbers(trace, host::FileOperation::Compare);
        ASSERT_FALSE(compares.empty()) << "files of the same size are compared";
        const TracedOperation& first = trace[static_cast<std::size_t>(compares.front() - 1)];
        const std::string compared = first.procedure == "WriteGroups" ? "MGROUPS.PB" : "MSGAREAS.PB";

        Scratch scratch;
        setup.WriteTo(scratch);
        const FileStamp before = Stamp(scratch.Pb() / compared);
        host::InjectFault({.failAt = compares.front(), .hostError = EIO});
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        host::InjectFault({});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.LastLine(), "Done");
        EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == expected) << "the new files in place, nothing left over";
        EXPECT_FALSE(Stamp(scratch.Pb() / compared) == before) << compared << " was replaced";
    }
}

}  // namespace
}  // namespace tarno::fixture
