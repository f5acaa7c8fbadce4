// The file layer's system calls on Windows hosts (see files_backend.hpp).
//
// Paths are texts in the process's ANSI code page (as the environment and the
// command line deliver them), with drive letters, backslashes or slashes, and
// UNC names; they are handed to the wide-character API, and a path too long
// for the classic limit of 260 characters is made absolute and given the
// \\?\ prefix. The file system matches names without regard to case by
// itself; the case rule of files.hpp is still applied on top, so that a
// folder marked case-sensitive (or a case-sensitive file system seen through
// wine) behaves the same.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "host/files_backend.hpp"
#include "host/text.hpp"
#include "host/windows_errors.hpp"

namespace tarno::host::os {

namespace {

HANDLE Win(const File& file) { return reinterpret_cast<HANDLE>(file.Handle()); }

// Every file is opened letting others read, write, rename and delete it (as
// DOS's "deny none"): a file one handle holds, the run's own included, can
// still be renamed or replaced through another.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void ThrowLastError(std::string_view operation, std::string_view path) {
    ThrowWindowsError(::GetLastError(), operation, path);
}

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wideSize = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wideSize);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int narrowSize = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(narrowSize), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), narrowSize, nullptr, nullptr);
    return text;
}

// The absolute form of a path (GetFullPathName), or the path itself where
// it has none.
std::wstring FullPath(const std::wstring& wide) {
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    return full;
}

// The wide form of a host path for the file API.
std::wstring WidePath(const std::string& hostPath) {
    std::wstring wide = Widen(hostPath);
    // Below the classic limit (less room for an 8.3 name, as CreateDirectory
    // wants) the path goes as it is; prefixed paths are already final.
    if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    const std::wstring full = FullPath(wide);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string DirectoryArgument(const std::string& hostDirectory) {
    return hostDirectory.empty() ? std::string(".\\") : hostDirectory;
}

// The root of the volume a directory lies on ("C:\\", a share's root).
std::optional<std::wstring> VolumeRoot(const std::string& hostDirectory) {
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!::GetVolumePathNameW(WidePath(DirectoryArgument(hostDirectory)).c_str(), root.data(),
                              static_cast<DWORD>(root.size()))) {
        return std::nullopt;
    }
    root.resize(std::wcslen(root.c_str()));
    return root;
}

// Directory listings ask for the standard information: Windows before 7
// refuses the basic level (no short names) as an invalid parameter, and the
// programs run from Windows Vista on.
constexpr FINDEX_INFO_LEVELS ListingLevel = FindExInfoStandard;

constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;

// The facts of an open handle. A FILETIME counts 100-nanosecond steps.
FileFacts FactsOf(HANDLE handle, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) ThrowLastError("GetFileInformationByHandle", path);
    FileFacts facts;
    facts.volume = info.dwVolumeSerialNumber;
    facts.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // Counted from 1970, as on every host (a FILETIME counts from 1601).
    facts.modifiedSeconds = static_cast<std::int64_t>(ticks / 10'000'000) - SecondsFrom1601To1970;
    facts.modifiedNanoseconds = static_cast<std::uint32_t>((ticks % 10'000'000) * 100);
    facts.linkCount = info.nNumberOfLinks;
    facts.mode = info.dwFileAttributes;
    return facts;
}

// A handle that only asks about a file (following symbolic links, unless
// `flags` holds FILE_FLAG_OPEN_REPARSE_POINT), or none.
HANDLE QueryHandle(const std::string& path, DWORD flags = 0) {
    return ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The facts of what a query handle of `path` opens; empty when there is no
// such file.
std::optional<FileFacts> QueryFacts(const std::string& path, DWORD flags) {
    const HANDLE handle = QueryHandle(path, flags);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowWindowsError(error, "CreateFile", path);
    }
    const File query(reinterpret_cast<std::intptr_t>(handle), path);
    return FactsOf(handle, path);
}

