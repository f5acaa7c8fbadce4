// DOS error numbers for the Windows system's own error codes
// (GetLastError()). Codes 2..6 are the DOS numbers themselves: Windows kept
// them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <utility>

#include "host/windows_errors.hpp"

namespace tarno::host {

namespace {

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

}  // namespace

int DosErrorFromWindows(unsigned long systemError) {
    for (const auto& [host, dos] : WindowsToDos) {
        if (host == systemError) return dos;
    }
    return GeneralFailure;
}

void ThrowWindowsError(unsigned long systemError) { throw IoError{DosErrorFromWindows(systemError)}; }

}  // namespace tarno::host
