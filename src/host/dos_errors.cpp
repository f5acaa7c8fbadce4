#include "host/dos_errors.hpp"

#include <array>
#include <cerrno>
#include <utility>

namespace tarno::host {

namespace {

// The one table from host errors to DOS error numbers. Anything not listed is
// a device or system failure that DOS could not tell apart either.
constexpr std::array<std::pair<int, int>, 20> ErrnoToDos{{
    {ENOENT, FileNotFound},
    {ENOTDIR, PathNotFound},
    {ENAMETOOLONG, PathNotFound},
    {ELOOP, PathNotFound},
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
    {EDQUOT, DiskWriteError},
    {EROFS, WriteProtected},
    {ENXIO, DriveNotReady},
    {ENODEV, DriveNotReady},
    {ESPIPE, SeekError},
}};

}  // namespace

int DosErrorFromHost(int hostError) {
    for (const auto& [host, dos] : ErrnoToDos) {
        if (host == hostError) return dos;
    }
    return GeneralFailure;
}

void ThrowHostError(int hostError) { throw IoError{DosErrorFromHost(hostError)}; }

}  // namespace tarno::host
