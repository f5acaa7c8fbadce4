// DOS error numbers for the Windows system's own error codes
// (GetLastError()). Codes 2..6 are the DOS numbers themselves: Windows kept
// them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <string>
#include <utility>

#include "host/windows_errors.hpp"

namespace tarno::host {

namespace {

// Turns the error code of a failed Windows call into the IoError that callers catch.
// ThrowWindowsError joins the two halves: DosErrorFromWindows picks the exit code from this table,
// and WindowsReason gets the system's text for the cause. The code arrives as an argument, so a
// caller must fetch it before another Windows call can overwrite it.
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

// Searches the table from the top; a code it does not list, 0 included, gives GeneralFailure
// (162).
int DosErrorFromWindows(unsigned long systemError) {
    for (const auto& [host, dos] : WindowsToDos) {
        if (host == systemError) return dos;
    }
    return GeneralFailure;
}

std::string WindowsReason(unsigned long systemError) {
    // The system's message in its own language, as UTF-8 like every line on
    // standard error, without the line end it comes with.
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to the pointer. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are passed for them.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // Copied before LocalFree releases the system's buffer; a failed lookup leaves it empty.
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.')) {
        wide.pop_back();
    }
    // The reason must never be empty, or HostCause::Known() would be false.
    if (wide.empty()) return "Windows error " + std::to_string(systemError);
    const int size = static_cast<int>(wide.size());
    // The first call only measures; the explicit length keeps a terminating null out of the count.
    std::string utf8(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

void ThrowWindowsError(unsigned long systemError, std::string_view operation, std::string_view path) {
    IoError failure{DosErrorFromWindows(systemError), false,
                    HostCause{std::string(path), std::string(operation), WindowsReason(systemError)}};
    // Both codes map to AccessDenied, as a plain refusal does, so only this flag tells
    // RenameReplacing that waiting and trying again may help.
    failure.cause.inUse = systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_LOCK_VIOLATION;
    throw failure;
}

}  // namespace tarno::host
