// The file layer's system calls on Windows hosts (see files_backend.hpp).
// Paths, texts in the ANSI code page as the environment and the command line
// give them, go to the wide-character API; one past the classic limit of 260
// characters is made absolute, with the \\?\ prefix.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cwchar>

#include "host/files_backend.hpp"
#include "host/text.hpp"
#include "host/windows_errors.hpp"

namespace tarno::host::os {

namespace {

HANDLE Win(const File& file) { return reinterpret_cast<HANDLE>(file.Handle()); }

// Others may read, write, rename and delete every file opened (DOS's "deny
// none"): a file held open, by this run too, can still be replaced.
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

// The absolute form of a path, or the path itself where it has none.
std::wstring FullPath(const std::wstring& wide) {
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    return full;
}

// The wide form of a host path for the file API: as it is below the classic
// limit (less room for an 8.3 name, as CreateDirectory wants) or prefixed.
std::wstring WidePath(const std::string& hostPath) {
    std::wstring wide = Widen(hostPath);
    if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    const std::wstring full = FullPath(wide);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// CreateFileW on an existing file or folder unless `disposition` says else.
HANDLE OpenHandle(const std::string& hostPath, DWORD access, DWORD flags = FILE_ATTRIBUTE_NORMAL,
                  DWORD disposition = OPEN_EXISTING, DWORD share = ShareAll) {
    return ::CreateFileW(WidePath(hostPath).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

std::string DirectoryArgument(const std::string& hostDirectory) {
    return hostDirectory.empty() ? std::string(".\\") : hostDirectory;
}

// The root of the volume a directory lies on ("C:\\", a share's root).
std::optional<std::wstring> VolumeRoot(const std::string& hostDirectory) {
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!::GetVolumePathNameW(WidePath(DirectoryArgument(hostDirectory)).c_str(), root.data(), MAX_PATH + 1)) {
        return std::nullopt;
    }
    root.resize(std::wcslen(root.c_str()));
    return root;
}

// The facts of an open handle. A FILETIME counts 100-nanosecond steps.
FileFacts FactsOf(HANDLE handle, const std::string& path) {
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) ThrowLastError("GetFileInformationByHandle", path);
    FileFacts facts;
    facts.volume = info.dwVolumeSerialNumber;
    facts.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    facts.modifiedSeconds = static_cast<std::int64_t>(ticks / 10'000'000) - SecondsFrom1601To1970;
    facts.modifiedNanoseconds = static_cast<std::uint32_t>((ticks % 10'000'000) * 100);
    facts.linkCount = info.nNumberOfLinks;
    facts.mode = info.dwFileAttributes;
    return facts;
}

// A handle to ask about a file (a link's own: FILE_FLAG_OPEN_REPARSE_POINT).
HANDLE QueryHandle(const std::string& path, DWORD flags = 0) {
    return OpenHandle(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS | flags);
}

std::uint64_t MovePosition(const File& file, std::uint64_t offset, DWORD from) {
    LARGE_INTEGER distance{}, position{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(Win(file), distance, &position, from)) ThrowLastError("SetFilePointerEx", file.Path());
    return static_cast<std::uint64_t>(position.QuadPart);
}

// Whether the access rights of `path` grant this process `wanted`. Where they
// can't be asked (a file system without them), the operation finds out.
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

// Another program holds the file open, or a range of it locked.
bool InUse(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// One rename (MoveFileExW with `flags`, written through): 0, or EEXIST where
// the name is taken and not to be replaced; any other failure throws. A file
// that an indexer or a virus scanner has open just now fails it for a moment:
// tried again, after pauses that grow, for about two seconds in all; a file in
// use only where `waitWhileInUse` (RenameReplacing waits for one itself).
int Move(const std::string& fromHostPath, const std::string& toHostPath, DWORD flags, bool waitWhileInUse) {
    constexpr DWORD LongestRenameWait = 2000;  // milliseconds
    const std::wstring from = WidePath(fromHostPath);
    const std::wstring to = WidePath(toHostPath);
    DWORD error = 0;
    for (DWORD waited = 0, pause = 10;; pause *= 2) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return 0;
        error = ::GetLastError();
        if ((!(InUse(error) && waitWhileInUse) && error != ERROR_ACCESS_DENIED) || waited >= LongestRenameWait) break;
        pause = std::min(pause, LongestRenameWait - waited);
        ::Sleep(pause);
        waited += pause;
    }
    const bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    if (taken && (flags & MOVEFILE_REPLACE_EXISTING) == 0) return EEXIST;
    ThrowWindowsError(error, "MoveFileEx", fromHostPath + " to " + toHostPath);
}

Opened OpenFailure(DWORD error, const std::string& hostPath) {
    return Opened{std::nullopt, HostCause{hostPath, "CreateFile", WindowsReason(error), InUse(error)},
                  DosErrorFromWindows(error)};
}

// Why a file may not be replaced by anyone, administrators included.
HostCause ReadOnlyAttribute(const std::string& path) {
    return HostCause{path, "GetFileAttributes", "the file has the read-only attribute"};
}

// A file system without the step asked: byte-range locks, a folder's flush.
bool NotSupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

// The anchor file or the directory could not be opened (the last error): for
// want of it (the steps that need them say so), or a failure of the host.
LockOutcome OpenFailed(const std::string& path) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME) {
        return LockOutcome::Unsupported;
    }
    ThrowWindowsError(error, "CreateFile", path);
}

// Creating a file, only a folder can be missing: "file not found" (the last
// one) and "path not found" (one above) are one cause, said as DOS said it.
[[noreturn]] void ThrowCreateError(DWORD error, const std::string& hostPath) {
    ThrowWindowsError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, "CreateFile", hostPath);
}

}  // namespace

