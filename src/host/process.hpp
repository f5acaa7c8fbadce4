// Process start-up on this host.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tarno::host {

// The value of an environment variable of this process, if it is set.
inline std::optional<std::string> EnvironmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were
// closed), so that no file the program opens can land on standard output.
// On Windows it also makes a device error (drive not ready, write-protected
// disk) fail the operation instead of asking the user in a message box.
void SecureStandardDescriptors();

}  // namespace tarno::host
