/*
 * Runs the program under test either inside the calling process or as a child process, and gives
 * back its exit code, standard output and standard error as a RunResult. The in-process path swaps
 * the current directory and captures the console in memory. The child path goes from StartBinary
 * through optional ReadUntil calls to FinishBinary, with a RunningBinary carrying the descriptors
 * and the text read so far. The platform halves define the same functions twice, and the shared
 * code after them relies on whichever ReadSome was compiled. Tracing helpers record file
 * operations through a host callback and classify them, so that tests can pick an operation number
 * to fail.
 */
#include "support/runner.hpp"

#include "support/fixtures.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/memory.hpp"
#include "run/run.hpp"

namespace tarno::fixture {

std::vector<std::string> RunResult::Lines() const {
    return SplitLines(output);
}

std::vector<std::string> RunResult::Facts() const {
    std::vector<std::string> facts;
    // The temporary vector lives as long as the loop, so its lines can be moved out instead of
    // copied.
    for (std::string& line : SplitLines(errors)) {
        if (!line.starts_with("tarno: warning: ")) facts.push_back(std::move(line));
    }
    return facts;
}

std::string RunResult::LastLine() const {
    const auto lines = Lines();
    return lines.empty() ? std::string() : lines.back();
}

host::DirectoryLock HoldRunLock(const std::filesystem::path& pbDirectory) {
    host::DirectoryLock lock;
    // Any outcome other than Held throws, so a caller that gets a lock back really holds it.
    if (host::LockDirectory(host::HostPath(pbDirectory.string() + "/", ""), "CONFIG.PRO", lock) != host::LockOutcome::Held) {
        throw std::runtime_error("could not lock " + pbDirectory.string());
    }
    return lock;
}

std::vector<std::string> RunResult::Steps() const {
    auto lines = Lines();
    // With fewer than three lines, begin() + 3 would point past the end. Exactly three lines give
    // an empty list through the return below.
    if (lines.size() < 3) return {};
    return {lines.begin() + 3, lines.end()};
}

RunResult RunInProcess(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment, host::ConsoleMode mode) {
    // The current directory belongs to the whole process, so it is remembered here and put back
    // once the run's output has been taken. Relative paths used elsewhere in the process meanwhile
    // resolve in workDir.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workDir);
    host::ConsoleToMemory(mode);
    RunResult result;
    // The run sees variables only through this lookup: a name absent from the map is reported as
    // unset, even when the test process itself has it.
    result.exitCode = Run(arguments, [&](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(std::string(name));
        if (it == environment.end()) return std::nullopt;
        return it->second;
    });
    result.output = host::TakeConsoleMemory();
    result.errors = host::TakeErrorMemory();
    std::filesystem::current_path(previous);
    return result;
}

namespace {
// The observer is a plain function without a context argument, so this pointer tells it where to
// record. It is non-null only while TraceOperations is at work.
std::vector<TracedOperation>* tracing = nullptr;
void NoteOperation(host::FileOperation kind, std::string_view path) {
    // Path and procedure are copied into strings, so that the record does not depend on the viewed
    // text after this call.
    if (tracing != nullptr) tracing->push_back({kind, std::string(path), std::string(CurrentProcedure)});
}
}  // namespace

// Calls must not nest: the inner one would clear the observer, the fault plan and the trace
// pointer of the outer one on its way out.
std::vector<TracedOperation> TraceOperations(const std::function<void()>& work, host::FaultPlan plan) {
    std::vector<TracedOperation> trace;
    tracing = &trace;
    host::InjectFault(plan);
    host::ObserveFileOperations(NoteOperation);
    try {
        work();
    } catch (...) {
        // The same teardown as on the normal path. The trace is a local, so the observer and the
        // pointer must be gone before the exception leaves and destroys it.
        host::ObserveFileOperations(nullptr);
        host::InjectFault({});
        tracing = nullptr;
        throw;
    }
    host::ObserveFileOperations(nullptr);
    host::InjectFault({});
    tracing = nullptr;
    return trace;
}

std::vector<long> OperationNumbers(const std::vector<TracedOperation>& trace, host::FileOperation kind) {
    std::vector<long> numbers;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // Indexes count from 0 and fault numbers from 1: matches at indexes 0 and 3 give 1 and 4.
        if (trace[i].kind == kind) numbers.push_back(static_cast<long>(i) + 1);
    }
    return numbers;
}