std::string_view PathSeparators() { return "\\/:"; }
std::string AbsolutePath(const std::string& hostPath) { return Narrow(FullPath(Widen(hostPath))); }
std::string_view TextLineEnd() { return "\r\n"; }

// The name of each operation, in FileOperation's order: the API function.
constexpr std::array<std::string_view, FileOperationKinds> OperationWords{
    {"CreateFile", "CreateFile", "ReadFile", "WriteFile", "GetFileSizeEx", "FlushFileBuffers",
     "SetFileInformationByHandle", "MoveFileEx", "DeleteFile", "CloseHandle", "GetFileInformationByHandle",
     "CreateHardLink", "ReadFile", "FlushFileBuffers", "", ""}};

std::string_view OperationWord(FileOperation operation) { return OperationWords[static_cast<std::size_t>(operation)]; }

void Close(std::intptr_t handle, const std::string& path) {
    if (!::CloseHandle(reinterpret_cast<HANDLE>(handle))) ThrowLastError("CloseHandle", path);
}

void CloseQuietly(std::intptr_t handle) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// A directory can't be opened this way; a device (CON, NUL, a pipe) is refused.
Opened OpenPath(const std::string& hostPath, bool toReplace) {
    // A file to be replaced is opened first with the access its replacement
    // needs (delete; write, which its rights may deny): a program holding it
    // unshared, or a file this user may not write, is met before anything
    // changes. That handle goes at once: held, it would turn others away.
    HANDLE handle = OpenHandle(hostPath, toReplace ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ);
    if (toReplace && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        handle = OpenHandle(hostPath, GENERIC_READ);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes =
            toReplace && error == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(WidePath(hostPath).c_str()) : 0;
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY) {
            return Opened{std::nullopt, ReadOnlyAttribute(hostPath)};
        }
        return OpenFailure(error, hostPath);
    }
    File file(reinterpret_cast<std::intptr_t>(handle), hostPath);
    if (::GetFileType(handle) == FILE_TYPE_DISK) return Opened{std::move(file), {}};
    return Opened{std::nullopt, HostCause{hostPath, "CreateFile", "not a file on a disk"}};
}

// Appending only (no FILE_WRITE_DATA), each write lands at the end as it is
// then; others may read, append and rename it (a batch moving the log aside).
Opened OpenPathForAppending(const std::string& hostPath) {
    const HANDLE handle = OpenHandle(hostPath, FILE_APPEND_DATA | SYNCHRONIZE, FILE_ATTRIBUTE_NORMAL, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) return OpenFailure(::GetLastError(), hostPath);
    return Opened{File(reinterpret_cast<std::intptr_t>(handle), hostPath), {}};
}

