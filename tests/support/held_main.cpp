// tarno for tests that must hold a run at a rename (which no input FIFO can
// do): the program as src/run/main.cpp builds it, and, where the environment
// names a file in TARNO_HOLD_AT, right before the rename that puts that file
// in place it writes "held at <path>" on standard output and waits until the
// FIFO named in TARNO_HOLD_FIFO has been opened for writing and closed. It
// runs on the simulated file system TARNO_TEST_FILE_SYSTEM names
// (support/test_file_system.hpp). Only
// the tests build it; the program itself reads no such variables.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/process.hpp"
#include "run/run.hpp"
#include "support/test_file_system.hpp"

namespace {

std::string holdAt;
std::string holdFifo;
bool held = false;

// A name that ends in "*" holds at the first rename of a name that begins so.
bool Matches(std::string_view path) {
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (holdAt.ends_with('*')) return name.starts_with(std::string_view(holdAt).substr(0, holdAt.size() - 1));
    return name == holdAt;
}

void HoldAtRename(tarno::host::FileOperation operation, std::string_view path) {
    if (held || operation != tarno::host::FileOperation::Rename || !Matches(path)) return;
    held = true;
    tarno::host::ConsoleFlush();
    const std::string notice = "held at " + std::string(path) + "\n";
    if (::write(1, notice.data(), notice.size()) < 0) return;
    const int fifo = ::open(holdFifo.c_str(), O_RDONLY);
    if (fifo < 0) return;
    char ignored[64];
    while (::read(fifo, ignored, sizeof ignored) > 0) {
    }
    ::close(fifo);
}

}  // namespace

int main(int argc, char** argv) {
    tarno::host::SecureStandardDescriptors();
    tarno::host::InstallInterruptHandling();
    tarno::host::ConsoleToDescriptor(1, tarno::host::ConsoleModeForStandardOutput());
    tarno::fixture::SimulateTestFileSystem();
    if (const char* at = std::getenv("TARNO_HOLD_AT"); at != nullptr && std::getenv("TARNO_HOLD_FIFO") != nullptr) {
        holdAt = at;
        holdFifo = std::getenv("TARNO_HOLD_FIFO");
        tarno::host::ObserveFileOperations(HoldAtRename);
    }
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarno::Run(arguments, tarno::host::EnvironmentVariable);
}
