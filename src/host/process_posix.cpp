#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "host/process.hpp"

namespace tarno::host {

namespace {

// The first line of a small file of the system (empty where there is none).
std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string LinkText(const char* path) {
    std::array<char, 256> text{};
    const ssize_t got = ::readlink(path, text.data(), text.size() - 1);
    return got > 0 ? std::string(text.data(), static_cast<std::size_t>(got)) : std::string();
}

// Field 22 of /proc/<pid>/stat: the start, in clock ticks since the boot.
// The name in field 2 stands in parentheses and may hold anything, so the
// fields are counted from its closing one.
std::optional<std::uint64_t> StartFromProc(std::uint64_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) return std::stoull(field);
    }
    return std::nullopt;
}

}  // namespace

void SecureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

ProcessIdentity ThisProcess() {
    ProcessIdentity self;
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0) self.host = name.data();
    self.machine = FirstLine("/etc/machine-id");
    if (self.machine.empty()) self.machine = FirstLine("/var/lib/dbus/machine-id");
    self.boot = FirstLine("/proc/sys/kernel/random/boot_id");
    self.processSpace = LinkText("/proc/self/ns/pid");
    self.process = static_cast<std::uint64_t>(::getpid());
    self.started = StartFromProc(self.process).value_or(0);
    return self;
}

std::optional<std::uint64_t> RunningProcessStart(std::uint64_t process) {
    const auto pid = static_cast<pid_t>(process);
    if (pid <= 0 || static_cast<std::uint64_t>(pid) != process) return std::nullopt;
    if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
    return StartFromProc(process).value_or(0);
}

std::int64_t BootTime() {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word) {
        if (word == "btime") {
            std::int64_t seconds = 0;
            in >> seconds;
            return seconds;
        }
    }
    return 0;
}

}  // namespace tarno::host