// The read-only attribute binds every user (the rights were asked by
// OpenPath), and wine run by root opens such a file for writing all the same.
std::optional<HostCause> WriteRefusal(File& file, const FileFacts& facts) {
    if ((facts.mode & FILE_ATTRIBUTE_READONLY) != 0) return ReadOnlyAttribute(file.Path());
    return std::nullopt;
}

// A folder this user may not list: its files are not looked up by name either.
std::optional<std::string> FindUnlisted(const std::string&, std::string_view) { return std::nullopt; }

PathKind KindOfPath(const std::string& hostPath) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(hostPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
}

void FollowLinks(ReplaceTarget& target) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(target.namedPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
    // A symbolic link: the file it finally leads to is replaced, known only by
    // opening it (one leading nowhere stays the target; the open then fails).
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
std::size_t ReadOnce(File& file, std::span<Byte> buffer, std::optional<std::uint64_t> at) {
    OVERLAPPED where{};
    std::uint64_t position = 0;
    if (at) {
        position = MovePosition(file, 0, FILE_CURRENT);
        where.Offset = static_cast<DWORD>(*at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(*at >> 32);
    }
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(Win(file), buffer.data(), chunk, &got, at ? &where : nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) ThrowWindowsError(error, "ReadFile", file.Path());
        got = 0;
    }
    if (at) MovePosition(file, position, FILE_BEGIN);
    return got;
}

std::size_t WriteOnce(File& file, std::span<const Byte> data) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(Win(file), data.data(), chunk, &put, nullptr)) ThrowLastError("WriteFile", file.Path());
    return put;
}

void Flush(File& file) {
    if (!::FlushFileBuffers(Win(file))) ThrowLastError("FlushFileBuffers", file.Path());
}

FileFacts Inspect(File& file) { return FactsOf(Win(file), file.Path()); }

std::optional<FileFacts> InspectPath(const std::string& hostPath, bool followLinks) {
    const HANDLE handle = QueryHandle(hostPath, followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowWindowsError(error, "CreateFile", hostPath);
    }
    const File query(reinterpret_cast<std::intptr_t>(handle), hostPath);
    return FactsOf(handle, hostPath);
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    const HANDLE handle = OpenHandle(hostPath, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, CREATE_NEW,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        ThrowCreateError(error, hostPath);
    }
    return File(reinterpret_cast<std::intptr_t>(handle), hostPath);
}

