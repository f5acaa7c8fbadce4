// tarno as it runs for a sysop, with the file layer's test seams reachable
// from the environment, for tests that kill the real program at one of its
// file operations. Every byte it reads and writes goes through the same core
// as the tarno binary's; only these variables are read besides:
//
//   TARNO_TEST_KILL_AT=<n>        the process kills itself (SIGKILL, no clean-up
//                                 at all) at its nth file operation, before the
//                                 operation is made
//   TARNO_TEST_FAIL_AT=<n>        its nth file operation fails as an I/O error
//                                 (EIO) would make it fail
//   TARNO_TEST_TRACE=<file>       one line per file operation is appended to
//                                 the file: "<kind> <procedure> <path>", kind as
//                                 the number of host::FileOperation
//   TARNO_TEST_FILE_SYSTEM=<list> the simulated file system of the run
//                                 (support/test_file_system.hpp)
//
// The production binary reads none of these: it has no test hooks.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "host/console_output.hpp"
#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/process.hpp"
#include "run/run.hpp"
#include "support/test_file_system.hpp"

namespace {

long killAt = 0;
long operations = 0;
std::FILE* trace = nullptr;

void KillNow() {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 128 + 9);
#else
    std::raise(SIGKILL);
#endif
}

void Observe(tarno::host::FileOperation operation, std::string_view path) {
    ++operations;
    if (trace != nullptr) {
        std::fprintf(trace, "%d %.*s %.*s\n", static_cast<int>(operation),
                     static_cast<int>(tarno::CurrentProcedure.size()), tarno::CurrentProcedure.data(),
                     static_cast<int>(path.size()), path.data());
        std::fflush(trace);
    }
    if (operations == killAt) KillNow();
}

}  // namespace

int main(int argc, char** argv) {
    tarno::host::SecureStandardDescriptors();
    tarno::host::InstallInterruptHandling();
    tarno::host::ConsoleToDescriptor(1, tarno::host::ConsoleModeForStandardOutput());

    if (const auto at = tarno::host::EnvironmentVariable("TARNO_TEST_KILL_AT")) killAt = std::atol(at->c_str());
    if (const auto at = tarno::host::EnvironmentVariable("TARNO_TEST_FAIL_AT")) {
        tarno::host::InjectFault({.failAt = std::atol(at->c_str()), .hostError = EIO});
    }
    if (const auto file = tarno::host::EnvironmentVariable("TARNO_TEST_TRACE")) trace = std::fopen(file->c_str(), "a");
    tarno::fixture::SimulateTestFileSystem();
    tarno::host::ObserveFileOperations(Observe);

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = tarno::Run(arguments, tarno::host::EnvironmentVariable);
    if (trace != nullptr) std::fclose(trace);
    return code;
}
