// A whole conversion with the Nth file operation failing, and with an
// interruption at the Nth file operation, for every N until the run gets
// through undisturbed. Every end must be the one the program defines for it:
//   - an open or create that fails: the phase's "Unable to open ..." line, 255
//     (the emptying done for "clear" excepted: a checked stop), but a create
//     that finds the disk full is the disk-full stop (101);
//   - any other operation: "Runtime error NNN at <procedure>." with the DOS
//     code of the host error;
//   - an interruption noticed before the files are put in place: "^C", 255;
//   - a read that only compares a file with its new contents: no end at all,
//     the file is written as if it differed;
//   - the sync of the ProBoard directory after the files are in place: the
//     checked stop, with the new files in place (a sync between the two
//     renames: the checked stop, with the old files put back).
// And whatever the end, a failed run leaves the ProBoard folder exactly as it
// was (MGROUPS.PB and MSGAREAS.PB byte for byte, no temporary file), while a
// completed one leaves the files of an undisturbed run. A failure says its
// cause on standard error, one line naming the file and the host's words,
// and never on standard output; a run that completes says nothing there.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/text.hpp"
#include "run/run.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

using host::EqualIgnoringAsciiCase;

using host::FileOperation;

struct Case {
    const char* name;
    bool clear;
    bool groupsExist;
};

constexpr Case Cases[] = {
    {"update in place", false, true},
    {"clear", true, true},
    {"no MGROUPS.PB before", false, false},
};

// A standard set-up with ProBoard files that already hold data: 210 area
// records (more than the minimum, fewer than the areas need) and three groups.
StandardSetup SetupFor(const Case& c) {
    StandardSetup s = StandardSetup::Make();
    s.msgAreas = Pattern(210 * 300, 1);
    if (c.groupsExist) s.msgGroups = Pattern(3 * 100, 2);
    return s;
}

std::vector<std::string> Arguments(const Case& c) {
    if (c.clear) return {"clear"};
    return {};
}

// The file a traced path names, as the messages spell it: the last part of the
// path without a temporary suffix, in upper case.
std::string MessageName(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    name = name.substr(0, name.find(".tarno-"));
    for (char& ch : name) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return name;
}

std::string RuntimeError(int code, const std::string& procedure) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", code);
    return "Runtime error " + std::string(digits) + " at " + procedure + ".";
}

struct CleanRun {
    std::vector<TracedOperation> operations;
    std::map<std::string, Bytes> before;
    std::map<std::string, Bytes> after;
    std::size_t firstCommit = 0;  // index of the first operation that puts files in place
};

CleanRun TraceCleanRun(const Case& c) {
    Scratch scratch;
    SetupFor(c).WriteTo(scratch);
    CleanRun clean;
    clean.before = scratch.Snapshot(scratch.Pb());
    RunResult result;
    clean.operations = TraceOperations([&] { result = RunInProcess(scratch.Work(), Arguments(c), scratch.Environment()); });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    clean.after = scratch.Snapshot(scratch.Pb());
    // The undisturbed result, in sizes the layouts give: groups A and B of
    // 100 bytes; 251 area records (the kind-3 area of board 250).
    EXPECT_EQ(clean.after.at("MGROUPS.PB").size(), 200u);
    EXPECT_EQ(clean.after.at("MSGAREAS.PB").size(), 251u * 300u);

    std::size_t lastPhaseOperation = 0;
    for (std::size_t i = 0; i < clean.operations.size(); ++i) {
        if (clean.operations[i].procedure == "WriteAreas") lastPhaseOperation = i;
    }
    clean.firstCommit = lastPhaseOperation + 1;
    return clean;
}

bool IsClearing(const CleanRun& clean, std::size_t i) {
    for (std::size_t k = 0; k <= i; ++k) {
        if (clean.operations[k].procedure != "Run") return false;
    }
    return true;
}

struct Expected {
    int exitCode;
    std::string lastLine;
    bool filesInPlace = false;
    bool leftBehind = false;  // a name the run could not remove stays, and standard error names it
};