// Moves the file position by `offset` from `from` (FILE_BEGIN, FILE_CURRENT);
// the position it is then at.
std::uint64_t MovePosition(const File& file, std::uint64_t offset, DWORD from) {
    LARGE_INTEGER distance{}, position{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(Win(file), distance, &position, from)) ThrowLastError("SetFilePointerEx", file.Path());
    return static_cast<std::uint64_t>(position.QuadPart);
}

// Whether the access rights of the file or folder at `path` grant this
// process `wanted` (FILE_ADD_FILE, FILE_GENERIC_WRITE ...). When the rights
// can't be asked (a file system without them), the operation itself is left
// to find out.
bool RightsGrant(const std::wstring& path, DWORD wanted) {
    const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), asked, nullptr, 0, &needed);
    if (needed == 0) return true;
    std::vector<unsigned char> descriptor(needed);
    if (!::GetFileSecurityW(path.c_str(), asked, descriptor.data(), needed, &needed)) return true;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return true;
    HANDLE impersonation = nullptr;
    const BOOL duplicated = ::DuplicateToken(token, SecurityImpersonation, &impersonation);
    ::CloseHandle(token);
    if (!duplicated) return true;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ::MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    const BOOL checked = ::AccessCheck(descriptor.data(), impersonation, wanted, &mapping, &privileges, &privilegesSize,
                                       &granted, &allowed);
    ::CloseHandle(impersonation);
    return !checked || allowed;
}

// Renaming a file that an indexer or a virus scanner has open just now
// fails for a moment; such a failure is tried again, after pauses that grow,
// for about two seconds in all.
bool Transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}
constexpr DWORD LongestRenameWait = 2000;  // milliseconds

// One rename in the file system (MoveFileExW with `flags`, written
// through), a transient failure tried again: 0, or the error it ends with.
DWORD MoveWithRetries(const std::string& fromHostPath, const std::string& toHostPath, DWORD flags) {
    const std::wstring from = WidePath(fromHostPath);
    const std::wstring to = WidePath(toHostPath);
    for (DWORD waited = 0, pause = 10;; pause *= 2) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD error = ::GetLastError();
        if (!Transient(error) || waited >= LongestRenameWait) return error;
        pause = std::min(pause, LongestRenameWait - waited);
        ::Sleep(pause);
        waited += pause;
    }
}

// Why a file may not be replaced by anyone, administrators included.
HostCause ReadOnlyAttribute(const std::string& path) {
    return HostCause{path, "GetFileAttributes", "the file has the read-only attribute"};
}

// The byte locked: far past the end of any ProBoard file, where no program
// reads or writes (byte-range locks on Windows bind every other handle).
constexpr DWORD LockedByteHigh = 0x100;

// A file system that has no byte-range locks.
bool NoLocks(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

LockOutcome LockFailed(DirectoryLock& lock, DWORD error, const char* operation, const std::string& path) {
    lock.failure = HostCause{path, operation, WindowsReason(error)};
    return LockOutcome::Failed;
}

// The anchor file or the directory could not be opened (the last error):
// for want of it, which the steps that need them say in their own words, or
// a failure of the host.
LockOutcome OpenFailed(DirectoryLock& lock, const std::string& path) {
    const DWORD error = ::GetLastError();
    const bool unreachable = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME ||
                             error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
    return unreachable ? LockOutcome::Unsupported : LockFailed(lock, error, "CreateFile", path);
}

}  // namespace

std::string_view PathSeparators() { return "\\/:"; }
char Separator() { return '\\'; }
std::string AbsolutePath(const std::string& hostPath) { return Narrow(FullPath(Widen(hostPath))); }

// The name of each operation, in FileOperation's order: the API function.
constexpr std::array<std::string_view, FileOperationKinds> OperationWords{"CreateFile",
                                                                          "CreateFile",
                                                                          "ReadFile",
                                                                          "WriteFile",
                                                                          "SetFilePointerEx",
                                                                          "GetFileSizeEx",
                                                                          "SetEndOfFile",
                                                                          "FlushFileBuffers",
                                                                          "SetFileInformationByHandle",
                                                                          "MoveFileEx",
                                                                          "DeleteFile",
                                                                          "CloseHandle",
                                                                          "GetFileInformationByHandle",
                                                                          "CreateHardLink",
                                                                          "ReadFile",
                                                                          "FlushFileBuffers",
                                                                          "",
                                                                          ""};