namespace {
// (A snapshot may name a file in a folder of its own, as "shared/...").
std::string LastPart(const std::string& name) { return name.substr(name.find_last_of('/') + 1); }

bool LeftBehindName(const std::string& path) {
    // Only the part after the last slash counts, so shared/TARNO.LCK is judged as TARNO.LCK. For a
    // name without a slash, npos + 1 wraps to 0 and the whole name is kept.
    const std::string name = LastPart(path);
    // The lock and journal names must match exactly, while a temporary name needs both marks:
    // CONFIG.PRO.tarno-1.tmp is left out of the board, CONFIG.PRO.tmp stays in.
    return name == "TARNO.LCK" || name == "TARNO.JNL" ||
           (name.find(".tarno-") != std::string::npos && name.ends_with(".tmp"));
}
}  // namespace

std::map<std::string, std::vector<std::uint8_t>> BoardFiles(
    const std::map<std::string, std::vector<std::uint8_t>>& snapshot) {
    std::map<std::string, std::vector<std::uint8_t>> board;
    for (const auto& [name, bytes] : snapshot) {
        if (!LeftBehindName(name)) board.emplace(name, bytes);
    }
    return board;
}

bool LeftoversTold(const std::map<std::string, std::vector<std::uint8_t>>& snapshot, const RunResult& result) {
    for (const auto& [name, bytes] : snapshot) {
        // The name is searched for as plain text anywhere in the errors, without its folder. A
        // snapshot with no leftovers gives true.
        if (LeftBehindName(name) && result.errors.find(LastPart(name)) == std::string::npos) return false;
    }
    return true;
}

bool IsBookkeeping(const TracedOperation& operation) {
    const std::string name = std::filesystem::path(operation.path).filename().string();
    // Testing the prefix rather than the whole name also takes in temporary names built on these
    // two, such as TARNO.JNL.tarno-1.tmp.
    return name.starts_with("TARNO.LCK") || name.starts_with("TARNO.JNL");
}

// `index` counts from 0, one less than the fault number, and must lie inside the trace. The order
// of the tests matters: the first two hold at any point of the run, the rest only after the last
// phase.
bool FailureLetsTheRunGoOn(const std::vector<TracedOperation>& trace, std::size_t index) {
    std::size_t lastPhase = 0, lastRename = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // lastPhase ends up at the last operation made under a procedure other than Run, and
        // lastRename at the last rename of a file that is not bookkeeping. Both are needed in full
        // before any operation can be judged, hence the separate pass.
        if (trace[i].procedure != "Run") lastPhase = i;
        if (trace[i].kind == host::FileOperation::Rename && !IsBookkeeping(trace[i])) lastRename = i;
    }
    const TracedOperation& op = trace[index];
    if (op.kind == host::FileOperation::Compare || op.kind == host::FileOperation::Lease) return true;
    if (op.kind == host::FileOperation::Remove && IsBookkeeping(op)) return true;
    // Suppose the last phase ends at index 9 and the last rename is at 16. A failing open of
    // CONFIG.PRO at 9 stops the run here, while the same open at 12 passes on to the next test and
    // is survivable.
    if (index <= lastPhase) return false;
    if (op.kind == host::FileOperation::Open && !IsBookkeeping(op) && index < lastRename) return true;
    if (op.kind == host::FileOperation::Write && op.path.ends_with("TARNO.JNL")) return true;
    // Here 0 stands for no rename seen, so a trace that put no file in place has no survivable
    // tail. With the last rename at 16, a removal at 18 is survivable and a write to an ordinary
    // file at 18 is not.
    return index > lastRename && lastRename != 0 && (op.kind == host::FileOperation::Remove || IsBookkeeping(op));
}

std::vector<long> FileOperationNumbers(const std::vector<TracedOperation>& trace, host::FileOperation kind) {
    std::vector<long> numbers;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // Bookkeeping operations are skipped but still counted, so the numbers stay usable as
        // fault numbers: opening TARNO.LCK and then CONFIG.PRO gives just 2 for Open.
        if (trace[i].kind == kind && !IsBookkeeping(trace[i])) numbers.push_back(static_cast<long>(i) + 1);
    }
    return numbers;
}