// The ends of a failing operation of the run's bookkeeping (TARNO.LCK,
// TARNO.JNL), of its read lease, and of the removal of what the old files
// were kept under; empty for any other operation.
std::optional<Expected> ForBookkeeping(const CleanRun& clean, std::size_t i, int dosCode) {
    const TracedOperation& op = clean.operations[i];
    const bool afterThePhases = i >= clean.firstCommit;
    // No lease to be had: the run goes on without (as on a network share).
    if (op.kind == FileOperation::Lease || (afterThePhases && op.kind == FileOperation::Open && !IsBookkeeping(op))) {
        return Expected{0, "Done", true};
    }
    long lastRename = 0;
    for (std::size_t k = 0; k < clean.operations.size(); ++k) {
        if (clean.operations[k].kind == FileOperation::Rename && !IsBookkeeping(clean.operations[k])) {
            lastRename = static_cast<long>(k);
        }
    }
    const bool afterTheFiles = static_cast<long>(i) > lastRename;
    // What the old files were kept under, once the files are in place.
    if (afterThePhases && afterTheFiles && op.kind == FileOperation::Remove && !IsBookkeeping(op)) {
        return Expected{0, "Done", true, true};
    }
    if (!IsBookkeeping(op)) return std::nullopt;
    // The lock file's own temporary name, removed once the lock is made: a
    // removal at the end of a step reports nothing (the next run removes it).
    if (op.kind == FileOperation::Remove && !afterThePhases) return Expected{0, "Done", true};
    const bool lockFile = op.path.find("TARNO.LCK") != std::string::npos;
    if (!afterThePhases) {
        if (!lockFile) return Expected{dosCode, RuntimeError(dosCode, "Run")};  // the journal looked for
        // A lock file that a full folder can't take: the run goes on, and
        // meets the full folder itself (here it is full no more).
        const bool making = op.path.find(".tarno-") != std::string::npos && op.kind != FileOperation::Remove;
        if (making && dosCode == 101) return Expected{0, "Done", true};
        return Expected{255, "The ProBoard directory could not be locked; nothing was changed"};
    }
    // A line of progress costs nothing but the line; its close neither.
    const bool planWritten = op.path.ends_with("TARNO.JNL");
    if (planWritten && (op.kind == FileOperation::Write || op.kind == FileOperation::Close)) {
        return Expected{0, "Done", true};
    }
    // The journal's removal, and the lock file's at the end: after the
    // files are in place.
    if (afterTheFiles) return Expected{0, "Done", true, true};
    return Expected{dosCode, RuntimeError(dosCode, "Run")};
}

Expected ForFailure(const CleanRun& clean, std::size_t i, int dosCode) {
    const TracedOperation& op = clean.operations[i];
    if (auto bookkeeping = ForBookkeeping(clean, i, dosCode)) return *bookkeeping;
    if (op.kind == FileOperation::Compare) return {0, "Done", true};
    if (op.kind == FileOperation::DirectorySync) {
        bool afterTheLastRename = true;
        for (std::size_t k = i + 1; k < clean.operations.size(); ++k) {
            afterTheLastRename = afterTheLastRename && (clean.operations[k].kind != FileOperation::Rename ||
                                                        IsBookkeeping(clean.operations[k]));
        }
        return {dosCode, RuntimeError(dosCode, "Run"), afterTheLastRename};
    }
    const bool opening = op.kind == FileOperation::Open || op.kind == FileOperation::Create;
    if (opening && IsClearing(clean, i)) {
        // The seam's failed open tells no host error: the existing file that
        // can't be opened for writing is "access denied".
        return {op.kind == FileOperation::Open ? 5 : dosCode, RuntimeError(op.kind == FileOperation::Open ? 5 : dosCode, "Run")};
    }
    // A volume that takes no more files is full: the disk-full stop.
    if (op.kind == FileOperation::Create && dosCode == 101) return {dosCode, RuntimeError(dosCode, op.procedure)};
    if (opening) {
        const std::string name = MessageName(op.path);
        return {255, "Unable to open " + name + (name == "TARNO.CTL" ? "!" : "")};
    }
    return {dosCode, RuntimeError(dosCode, op.procedure)};
}

TEST(FaultInjection, CleanRunPassesEveryKindOfOperationThroughTheSeam) {
    const CleanRun clean = TraceCleanRun(Cases[0]);
    for (const FileOperation kind :
         {FileOperation::Open, FileOperation::Create, FileOperation::Read, FileOperation::Write, FileOperation::Size,
          FileOperation::Flush, FileOperation::Permissions, FileOperation::Rename, FileOperation::Close,
          FileOperation::Status, FileOperation::DirectorySync}) {
        bool seen = false;
        for (const auto& op : clean.operations) seen = seen || op.kind == kind;
        EXPECT_TRUE(seen) << "operation kind " << static_cast<int>(kind) << " never counted";
    }
    for (const auto& op : clean.operations) EXPECT_NE(op.kind, FileOperation::Other);
}