std::string_view OperationWord(FileOperation operation) { return OperationWords[static_cast<std::size_t>(operation)]; }

void Close(std::intptr_t handle, const std::string& path) {
    if (!::CloseHandle(reinterpret_cast<HANDLE>(handle))) ThrowLastError("CloseHandle", path);
}

void CloseQuietly(std::intptr_t handle) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Only a file on a disk is a data file.
Opened OpenPath(const std::string& hostPath, bool toReplace) {
    // A file to be replaced is opened first with the access its replacement
    // needs (deleting it, and writing, which its rights may deny), so that a
    // program that holds it open without letting it be deleted (the sharing
    // a rename over it needs), or a file this user may not write, is met
    // here, before anything changes. That handle goes at once: held, it would
    // turn away every program that opens the file without such sharing.
    const std::wstring path = WidePath(hostPath);
    const auto open = [&](DWORD access) {
        return ::CreateFileW(path.c_str(), access, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE handle = open(toReplace ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ);
    if (toReplace && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        handle = open(GENERIC_READ);
    }
    // A directory can't be opened this way at all; a device (CON, NUL, a
    // pipe) is no data file either.
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = toReplace && error == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(path.c_str()) : 0;
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY) {
            return Opened{std::nullopt, ReadOnlyAttribute(hostPath)};
        }
        Opened failed{std::nullopt, HostCause{hostPath, "CreateFile", WindowsReason(error)},
                      DosErrorFromWindows(error)};
        failed.failure.inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        return failed;
    }
    File file(reinterpret_cast<std::intptr_t>(handle), hostPath);
    if (::GetFileType(handle) == FILE_TYPE_DISK) return Opened{std::move(file), {}};
    return Opened{std::nullopt, HostCause{hostPath, "CreateFile", "not a file on a disk"}};
}

// The rights were asked by the open (OpenPath); the read-only attribute binds
// every user, administrators included, and wine run by root opens such a
// file for writing all the same.
std::optional<HostCause> WriteRefusal(File& file, const FileFacts& facts) {
    if ((facts.mode & FILE_ATTRIBUTE_READONLY) != 0) return ReadOnlyAttribute(file.Path());
    return std::nullopt;
}

std::optional<std::string> FindExisting(const std::string& dir, std::string_view fileName) {
    if (fileName.empty() || fileName.find_first_of("*?") != std::string_view::npos) return std::nullopt;
    // Asked for the name itself, the file system answers with the spelling
    // on disk of the file it would open; when that is the one asked, it wins.
    WIN32_FIND_DATAW entry{};
    const HANDLE lookup = ::FindFirstFileExW(WidePath(dir + std::string(fileName)).c_str(), ListingLevel, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (lookup != INVALID_HANDLE_VALUE) ::FindClose(lookup);
    if (lookup != INVALID_HANDLE_VALUE && Narrow(entry.cFileName) == fileName) return dir + std::string(fileName);
    // Else the variant that sorts first (a case-sensitive folder may hold
    // several, or only one that the lookup misses).
    std::optional<std::string> best;
    for (std::string& name : ListDirectory(dir)) {
        if (EqualIgnoringAsciiCase(name, fileName) && (!best || name < *best)) best = std::move(name);
    }
    if (!best) return std::nullopt;
    return dir + *best;
}

PathKind KindOfPath(const std::string& hostPath) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(hostPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
}

void FollowLinks(ReplaceTarget& target) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(target.namedPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
    // A symbolic link: the file it finally leads to is the one replaced. The
    // system tells where a link leads only by opening what it leads to, so a
    // link that leads nowhere stays the target itself here, and the open
    // that follows fails ("Unable to open").
    const HANDLE handle = QueryHandle(target.namedPath);
    if (handle == INVALID_HANDLE_VALUE) return;
    std::wstring final(32768, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(handle);
    if (length == 0 || length >= final.size()) return;
    final.resize(length);
    if (final.starts_with(L"\\\\?\\UNC\\")) final.replace(0, 8, L"\\\\");
    if (final.starts_with(L"\\\\?\\")) final.erase(0, 4);
    const std::string leadsTo = Narrow(final);
    if (!EqualIgnoringAsciiCase<wchar_t>(Widen(leadsTo), FullPath(WidePath(target.namedPath)))) {
        target.path = leadsTo;
        target.throughLink = true;
    }
}

// A positioned ReadFile moves the file position; it is put back after.
std::size_t ReadOnce(File& file, std::span<Byte> buffer, const std::uint64_t* at) {
    OVERLAPPED where{};
    std::uint64_t position = 0;
    if (at != nullptr) {
        position = MovePosition(file, 0, FILE_CURRENT);
        where.Offset = static_cast<DWORD>(*at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(*at >> 32);
    }
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(Win(file), buffer.data(), chunk, &got, at != nullptr ? &where : nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) ThrowWindowsError(error, "ReadFile", file.Path());
        got = 0;
    }
    if (at != nullptr) MovePosition(file, position, FILE_BEGIN);
    return got;
}

std::size_t WriteOnce(File& file, std::span<const Byte> data) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(Win(file), data.data(), chunk, &put, nullptr)) ThrowLastError("WriteFile", file.Path());
    return put;
}