namespace {
// The path of a new file for a binary's standard error.
std::filesystem::path NewErrorFile() {
    // The process id keeps test processes running side by side apart, and the serial keeps apart
    // the binaries started by one process.
    static int serial = 0;
#ifdef _WIN32
    const unsigned long process = ::GetCurrentProcessId();
#else
    const long process = static_cast<long>(::getpid());
#endif
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarno-test-stderr-" + std::to_string(process) + "-" + std::to_string(++serial));
    // Process ids are reused, so a file of this name may remain from an earlier process.
    std::filesystem::remove(path);
    return path;
}

// What the binary wrote to standard error, and the file gone.
std::string TakeErrorFile(const std::filesystem::path& path) {
    // An empty path means that the error file could not be opened at the start, so there is
    // nothing to read or remove.
    if (path.empty()) return {};
    std::string text;
    if (std::FILE* file = std::fopen(path.string().c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing and losing the text already
    // read.
    std::filesystem::remove(path, ignored);
    return text;
}
}  // namespace

// Being a destructor, this also runs when a test leaves its scope by an exception, so no seam
// setting carries over into the next test.
HostSeamsReset::~HostSeamsReset() {
    host::InjectFault({});
    host::SimulateFileSystemForTesting({});
    host::LimitHeapForTesting(std::nullopt);
    host::ClearInterrupt();
}

#ifdef _WIN32

namespace {

std::wstring Wide(std::string_view text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered first.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // and the string gets exactly the converted characters.
    const int wideSize = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wideSize);
    return wide;
}

// One argument of a command line, quoted the way the C runtime splits it.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument must be quoted too, or it would vanish from the command line and shift the
    // ones after it.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are held back until the next
        // character is known. One backslash followed by a quote becomes three backslashes and the
        // quote; one followed by a letter stays single.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes come to stand before the closing quote, so they are doubled; otherwise
    // the last one would escape that quote and the argument would run on.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::string InheritedVariable(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return value != nullptr ? value : "";
}

// Redirected output has CR LF line ends on this host; the tests see the
// same lines as on every other host.
void ToLineFeeds(std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR at the very end of the text is kept, since its LF may still come with the next
        // chunk.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    text = std::move(lines);
}

}  // namespace

