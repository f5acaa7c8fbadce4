#include "host/dos_errors.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace tarno::host {

namespace {

// The table from the C library's errno values (every host) to DOS error
// numbers; the Windows system's own error codes have theirs in
// dos_errors_windows.cpp. Anything not listed is a device or system failure
// that DOS could not tell apart either (general failure). An #ifdef here
// leaves out a number that a host's C library lacks.
constexpr auto ErrnoToDos = std::to_array<std::pair<int, int>>({
    {ENOENT, FileNotFound},
    {ENOTDIR, PathNotFound},
    {ENAMETOOLONG, PathNotFound},
#ifdef ELOOP
    {ELOOP, PathNotFound},
#endif
    {EMFILE, TooManyOpenFiles},
    {ENFILE, TooManyOpenFiles},
    {EACCES, AccessDenied},
    {EPERM, AccessDenied},
    {EISDIR, AccessDenied},
    {EEXIST, AccessDenied},
    {EBUSY, AccessDenied},
    {EBADF, InvalidHandle},
    {EXDEV, NotSameDevice},
    {ENOSPC, DiskWriteError},
    {EFBIG, DiskWriteError},
#ifdef EDQUOT
    {EDQUOT, DiskWriteError},
#endif
    {EROFS, WriteProtected},
    {ENXIO, DriveNotReady},
    {ENODEV, DriveNotReady},
    {ESPIPE, SeekError},
});

}  // namespace

int DosErrorFromHost(int hostError) {
    for (const auto& [host, dos] : ErrnoToDos) {
        if (host == hostError) return dos;
    }
    return GeneralFailure;
}

std::string HostReason(int hostError) { return std::strerror(hostError); }

std::string HostCause::Described() const {
    std::string text;
    for (const std::string* part : {&path, &operation, &reason}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ": ";
        text += *part;
    }
    return text;
}

void ThrowHostError(int hostError, std::string_view operation, std::string_view path) {
    throw IoError{DosErrorFromHost(hostError), false,
                  HostCause{std::string(path), std::string(operation), HostReason(hostError)}};
}

}  // namespace tarno::host