void Seek(File& file, std::uint64_t offset) { MovePosition(file, offset, FILE_BEGIN); }

std::uint64_t Size(File& file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Win(file), &size)) ThrowLastError("GetFileSizeEx", file.Path());
    return static_cast<std::uint64_t>(size.QuadPart);
}

void Truncate(File& file, std::uint64_t size) {
    // The end of the file is set at the file position; the position itself
    // stays where it was, as with ftruncate.
    const std::uint64_t position = MovePosition(file, 0, FILE_CURRENT);
    MovePosition(file, size, FILE_BEGIN);
    if (!::SetEndOfFile(Win(file))) ThrowLastError("SetEndOfFile", file.Path());
    MovePosition(file, position, FILE_BEGIN);
}

void Flush(File& file) {
    if (!::FlushFileBuffers(Win(file))) ThrowLastError("FlushFileBuffers", file.Path());
}

FileFacts Inspect(File& file) { return FactsOf(Win(file), file.Path()); }

std::optional<FileFacts> InspectPath(const std::string& hostPath) { return QueryFacts(hostPath, 0); }

std::optional<FileFacts> InspectPathItself(const std::string& hostPath) {
    return QueryFacts(hostPath, FILE_FLAG_OPEN_REPARSE_POINT);
}

// Creating a file, only a folder of its path can be missing. Windows says
// "file not found" when the last folder is missing and "path not found"
// when one above it is: one cause, said one way, as DOS said it.
[[noreturn]] void ThrowCreateError(DWORD error, const std::string& hostPath) {
    ThrowWindowsError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, "CreateFile", hostPath);
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    const HANDLE handle =
        ::CreateFileW(WidePath(hostPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        ThrowCreateError(error, hostPath);
    }
    return File(reinterpret_cast<std::intptr_t>(handle), hostPath);
}

Opened OpenPathForAppending(const std::string& hostPath) {
    // Appending only, without FILE_WRITE_DATA: every WriteFile lands at the
    // end of the file, as it is at that moment. Others may read, append and
    // rename it meanwhile (a batch file that moves the log aside).
    const HANDLE handle = ::CreateFileW(WidePath(hostPath).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        Opened failed{std::nullopt, HostCause{hostPath, "CreateFile", WindowsReason(error)},
                      DosErrorFromWindows(error)};
        failed.failure.inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        return failed;
    }
    return Opened{File(reinterpret_cast<std::intptr_t>(handle), hostPath), {}};
}

std::string_view TextLineEnd() { return "\r\n"; }

