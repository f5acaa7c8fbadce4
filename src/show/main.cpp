#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "host/process.hpp"
#include "show/show.hpp"

int main(int argc, char** argv) {
    tarno::host::SecureStandardDescriptors();
    tarno::host::ConsoleToDescriptor(1, tarno::host::ConsoleModeForStandardOutput());
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = tarno::show::Show(arguments, tarno::host::EnvironmentVariable);
    tarno::host::ConsoleFlush();
    return code;
}
