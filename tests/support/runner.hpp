// Running tarno: in-process (fast, console captured) or as the real binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "host/files.hpp"

namespace tarno::fixture {

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output as written (UTF-8)
    std::string errors;  // standard error as written (UTF-8)
    // The output's lines without their line ends.
    std::vector<std::string> Lines() const;
    // The lines after the three banner lines.
    std::vector<std::string> Steps() const;
    // The last line ("" when there is none).
    std::string LastLine() const;
    // The lines of standard error that tell facts, the warnings left out.
    std::vector<std::string> Facts() const;
};

// A folder's files (a Scratch snapshot: name to bytes) as a run's outcome
// is judged: without what a run that could not remove it says it left
// behind (TARNO.LCK, TARNO.JNL, temporary names *.tarno-*.tmp).
std::map<std::string, std::vector<std::uint8_t>> BoardFiles(
    const std::map<std::string, std::vector<std::uint8_t>>& snapshot);
// Whether each name of `snapshot` that BoardFiles leaves out is named on the
// run's standard error.
bool LeftoversTold(const std::map<std::string, std::vector<std::uint8_t>>& snapshot, const RunResult& result);

// Drives the whole run in this process with `workDir` as the current directory.
RunResult RunInProcess(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       host::ConsoleMode mode = host::ConsoleMode::Plain);

struct BinaryOptions {
    bool closeStdout = false;
    // Standard output is a pipe whose reading end is already closed (a
    // broken pipe); SIGPIPE is at its default in the child.
    bool brokenStdout = false;
    // Standard output is a pseudo-terminal (StartBinary throws when the host
    // has none: see TerminalsAvailable).
    bool terminalStdout = false;
    std::map<std::string, std::string> extraEnvironment;
    // Another program than tarno (tarno-show, a shell), by the path the
    // build gives it.
    std::optional<std::string> program;
    // Standard output is this file (a device such as /dev/full), opened for
    // writing.
    std::optional<std::string> stdoutFile;
};

// Runs the tarno binary with exactly `environment` (plus PATH), in `workDir`.
RunResult RunBinary(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const BinaryOptions& options = {});

// Whether pseudo-terminals can be had here.
bool TerminalsAvailable();

// The tarno binary started but not yet waited for, so that a test can act on
// it while it runs (send it a signal, feed a FIFO it reads).
struct RunningBinary {
    int pid = -1;
    int outputFd = -1;   // the reading end of its standard output, or -1
#ifdef _WIN32
    std::intptr_t processHandle = 0;  // the process's HANDLE, to wait for it
#endif
    std::string output;  // what ReadUntil has read so far
    // Standard error goes to a file that FinishBinary reads (a second pipe
    // could fill up while the test reads the first).
    std::filesystem::path errorFile;
};

RunningBinary StartBinary(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, const BinaryOptions& options = {});
// Reads the binary's output until it holds `text` (true) or the output ends
// (false).
bool ReadUntil(RunningBinary& running, std::string_view text);
// Reads the rest of the output and waits for the end; a binary ended by a
// signal has the exit code 128 + the signal number.
RunResult FinishBinary(RunningBinary& running);

// Opens a FIFO for writing once someone has opened it for reading; -1 when
// that does not happen within about twenty seconds.
int OpenFifoForWriting(const std::filesystem::path& fifo);

// Puts the host's test seams back when it goes out of scope: no planned file
// fault, no simulated file system, no heap limit, no pending interruption.
struct HostSeamsReset {
    HostSeamsReset() = default;
    HostSeamsReset(const HostSeamsReset&) = delete;
    HostSeamsReset& operator=(const HostSeamsReset&) = delete;
    ~HostSeamsReset();
};

// The path of the tarno binary under test, as this host starts it.
std::string TarnoBinary();
// The same for another program of the build.
std::string ProgramPath(const std::string& buildPath);
// The path of the same program with its file seams reachable from the
// environment (support/seamed_main.cpp).
std::string SeamedBinary();

// The lock a run takes on the ProBoard directory of `pbDirectory`, held as
// another run would hold it (on a handle of its own) while it lives.
host::DirectoryLock HoldRunLock(const std::filesystem::path& pbDirectory);

// The file operations that `work` makes, in the order the fault seam counts
// them (operation 1 first), each with the procedure that made it.
struct TracedOperation {
    host::FileOperation kind;
    std::string path;
    std::string procedure;
};
// `plan` is the fault planned meanwhile (none by default).
std::vector<TracedOperation> TraceOperations(const std::function<void()>& work, host::FaultPlan plan = {});
// The numbers (from 1, as FaultPlan::failAt counts) of the traced operations
// of one kind.
std::vector<long> OperationNumbers(const std::vector<TracedOperation>& trace, host::FileOperation kind);
// Whether a traced operation is one of the run's bookkeeping: the lock file
// TARNO.LCK or the journal TARNO.JNL (or a temporary name of theirs).
bool IsBookkeeping(const TracedOperation& operation);
// Whether a run whose operation `index` of `trace` (a clean run's) fails
// with an I/O error still ends "Done": the read lease it asks for (none to be
// had), a line of the journal's progress, the removal of the lock file's
// temporary name, and what comes once the files are in place (the removal
// of what the old files were kept under, of the journal, the lock file's
// release), besides a read that only compares.
bool FailureLetsTheRunGoOn(const std::vector<TracedOperation>& trace, std::size_t index);
// The same numbers, the bookkeeping left out.
std::vector<long> FileOperationNumbers(const std::vector<TracedOperation>& trace, host::FileOperation kind);

}  // namespace tarno::fixture