void CheckCreatable(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(PathSeparators());
    const std::string dir = cut == std::string::npos ? "." : hostPath.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? hostPath : hostPath.substr(cut + 1);
    // The directory must exist and be one.
    const DWORD attributes = ::GetFileAttributesW(WidePath(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowCreateError(::GetLastError(), hostPath);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ThrowWindowsError(ERROR_PATH_NOT_FOUND, "CreateFile", hostPath);
    // The name must fit the volume, and the volume must take writing.
    DWORD longestName = 255;
    DWORD volumeFlags = 0;
    const auto root = VolumeRoot(dir);
    if (root && ::GetVolumeInformationW(root->c_str(), nullptr, 0, nullptr, &longestName, &volumeFlags, nullptr, 0)) {
        if ((volumeFlags & FILE_READ_ONLY_VOLUME) != 0) ThrowWindowsError(ERROR_WRITE_PROTECT, "CreateFile", hostPath);
    }
    if (Widen(name).size() > longestName) ThrowWindowsError(ERROR_FILENAME_EXCED_RANGE, "CreateFile", hostPath);
    // The directory's access rights must let this process add a file.
    if (!RightsGrant(WidePath(dir), FILE_ADD_FILE)) ThrowWindowsError(ERROR_ACCESS_DENIED, "CreateFile", hostPath);
}

void CopyOwnerAndMode(File& file, const FileFacts& model, int injected) {
    // What Windows keeps in a file's attributes: hidden, system and "not
    // indexed" carry over. A read-only file is never replaced (it is
    // "Unable to open"), and the archive bit is set because the new file has
    // not been backed up. The access rights are those the folder gives
    // every new file; owners are the folder's affair too.
    const int error = injected != 0 ? injected : SimulatedFileSystem().modeChangeError;
    if (error != 0) {
        if (CannotHold(error)) return;
        ThrowHostError(error, "SetFileInformationByHandle", file.Path());
    }
    FILE_BASIC_INFO info{};  // zero times: left as they are
    info.FileAttributes = (model.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
                          FILE_ATTRIBUTE_ARCHIVE;
    if (!::SetFileInformationByHandle(Win(file), FileBasicInfo, &info, sizeof info)) {
        ThrowLastError("SetFileInformationByHandle", file.Path());
    }
}

// The target is the old file or the new one, never a half-written one.
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath) {
    if (const DWORD error = MoveWithRetries(fromHostPath, toHostPath, MOVEFILE_REPLACE_EXISTING); error != 0) {
        ThrowWindowsError(error, "MoveFileEx", fromHostPath + " to " + toHostPath);
    }
}

// Windows has no step that swaps two names: the old file gets a second name,
// is checked once more, and the new one is renamed over it (transaction.hpp).
int ExchangeNames(const std::string&, const std::string&) { return ENOSYS; }

// Without MOVEFILE_REPLACE_EXISTING a name that is taken is refused by the
// rename itself.
int RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath) {
    const DWORD error = MoveWithRetries(fromHostPath, toHostPath, 0);
    if (error == 0) return 0;
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return EEXIST;
    ThrowWindowsError(error, "MoveFileEx", fromHostPath + " to " + toHostPath);
}

int Remove(const std::string& hostPath) {
    if (::DeleteFileW(WidePath(hostPath).c_str())) return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ENOENT;
    ThrowWindowsError(error, "DeleteFile", hostPath);
}

void RemoveQuietly(const std::string& hostPath) noexcept { ::DeleteFileW(WidePath(hostPath).c_str()); }

int MakeDirectory(const std::string& hostPath) {
    if (::CreateDirectoryW(WidePath(hostPath).c_str(), nullptr)) return 0;
    switch (::GetLastError()) {
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return EIO;
    }
}

void RemoveDirectoryQuietly(const std::string& hostPath) noexcept { ::RemoveDirectoryW(WidePath(hostPath).c_str()); }

int HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    if (::CreateHardLinkW(WidePath(newHostPath).c_str(), WidePath(existingHostPath).c_str(), nullptr)) return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return EEXIST;
    // FAT and exFAT have no links (nor has a share that refuses them); none
    // cross volumes.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_ACCESS_DENIED) return EPERM;
    if (error == ERROR_NOT_SAME_DEVICE) return EXDEV;
    if (error == ERROR_TOO_MANY_LINKS) return EMLINK;
    ThrowWindowsError(error, "CreateHardLink", newHostPath);
}