// Under wine the binary's path is a Unix one; wine shows the Unix root as
// drive Z:.
std::string ProgramPath(const std::string& buildPath) {
    std::string path = buildPath;
    // Only an absolute Unix path gets the drive: /build/tarno becomes Z:\build\tarno, while a
    // relative path just has its slashes turned.
    if (path.starts_with("/")) path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string TarnoBinary() { return ProgramPath(TARNO_BINARY); }

std::string SeamedBinary() { return ProgramPath(TARNO_SEAMED_BINARY); }

// Windows has no pseudo-terminals and no FIFOs in the file system.
bool TerminalsAvailable() { return false; }
int OpenFifoForWriting(const std::filesystem::path&) { return -1; }

RunningBinary StartBinary(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, const BinaryOptions& options) {
    if (options.terminalStdout) throw std::runtime_error("no pseudo-terminal");
    // Standard output into a pipe of which only the child gets the write end.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // The attributes make both ends inheritable, and the read end is withdrawn right after. A
    // child holding a read end itself would keep the pipe from ever being broken.
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // A broken pipe: nobody reads, so every write fails.
    if (options.brokenStdout) {
        ::CloseHandle(readEnd);
        readEnd = nullptr;
    }

    // The environment block: exactly the given variables, plus what every
    // Windows program needs to start (the system folder and PATH).
    std::map<std::string, std::string> variables{{"PATH", InheritedVariable("PATH")},
                                                 {"SystemRoot", InheritedVariable("SystemRoot")}};
    // Later assignments win: extraEnvironment overrides environment, which overrides the two
    // inherited values.
    for (const auto& [k, v] : environment) variables[k] = v;
    for (const auto& [k, v] : options.extraEnvironment) variables[k] = v;
    std::wstring block;
    // Each entry ends in its own null character, and one more null after the last entry closes the
    // block.
    for (const auto& [k, v] : variables) block += Wide(k) + L"=" + Wide(v) + L'\0';
    block += L'\0';

    if (options.stdoutFile) throw std::runtime_error("no such device on this host");
    const std::wstring binary = Wide(options.program ? ProgramPath(*options.program) : TarnoBinary());
    // The command line carries the program's name as its first argument, so the child finds its
    // real arguments from index 1.
    std::wstring commandLine = Quoted(binary);
    for (const auto& argument : arguments) commandLine += L" " + Quoted(Wide(argument));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = options.closeStdout ? INVALID_HANDLE_VALUE : writeEnd;
    const std::filesystem::path errorFile = NewErrorFile();
    const HANDLE errorHandle =
        ::CreateFileW(errorFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without an error file the child shares this process's standard error, and errorFile stays
    // empty, so the result's errors are empty too.
    startup.hStdError = errorHandle != INVALID_HANDLE_VALUE ? errorHandle : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const std::wstring directory = workDir.wstring();
    // Handle inheritance must be on for the child to get the pipe and the error file.
    // CreateProcessW may write into the command line, which is why it gets a mutable buffer.
    const BOOL started = ::CreateProcessW(binary.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT, block.data(), directory.c_str(), &startup, &process);
    // The error is read before the CloseHandle calls below can replace it. Our copy of the write
    // end has to be closed in any case: while it is open, reading the pipe would never reach its
    // end.
    const DWORD error = ::GetLastError();
    ::CloseHandle(writeEnd);
    if (errorHandle != INVALID_HANDLE_VALUE) ::CloseHandle(errorHandle);
    if (!started) {
        if (readEnd != nullptr) ::CloseHandle(readEnd);
        throw std::runtime_error("CreateProcess failed: " + std::to_string(error));
    }
    ::CloseHandle(process.hThread);
    RunningBinary running;
    running.pid = static_cast<int>(process.dwProcessId);
    // The process handle now belongs to `running`, and FinishBinary closes it.
    running.processHandle = reinterpret_cast<std::intptr_t>(process.hProcess);
    if (errorHandle != INVALID_HANDLE_VALUE) running.errorFile = errorFile;
    if (readEnd != nullptr) {
        // The descriptor takes over the handle, so closing the descriptor closes the pipe. Binary
        // mode leaves the line ends to ToLineFeeds.
        running.outputFd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
    }
    return running;
}

namespace {
// Reads one chunk of output; false at its end.
bool ReadSome(RunningBinary& running) {
    if (running.outputFd < 0) return false;
    char buffer[4096];
    const int got = ::_read(running.outputFd, buffer, sizeof buffer);
    if (got <= 0) {
        ::_close(running.outputFd);
        running.outputFd = -1;
        return false;
    }
    running.output.append(buffer, static_cast<std::size_t>(got));
    // The whole text is converted again, not just the new chunk, so a CR LF pair split between two
    // reads is still joined up.
    ToLineFeeds(running.output);
    return true;
}
}  // namespace

RunResult FinishBinary(RunningBinary& running) {
    // The output is drained before the wait: a child blocked on a full pipe would never exit. The
    // error file is read only after the exit, when it is complete.
    while (ReadSome(running)) {
    }
    const HANDLE process = reinterpret_cast<HANDLE>(running.processHandle);
    ::WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process, &exitCode);
    ::CloseHandle(process);
    RunResult result;
    result.output = std::move(running.output);
    result.errors = TakeErrorFile(running.errorFile);
    ToLineFeeds(result.errors);
    result.exitCode = static_cast<int>(exitCode);
    running = RunningBinary{};
    return result;
}

#else

std::string TarnoBinary() { return TARNO_BINARY; }
std::string ProgramPath(const std::string& buildPath) { return buildPath; }

std::string SeamedBinary() { return TARNO_SEAMED_BINARY; }

int OpenFifoForWriting(const std::filesystem::path& fifo) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
        // A non-blocking open for writing fails while the FIFO has no reader, where a blocking one
        // could hang the test for good. Every failure is retried, so the FIFO may also be created
        // late. 20000 tries with 1 ms pauses make the twenty seconds.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Non-blocking mode was wanted only for the open, so it is switched off again and later
        // writes wait for room.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}


namespace {
// A pseudo-terminal: the master end and the path of its slave end.
std::optional<std::pair<int, std::string>> OpenTerminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return std::nullopt;
    // The slave end can be opened only after it has been granted and unlocked.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
        ::close(master);
        return std::nullopt;
    }
    return std::pair{master, std::string(::ptsname(master))};
}
}  // namespace

bool TerminalsAvailable() {
    const auto terminal = OpenTerminal();
    if (!terminal) return false;
    ::close(terminal->first);
    return true;
}

