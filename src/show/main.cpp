/*
 * Prepares standard output, runs the command on its arguments, and lets CloseOutput settle the
 * exit code.
 */
#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "host/process.hpp"
#include "show/output.hpp"
#include "show/show.hpp"

int main(int argc, char** argv) {
    const bool outputOpen = tarno::host::DescriptorIsOpen(1);
    tarno::host::SecureStandardDescriptors();
    tarno::host::ConsoleToDescriptor(1, tarno::host::ConsoleModeForStandardOutput());
    if (!outputOpen) tarno::host::ConsoleOutputWasClosed();
    tarno::host::TakeClosedPipeAsFailedWrite();
    // With an argc of 0 there is no program name to skip, and the range is empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarno::show::CloseOutput(tarno::show::Show(arguments, tarno::host::EnvironmentVariable));
}
