#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "show/show.hpp"

int main(int argc, char** argv) {
    tarno::host::ConsoleToDescriptor(1, tarno::host::ConsoleModeForStandardOutput());
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto environment = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const int code = tarno::show::Show(arguments, environment);
    tarno::host::ConsoleFlush();
    return code;
}
