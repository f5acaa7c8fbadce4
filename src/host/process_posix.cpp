/*
 * Gathers what tells this process and boot from others out of /proc, the machine-id files and a
 * few system calls; the small readers turn a failure into empty text. ThisProcess and
 * RunningProcessStart both take the start through StartFromProc, so the two values can be compared
 * directly. Making descriptors 0 to 2 open stands apart and shares no state with the rest.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <sstream>

#include "host/process.hpp"

namespace tarno::host {

namespace {

// The start of a small file of the system (empty where there is none).
std::string SmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::array<char, 1024> text{};
    ssize_t got;
    do {
        got = ::read(fd, text.data(), text.size());
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? std::string(text.data(), static_cast<std::size_t>(got)) : std::string();
}

std::string FirstLine(const char* path) {
    const std::string text = SmallFile(path);
    // Without a newline, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

std::string LinkText(const char* path) {
    std::array<char, 256> text{};
    // readlink writes no terminator, so the count it returns sets the length.
    const ssize_t got = ::readlink(path, text.data(), text.size() - 1);
    return got > 0 ? std::string(text.data(), static_cast<std::size_t>(got)) : std::string();
}

// Field 22 of /proc/<pid>/stat: the start, in clock ticks since the boot.
// The name in field 2 stands in parentheses and may hold anything, so the
// fields are counted from its closing one.
std::optional<std::uint64_t> StartFromProc(std::uint64_t process) {
    const std::string text = SmallFile("/proc/" + std::to_string(process) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For "4121 (a) b) S 1 ..." the last parenthesis ends the name, so the first word read is S,
    // field 3.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) return std::stoull(field);
    }
    return std::nullopt;
}

}  // namespace

void SecureStandardDescriptors() {
    // Upwards, since open gives the lowest free number: with those below already open, it is
    // normally fd itself.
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
    // The last byte stays zero, ending a name that was cut short.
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
    // Where pid_t has 32 bits, 4294967297 would turn into 1 and 4294967295 into -1, which kill
    // takes as a whole group of processes.
    if (pid <= 0 || static_cast<std::uint64_t>(pid) != process) return std::nullopt;
    // Signal 0 only checks; EPERM still proves the process exists.
    if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
    return StartFromProc(process).value_or(0);
}

std::int64_t BootTime() {
    // "btime <seconds>" comes after the lines of every processor.
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string text;
    std::array<char, 4096> piece{};
    for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0;)
        text.append(piece.data(), static_cast<std::size_t>(got));
    ::close(fd);
    // The newline ties the match to a line's start; it is counted in the 7 skipped.
    const std::size_t at = text.find("\nbtime ");
    if (at == std::string::npos) return 0;
    std::istringstream number(text.substr(at + 7));
    std::int64_t seconds = 0;
    number >> seconds;
    return seconds;
}

}  // namespace tarno::host