struct HostFailure {
    int hostError;
    int dosCode;
};

TEST(FaultInjection, EachFailingOperationEndsAsDefinedAndChangesNothing) {
    for (const Case& c : Cases) {
        const CleanRun clean = TraceCleanRun(c);
        ASSERT_GT(clean.operations.size(), 20u);
        for (const HostFailure failure : {HostFailure{EIO, 162}, HostFailure{ENOSPC, 101}}) {
            for (std::size_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(c.name) + ", error " + std::to_string(failure.hostError) +
                             ", operation " + std::to_string(n));
                Scratch scratch;
                SetupFor(c).WriteTo(scratch);
                host::InjectFault({.failAt = static_cast<long>(n), .hostError = failure.hostError});
                const RunResult result = RunInProcess(scratch.Work(), Arguments(c), scratch.Environment());
                host::InjectFault({});
                for (const std::string& step : result.Steps()) EXPECT_FALSE(step.starts_with("tarno: ")) << step;
                if (n > clean.operations.size()) {
                    EXPECT_EQ(result.exitCode, 0) << result.output;
                    EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == clean.after);
                    EXPECT_EQ(result.Facts(), std::vector<std::string>{});
                    break;
                }
                const Expected expected = ForFailure(clean, n - 1, failure.dosCode);
                EXPECT_EQ(result.exitCode, expected.exitCode) << result.output;
                EXPECT_EQ(result.LastLine(), expected.lastLine) << result.output;
                if (expected.leftBehind) {
                    const auto after = scratch.Snapshot(scratch.Pb());
                    EXPECT_TRUE(BoardFiles(after) == clean.after) << "the new files are not in place";
                    EXPECT_TRUE(LeftoversTold(after, result)) << result.errors;
                    EXPECT_EQ(result.Facts().size(), 1u) << result.errors;
                    continue;
                }
                if (expected.exitCode == 0) {
                    EXPECT_EQ(result.Facts(), std::vector<std::string>{});
                } else {
                    // "tarno: <the host path>: <operation>: <the host's words>"
                    const std::vector<std::string> said = result.Facts();
                    ASSERT_EQ(said.size(), 1u) << result.errors;
                    EXPECT_TRUE(said[0].starts_with("tarno: " + scratch.Root().string()) ||
                                EqualIgnoringAsciiCase(said[0].substr(0, 16), "tarno: tarno.ctl"))
                        << said[0];
                    EXPECT_TRUE(said[0].ends_with(": " + host::HostReason(failure.hostError))) << said[0];
                }
                EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == (expected.filesInPlace ? clean.after : clean.before))
                    << (expected.filesInPlace ? "the new files are not in place" : "ProBoard folder changed");
            }
        }
    }
}

TEST(FaultInjection, InterruptionAtEachOperationEndsWithCaretC) {
    for (const Case& c : Cases) {
        const CleanRun clean = TraceCleanRun(c);
        for (std::size_t n = 1; n <= clean.operations.size() + 1; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", interrupted at operation " + std::to_string(n));
            Scratch scratch;
            SetupFor(c).WriteTo(scratch);
            host::InjectFault({.failAt = static_cast<long>(n), .interruptInstead = true});
            const RunResult result = RunInProcess(scratch.Work(), Arguments(c), scratch.Environment());
            host::InjectFault({});
            host::ClearInterrupt();
            if (n - 1 < clean.firstCommit) {
                EXPECT_EQ(result.exitCode, 255) << result.output;
                EXPECT_EQ(result.LastLine(), "^C") << result.output;
                EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == clean.before) << "ProBoard folder changed";
            } else {
                // Once the files are being put in place the run no longer
                // stops for Ctrl-C: it completes.
                EXPECT_EQ(result.exitCode, 0) << result.output;
                EXPECT_EQ(result.LastLine(), "Done") << result.output;
                EXPECT_TRUE(scratch.Snapshot(scratch.Pb()) == clean.after);
            }
        }
    }
}

}  // namespace
}  // namespace tarno::fixture
