// Process start-up on Windows, and what tells one process from another.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cwchar>
#include <string>

#include "host/process.hpp"

namespace tarno::host {

namespace {

std::uint64_t Count(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// When a process began, as a FILETIME count (100-nanosecond steps since
// 1601); 0 where it can't be asked.
std::uint64_t CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    return ::GetProcessTimes(process, &created, &exited, &kernel, &user) ? Count(created) : 0;
}

// A text of the system's in UTF-8, as every lock file holds it.
std::string Utf8(const wchar_t* wide, int size) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), length, nullptr, nullptr);
    return text;
}

// The id Windows gives the machine when it is installed (a cloned machine
// keeps it until it is generalised). It lies in the 64-bit view of the
// registry, which the 32-bit build must ask for by name.
std::string MachineGuid() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                        &key) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    const LSTATUS got = ::RegGetValueW(key, nullptr, L"MachineGuid", RRF_RT_REG_SZ, nullptr, value, &size);
    ::RegCloseKey(key);
    return got == ERROR_SUCCESS ? Utf8(value, static_cast<int>(std::wcslen(value))) : std::string();
}

}  // namespace

void SecureStandardDescriptors() {
    // A drive that is not ready or a write-protected disk fails the file
    // operation with its error code (a checked stop) instead of asking the
    // user in a message box, as the program never waits for anyone.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) < 0) {
            const int opened = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::_dup2(opened, fd);
                ::_close(opened);
            }
        }
    }
}

// Windows numbers its processes afresh at each boot and gives a number
// again soon after its process ends; the creation time tells the two apart,
// so no boot id is needed (and Windows offers none).
ProcessIdentity ThisProcess() {
    ProcessIdentity self;
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &length)) self.host = Utf8(name, static_cast<int>(length));
    self.machine = MachineGuid();
    self.process = ::GetCurrentProcessId();
    self.started = CreationTime(::GetCurrentProcess());
    return self;
}

std::optional<std::uint64_t> RunningProcessStart(std::uint64_t process) {
    if (process == 0 || process > 0xFFFFFFFFu) return std::nullopt;
    const HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    // A process this one may not ask about (a service, another user's
    // elevated program) is there all the same; its start is not to be had.
    if (handle == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? std::optional<std::uint64_t>(0) : std::nullopt;
    // A process that has ended lives on as long as some handle names it.
    DWORD exitCode = 0;
    const bool running = ::GetExitCodeProcess(handle, &exitCode) && exitCode == STILL_ACTIVE;
    const std::uint64_t started = CreationTime(handle);
    ::CloseHandle(handle);
    if (!running) return std::nullopt;
    return started;
}

std::int64_t BootTime() {
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto nowSeconds = static_cast<std::int64_t>(Count(now) / 10'000'000) - SecondsFrom1601To1970;
    return nowSeconds - static_cast<std::int64_t>(::GetTickCount64() / 1000);
}

}  // namespace tarno::host
