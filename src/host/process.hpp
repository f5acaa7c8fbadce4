// Process start-up on this host, and what tells one process from another.
#pragma once

#include <cstdint>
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

// This process as a lock file names it: what no other process has, now or
// after a reboot. A field the host can't tell is empty (or 0).
struct ProcessIdentity {
    std::string host;          // the machine's name, for people
    std::string machine;       // the machine's own lasting id (Linux: /etc/machine-id; Windows: MachineGuid)
    std::string boot;          // this boot of the machine (Linux: boot_id)
    std::string processSpace;  // the numbering its process number belongs to (a container has its own)
    std::uint64_t process = 0;
    std::uint64_t started = 0;  // when the process started, in the host's own count
};
ProcessIdentity ThisProcess();

// Whether process `process` runs on this machine in this process space: its
// start in the count of ProcessIdentity::started (0 where the host can't
// tell), or empty when there is no such process. A process of another user
// runs all the same.
std::optional<std::uint64_t> RunningProcessStart(std::uint64_t process);

// When this machine started, in seconds since 1970 (0 where not known).
std::int64_t BootTime();

}  // namespace tarno::host