RunningBinary StartBinary(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, const BinaryOptions& options) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // For a broken pipe: the child waits on this until the parent has closed
    // the reading end of the output pipe.
    int syncFds[2];
    if (::pipe(syncFds) != 0) throw std::runtime_error("pipe failed");
    int terminalMaster = -1;
    int terminalSlave = -1;
    if (options.terminalStdout) {
        const auto terminal = OpenTerminal();
        if (!terminal) throw std::runtime_error("no pseudo-terminal");
        terminalMaster = terminal->first;
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        terminalSlave = ::open(terminal->second.c_str(), O_RDWR | O_NOCTTY);
        if (terminalSlave < 0) throw std::runtime_error("no pseudo-terminal");
    }
    std::vector<std::string> envText;
    envText.push_back("PATH=/usr/bin:/bin");
    for (const auto& [k, v] : environment) envText.push_back(k + "=" + v);
    for (const auto& [k, v] : options.extraEnvironment) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers are taken only once envText is complete, since a growing vector moves its
    // strings. The arguments below follow the same order. All of it is built before the fork,
    // because allocating in the child of a threaded process could deadlock.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = options.program ? *options.program : TarnoBinary();
    std::vector<std::string> argText{binary};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::filesystem::path errorFile = NewErrorFile();
    // O_CLOEXEC drops this descriptor at exec, while the copy that dup2 puts on descriptor 2 does
    // not inherit the flag and stays open.
    const int errorFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // _exit leaves the stdio buffers copied from the parent unflushed, so nothing is printed
        // twice. SIGPIPE is then set to its default because an ignored signal would stay ignored
        // across exec.
        if (::chdir(workDir.c_str()) != 0) ::_exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        ::close(syncFds[1]);
        // The read returns 0 once the parent closes its writing end, which it does last, after
        // dropping the pipe's reading end. The child has closed its own copy of that writing end,
        // or it would wait for itself.
        if (options.brokenStdout) {
            char ignored;
            while (::read(syncFds[0], &ignored, 1) < 0 && errno == EINTR) {
            }
        }
        ::close(syncFds[0]);
        ::close(pipeFds[0]);
        if (options.closeStdout) {
            ::close(1);
        } else if (options.stdoutFile) {
            // This comes after chdir, so a relative path is looked up in workDir.
            const int device = ::open(options.stdoutFile->c_str(), O_WRONLY);
            if (device < 0) ::_exit(127);
            ::dup2(device, 1);
            ::close(device);
        } else if (options.terminalStdout) {
            ::close(terminalMaster);
            ::dup2(terminalSlave, 1);
            ::close(terminalSlave);
        } else {
            ::dup2(pipeFds[1], 1);
        }
        ::close(pipeFds[1]);
        if (errorFd >= 0) ::dup2(errorFd, 2);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    RunningBinary running;
    running.pid = child;
    if (errorFd >= 0) {
        ::close(errorFd);
        running.errorFile = errorFile;
    }
    ::close(syncFds[0]);
    ::close(pipeFds[1]);
    // The parent lets go of its copies of the child's ends, slave included, so that reading ends
    // when the child's side closes. With a broken pipe or a file as output, outputFd stays -1 and
    // ReadSome reports the end at once.
    if (options.terminalStdout) {
        ::close(pipeFds[0]);
        ::close(terminalSlave);
        running.outputFd = terminalMaster;
    } else if (options.brokenStdout || options.stdoutFile) {
        // The child closes its own reading end before exec: no reader is left.
        ::close(pipeFds[0]);
    } else {
        running.outputFd = pipeFds[0];
    }
    ::close(syncFds[1]);
    return running;
}

namespace {
// Reads one chunk of output; false at its end.
bool ReadSome(RunningBinary& running) {
    if (running.outputFd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(running.outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // An error counts as the end as well: on Linux, reading a terminal's master fails with EIO
        // once the last slave end is closed.
        if (got <= 0) {
            ::close(running.outputFd);
            running.outputFd = -1;
            return false;
        }
        running.output.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}
}  // namespace

RunResult FinishBinary(RunningBinary& running) {
    // Draining comes first here too, since a child blocked on a full pipe would never exit and
    // waitpid would not return.
    while (ReadSome(running)) {
    }
    int status = 0;
    while (::waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.output = std::move(running.output);
    result.errors = TakeErrorFile(running.errorFile);
    // waitpid without extra flags reports only children that have ended, so one that did not exit
    // was ended by a signal: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The reset leaves pid and outputFd at -1, so no finished process or closed descriptor is
    // referred to any more.
    running = RunningBinary{};
    return result;
}

#endif

bool ReadUntil(RunningBinary& running, std::string_view text) {
    // The search covers everything read so far, so text split between two chunks is found, and
    // text that has already arrived returns without another read, which could block.
    while (running.output.find(text) == std::string::npos) {
        if (!ReadSome(running)) return running.output.find(text) != std::string::npos;
    }
    return true;
}

RunResult RunBinary(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const BinaryOptions& options) {
    RunningBinary running = StartBinary(workDir, arguments, environment, options);
    return FinishBinary(running);
}

}  // namespace tarno::fixture
