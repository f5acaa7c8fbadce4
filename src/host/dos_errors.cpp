#include "host/dos_errors.hpp"

#include <array>
#include <cerrno>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tarno::host {

namespace {

// The table from host errors to DOS error numbers: the C library's errno
// values (every host), and on Windows the system's own error codes. Anything
// not listed is a device or system failure that DOS could not tell apart
// either (general failure).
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

#ifdef _WIN32
constexpr auto WindowsToDos = std::to_array<std::pair<unsigned long, int>>({
    {ERROR_FILE_NOT_FOUND, FileNotFound},
    {ERROR_PATH_NOT_FOUND, PathNotFound},
    {ERROR_INVALID_DRIVE, PathNotFound},
    {ERROR_INVALID_NAME, PathNotFound},
    {ERROR_BAD_PATHNAME, PathNotFound},
    {ERROR_DIRECTORY, PathNotFound},
    {ERROR_FILENAME_EXCED_RANGE, PathNotFound},
    {ERROR_BAD_NETPATH, PathNotFound},
    {ERROR_BAD_NET_NAME, PathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, TooManyOpenFiles},
    {ERROR_ACCESS_DENIED, AccessDenied},
    {ERROR_SHARING_VIOLATION, AccessDenied},
    {ERROR_LOCK_VIOLATION, AccessDenied},
    {ERROR_FILE_EXISTS, AccessDenied},
    {ERROR_ALREADY_EXISTS, AccessDenied},
    {ERROR_CANNOT_MAKE, AccessDenied},
    {ERROR_NETWORK_ACCESS_DENIED, AccessDenied},
    {ERROR_DELETE_PENDING, AccessDenied},
    {ERROR_USER_MAPPED_FILE, AccessDenied},
    {ERROR_INVALID_HANDLE, InvalidHandle},
    {ERROR_NOT_SAME_DEVICE, NotSameDevice},
    {ERROR_HANDLE_EOF, DiskReadError},
    {ERROR_HANDLE_DISK_FULL, DiskWriteError},
    {ERROR_DISK_FULL, DiskWriteError},
    {ERROR_FILE_TOO_LARGE, DiskWriteError},
    {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, DiskWriteError},
    {ERROR_WRITE_PROTECT, WriteProtected},
    {ERROR_NOT_READY, DriveNotReady},
    {ERROR_DEV_NOT_EXIST, DriveNotReady},
    {ERROR_SEEK, SeekError},
    {ERROR_NEGATIVE_SEEK, SeekError},
    {ERROR_GEN_FAILURE, GeneralFailure},
});
#endif

}  // namespace

int DosErrorFromHost(int hostError) {
    for (const auto& [host, dos] : ErrnoToDos) {
        if (host == hostError) return dos;
    }
    return GeneralFailure;
}

void ThrowHostError(int hostError) { throw IoError{DosErrorFromHost(hostError)}; }

#ifdef _WIN32
int DosErrorFromWindows(unsigned long systemError) {
    for (const auto& [host, dos] : WindowsToDos) {
        if (host == systemError) return dos;
    }
    return GeneralFailure;
}

void ThrowWindowsError(unsigned long systemError) { throw IoError{DosErrorFromWindows(systemError)}; }
#endif

}  // namespace tarno::host