void CheckCreatable(const std::string& hostPath) {
    const std::string dir = DirectoryArgument(DirectoryOf(hostPath));
    const DWORD attributes = ::GetFileAttributesW(WidePath(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowCreateError(::GetLastError(), hostPath);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ThrowWindowsError(ERROR_PATH_NOT_FOUND, "CreateFile", hostPath);
    DWORD longestName = 255;
    DWORD volumeFlags = 0;
    const auto root = VolumeRoot(dir);
    if (root && ::GetVolumeInformationW(root->c_str(), nullptr, 0, nullptr, &longestName, &volumeFlags, nullptr, 0)) {
        if ((volumeFlags & FILE_READ_ONLY_VOLUME) != 0) ThrowWindowsError(ERROR_WRITE_PROTECT, "CreateFile", hostPath);
    }
    if (Widen(NameOf(hostPath)).size() > longestName)
        ThrowWindowsError(ERROR_FILENAME_EXCED_RANGE, "CreateFile", hostPath);
    if (!RightsGrant(WidePath(dir), FILE_ADD_FILE)) ThrowWindowsError(ERROR_ACCESS_DENIED, "CreateFile", hostPath);
}

// Hidden, system and "not indexed" carry over, and the archive bit is set
// (the new file is not backed up); a read-only file is never replaced. The
// folder gives every new file its access rights and owner.
void CopyOwnerAndMode(File& file, const FileFacts& model, int, int modeError) {
    if (modeError != 0) {
        if (CannotHold(modeError)) return;
        ThrowHostError(modeError, "SetFileInformationByHandle", file.Path());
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
    Move(fromHostPath, toHostPath, MOVEFILE_REPLACE_EXISTING, false);
}

// No step swaps two names here (transaction.hpp tells what is done instead).
int RenameNotReplacing(const std::string& fromHostPath, const std::string& toHostPath, bool exchange) {
    return exchange ? ENOSYS : Move(fromHostPath, toHostPath, 0, true);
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
    // FAT, exFAT and some shares have no links; no link crosses volumes.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_ACCESS_DENIED) return EPERM;
    if (error == ERROR_NOT_SAME_DEVICE) return EXDEV;
    if (error == ERROR_TOO_MANY_LINKS) return EMLINK;
    ThrowWindowsError(error, "CreateHardLink", newHostPath);
}

// A directory's names reach the disk when its own handle is flushed, which
// takes a handle that may add files to it. A folder this user may change but
// not open so, or whose file system (FAT through some drivers, a share) does
// no such flush, is no failure; any other failure is the disk's.
int SyncDirectory(const std::string& hostDirectory) {
    const std::string dir = DirectoryArgument(hostDirectory);
    const HANDLE handle = OpenHandle(dir, FILE_ADD_FILE, FILE_FLAG_BACKUP_SEMANTICS);
    const bool opened = handle != INVALID_HANDLE_VALUE;
    const DWORD error = opened && ::FlushFileBuffers(handle) ? 0 : ::GetLastError();
    if (opened) ::CloseHandle(handle);
    if (error == 0 || error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || NotSupported(error)) return 0;
    ThrowWindowsError(error, opened ? "FlushFileBuffers" : "CreateFile", dir);
}

std::vector<std::string> ListDirectory(const std::string& hostDirectory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    // With the standard information: Windows before 7 (the programs run from
    // Vista on) refuses the basic level.
    const HANDLE listing = ::FindFirstFileExW(WidePath(DirectoryArgument(hostDirectory) + "*").c_str(),
                                              FindExInfoStandard, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return names;
}

// No leases here: OpenPath's open for the replacement meets a program that
// holds the file.
int TakeReadLease(File&) { return ENOSYS; }
bool LeaseIntact(File&) { return true; }

bool LocksSeenByEveryRun(const std::string& hostDirectory) {
    // A share (a mapped drive or a UNC path) is another machine's disk.
    const auto root = VolumeRoot(hostDirectory);
    return root && ::GetDriveTypeW(root->c_str()) != DRIVE_REMOTE;
}

// NTFS and ReFS keep a file's number for good; FAT renumbers a renamed file.
bool FileIdsStable(const std::string& hostDirectory) {
    const auto root = VolumeRoot(hostDirectory);
    std::array<wchar_t, MAX_PATH + 1> name{};
    const bool named =
        root && ::GetVolumeInformationW(root->c_str(), nullptr, 0, nullptr, nullptr, nullptr, name.data(), MAX_PATH);
    const std::wstring_view fileSystem(name.data());
    return named && (fileSystem == L"NTFS" || fileSystem == L"ReFS");
}

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock) {
    const auto anchor = FindExisting(hostDirectory, anchorFileName);
    if (!anchor) return LockOutcome::Unsupported;
    const HANDLE handle = OpenHandle(*anchor, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) return OpenFailed(*anchor);
    File file(reinterpret_cast<std::intptr_t>(handle), *anchor);
    // The directory itself tells this lock from others, as on every host.
    const std::string directoryPath = DirectoryArgument(hostDirectory);
    const HANDLE directory = QueryHandle(directoryPath);
    if (directory == INVALID_HANDLE_VALUE) return OpenFailed(directoryPath);
    const File query(reinterpret_cast<std::intptr_t>(directory), directoryPath);
    lock.directory = FactsOf(directory, hostDirectory);
    // The byte locked: far past the end of any ProBoard file, where no program
    // reads or writes (byte-range locks on Windows bind every other handle).
    OVERLAPPED where{};
    where.OffsetHigh = 0x100;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockOutcome::Busy;
        if (NotSupported(error)) return LockOutcome::Unsupported;
        ThrowWindowsError(error, "LockFileEx", *anchor);
    }
    lock.handle = std::move(file);
    return LockOutcome::Held;
}

}  // namespace tarno::host::os
