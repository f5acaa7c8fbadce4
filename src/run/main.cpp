/*
 * Readies the standard descriptors, interrupt handling and console output, in that order, before
 * Run does the work and supplies the exit code.
 */
#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "host/interrupt.hpp"
#include "host/process.hpp"
#include "run/run.hpp"

int main(int argc, char** argv) {
    tarno::host::SecureStandardDescriptors();
    tarno::host::InstallInterruptHandling();
    tarno::host::ConsoleToDescriptor(1, tarno::host::ConsoleModeForStandardOutput());

    // Leaves out the program name; with argc 0 there is none to skip, and the range stays empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarno::Run(arguments, tarno::host::EnvironmentVariable);
}
