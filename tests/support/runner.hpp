// Running tarno: in-process (fast, console captured) or as the real binary.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/console_output.hpp"

namespace tarno::fixture {

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output as written (UTF-8)
    // The output's lines without their line ends.
    std::vector<std::string> Lines() const;
    // The lines after the three banner lines.
    std::vector<std::string> Steps() const;
};

// Drives the whole run in this process with `workDir` as the current directory.
RunResult RunInProcess(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       host::ConsoleMode mode = host::ConsoleMode::Plain);

struct BinaryOptions {
    bool closeStdout = false;
    std::map<std::string, std::string> extraEnvironment;
};

// Runs the tarno binary with exactly `environment` (plus PATH), in `workDir`.
RunResult RunBinary(const std::filesystem::path& workDir, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const BinaryOptions& options = {});

// The path of the tarno binary under test.
std::string TarnoBinary();

}  // namespace tarno::fixture