// A directory's names reach the disk when its own handle is flushed, which
// takes a handle that may add files to it.
int SyncDirectory(const std::string& hostDirectory) {
    const std::string dir = DirectoryArgument(hostDirectory);
    const HANDLE handle = ::CreateFileW(WidePath(dir).c_str(), FILE_ADD_FILE, ShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool opened = handle != INVALID_HANDLE_VALUE;
    const DWORD error = opened && ::FlushFileBuffers(handle) ? 0 : ::GetLastError();
    if (opened) ::CloseHandle(handle);
    // A directory that can't be synced, as the errno value that says so:
    // this user may change it but not open it for writing, or its file
    // system (FAT through some drivers, a share) does no such flush. Any
    // other failure is the disk's.
    if (error == 0) return 0;
    if (error == ERROR_ACCESS_DENIED) return EACCES;
    if (error == ERROR_WRITE_PROTECT) return EROFS;
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER) {
        return EINVAL;
    }
    ThrowWindowsError(error, opened ? "FlushFileBuffers" : "CreateFile", dir);
}

std::vector<std::string> ListDirectory(const std::string& hostDirectory) {
    std::vector<std::string> names;
    const std::string dir = DirectoryArgument(hostDirectory);
    WIN32_FIND_DATAW entry{};
    const HANDLE listing =
        ::FindFirstFileExW(WidePath(dir + "*").c_str(), ListingLevel, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return names;
}

// Windows has no leases: the open of each file to be replaced, which takes
// nothing of other programs' sharing, meets a program that holds it.
int TakeReadLease(File&) { return ENOSYS; }
bool LeaseIntact(File&) { return true; }

bool LocksSeenByEveryRun(const std::string& hostDirectory) {
    // A share (a mapped drive or a UNC path) is another machine's disk.
    const auto root = VolumeRoot(hostDirectory);
    return root && ::GetDriveTypeW(root->c_str()) != DRIVE_REMOTE;
}

// NTFS and ReFS keep a file's number for good; FAT gives a file another
// one when it is renamed.
bool FileIdsStable(const std::string& hostDirectory) {
    const auto root = VolumeRoot(hostDirectory);
    std::array<wchar_t, MAX_PATH + 1> name{};
    const bool named =
        root && ::GetVolumeInformationW(root->c_str(), nullptr, 0, nullptr, nullptr, nullptr, name.data(), MAX_PATH);
    const std::wstring_view fileSystem(name.data());
    return named && LocksSeenByEveryRun(hostDirectory) && (fileSystem == L"NTFS" || fileSystem == L"ReFS");
}

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock) {
    if (anchorFileName.empty()) return LockOutcome::Unsupported;
    const auto anchor = FindExisting(hostDirectory, anchorFileName);
    if (!anchor) return LockOutcome::Unsupported;
    const HANDLE handle = ::CreateFileW(WidePath(*anchor).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenFailed(lock, *anchor);
    File file(reinterpret_cast<std::intptr_t>(handle), *anchor);
    // The directory itself tells this lock from others, as on every host.
    const std::string directoryPath = DirectoryArgument(hostDirectory);
    const HANDLE directory = QueryHandle(directoryPath);
    if (directory == INVALID_HANDLE_VALUE) return OpenFailed(lock, directoryPath);
    try {
        const File query(reinterpret_cast<std::intptr_t>(directory), directoryPath);
        lock.directory = FactsOf(directory, hostDirectory);
    } catch (const IoError& failure) {
        lock.failure = failure.cause;
        return LockOutcome::Failed;
    }
    OVERLAPPED where{};
    where.OffsetHigh = LockedByteHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockOutcome::Busy;
        if (NoLocks(error)) return LockOutcome::Unsupported;
        return LockFailed(lock, error, "LockFileEx", *anchor);
    }
    lock.handle = std::move(file);
    return LockOutcome::Held;
}

}  // namespace tarno::host::os
