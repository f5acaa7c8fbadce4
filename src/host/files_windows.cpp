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
#include <string>
#include <vector>

#include "host/files_backend.hpp"
#include "host/text.hpp"
#include "host/windows_errors.hpp"

namespace tarno::host::os {

namespace {

HANDLE Win(const File& file) { return reinterpret_cast<HANDLE>(file.Handle()); }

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

// The wide form of a host path for the file API.
std::wstring WidePath(const std::string& hostPath) {
    std::wstring wide = Widen(hostPath);
    // Below the classic limit (less room for an 8.3 name, as CreateDirectory
    // wants) the path goes as it is; prefixed paths are already final.
    if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool EqualIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    return host::EqualIgnoringAsciiCase<wchar_t>(a, b);
}

// Directory listings ask for the standard information: Windows before 7
// refuses the basic level (no short names) as an invalid parameter, and the
// programs run from Windows Vista on.
constexpr FINDEX_INFO_LEVELS ListingLevel = FindExInfoStandard;

// The case variant of `name` in `directory` that sorts first, by listing the
// directory; empty when there is none or the directory can't be listed.
std::optional<std::wstring> FirstCaseVariant(const std::string& directory, std::wstring_view name) {
    WIN32_FIND_DATAW entry{};
    const HANDLE listing =
        ::FindFirstFileExW(WidePath(directory + "*").c_str(), ListingLevel, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::wstring> best;
    do {
        const std::wstring_view candidate(entry.cFileName);
        if (EqualIgnoringAsciiCase(candidate, name) && (!best || candidate < *best)) best = std::wstring(candidate);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return best;
}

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
    return ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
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
    try {
        const FileFacts facts = FactsOf(handle, path);
        ::CloseHandle(handle);
        return facts;
    } catch (...) {
        ::CloseHandle(handle);
        throw;
    }
}

LARGE_INTEGER Offset(std::uint64_t value) {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(value);
    return offset;
}

std::uint64_t CurrentPosition(const File& file) {
    const HANDLE handle = Win(file);
    const std::string& path = file.Path();
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle, Offset(0), &position, FILE_CURRENT)) ThrowLastError("SetFilePointerEx", path);
    return static_cast<std::uint64_t>(position.QuadPart);
}

void MoveTo(const File& file, std::uint64_t offset) {
    const HANDLE handle = Win(file);
    const std::string& path = file.Path();
    if (!::SetFilePointerEx(handle, Offset(offset), nullptr, FILE_BEGIN)) ThrowLastError("SetFilePointerEx", path);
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

// Interchanging a file that an indexer or a virus scanner looks at just now
// fails for a moment; such a failure is tried again a few times.
bool Transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// One rename in the file system (MoveFileExW with `flags`, written
// through), a transient failure tried again: 0, or the error it ends with.
DWORD MoveWithRetries(const std::string& fromHostPath, const std::string& toHostPath, DWORD flags) {
    const std::wstring from = WidePath(fromHostPath);
    const std::wstring to = WidePath(toHostPath);
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD error = ::GetLastError();
        if (!Transient(error) || attempt == 5) return error;
        ::Sleep(static_cast<DWORD>(20 * attempt));
    }
}

}  // namespace

std::string_view PathSeparators() { return "\\/:"; }
char Separator() { return '\\'; }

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
                                                                          "sync",
                                                                          ""};

std::string_view OperationWord(FileOperation operation) { return OperationWords[static_cast<std::size_t>(operation)]; }

void Close(std::intptr_t handle, const std::string& path) {
    if (!::CloseHandle(reinterpret_cast<HANDLE>(handle))) ThrowLastError("CloseHandle", path);
}

void CloseQuietly(std::intptr_t handle) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Only a file on a disk is a data file.
std::optional<File> OpenPath(const std::string& hostPath) {
    // Others may read and write the file meanwhile, as DOS's "deny none".
    const HANDLE handle = ::CreateFileW(WidePath(hostPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A directory can't be opened this way at all; a device (CON, NUL, a
    // pipe) is no data file either.
    if (handle == INVALID_HANDLE_VALUE) {
        NoteOpenFailure(HostCause{hostPath, "CreateFile", WindowsReason(::GetLastError())});
        return std::nullopt;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        NoteOpenFailure(HostCause{hostPath, "CreateFile", "not a file on a disk"});
        ::CloseHandle(handle);
        return std::nullopt;
    }
    return File(reinterpret_cast<std::intptr_t>(handle), hostPath);
}

std::optional<HostCause> WriteRefusal(File& file, const FileFacts& facts) {
    // The read-only attribute binds every user, administrators included.
    if ((facts.mode & FILE_ATTRIBUTE_READONLY) != 0) {
        return HostCause{file.Path(), "GetFileInformationByHandle", "the file has the read-only attribute"};
    }
    if (!RightsGrant(WidePath(file.Path()), FILE_GENERIC_WRITE)) {
        return HostCause{file.Path(), "AccessCheck", WindowsReason(ERROR_ACCESS_DENIED)};
    }
    return std::nullopt;
}

std::optional<std::string> FindExisting(const std::string& dir, std::string_view fileName) {
    const std::wstring name = Widen(fileName);
    if (name.empty() || name.find_first_of(L"*?") != std::wstring::npos) return std::nullopt;
    // Asked for the name itself, the file system answers with the spelling
    // on disk of the file it would open.
    std::optional<std::wstring> found;
    WIN32_FIND_DATAW entry{};
    const HANDLE lookup = ::FindFirstFileExW(WidePath(dir + std::string(fileName)).c_str(), ListingLevel, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (lookup != INVALID_HANDLE_VALUE) {
        ::FindClose(lookup);
        found = std::wstring(entry.cFileName);
        if (*found == name) return dir + std::string(fileName);
    }
    // A case-sensitive folder may hold other variants (or the only one).
    if (auto variant = FirstCaseVariant(dir, name)) found = std::move(variant);
    if (!found || !EqualIgnoringAsciiCase(*found, name)) return std::nullopt;
    return dir + Narrow(*found);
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
    if (final.starts_with(L"\\\\?\\UNC\\")) {
        final = L"\\\\" + final.substr(8);
    } else if (final.starts_with(L"\\\\?\\")) {
        final = final.substr(4);
    }
    const std::string leadsTo = Narrow(final);
    const DWORD fullLength = ::GetFullPathNameW(WidePath(target.namedPath).c_str(), 0, nullptr, nullptr);
    std::wstring full(fullLength, L'\0');
    full.resize(::GetFullPathNameW(WidePath(target.namedPath).c_str(), fullLength, full.data(), nullptr));
    if (!EqualIgnoringAsciiCase(Widen(leadsTo), full)) {
        target.path = leadsTo;
        target.throughLink = true;
    }
}

// A positioned ReadFile moves the file position; it is put back after.
std::size_t ReadOnce(File& file, std::span<Byte> buffer, const std::uint64_t* at) {
    OVERLAPPED where{};
    std::uint64_t position = 0;
    if (at != nullptr) {
        position = CurrentPosition(file);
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
    if (at != nullptr) MoveTo(file, position);
    return got;
}

std::size_t WriteOnce(File& file, std::span<const Byte> data) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(Win(file), data.data(), chunk, &put, nullptr)) ThrowLastError("WriteFile", file.Path());
    return put;
}

void Seek(File& file, std::uint64_t offset) { MoveTo(file, offset); }

std::uint64_t Size(File& file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Win(file), &size)) ThrowLastError("GetFileSizeEx", file.Path());
    return static_cast<std::uint64_t>(size.QuadPart);
}

void Truncate(File& file, std::uint64_t size) {
    // The end of the file is set at the file position; the position itself
    // stays where it was, as with ftruncate.
    const std::uint64_t position = CurrentPosition(file);
    MoveTo(file, size);
    if (!::SetEndOfFile(Win(file))) ThrowLastError("SetEndOfFile", file.Path());
    MoveTo(file, position);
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
    const HANDLE handle = ::CreateFileW(WidePath(hostPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        ThrowCreateError(error, hostPath);
    }
    return File(reinterpret_cast<std::intptr_t>(handle), hostPath);
}

std::optional<File> OpenPathForAppending(const std::string& hostPath) {
    // Appending only, without FILE_WRITE_DATA: every WriteFile lands at the
    // end of the file, as it is at that moment. Others may read, append and
    // rename it meanwhile (a batch file that moves the log aside).
    const HANDLE handle = ::CreateFileW(WidePath(hostPath).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        NoteOpenFailure(HostCause{hostPath, "CreateFile", WindowsReason(::GetLastError())});
        return std::nullopt;
    }
    return File(reinterpret_cast<std::intptr_t>(handle), hostPath);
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
    std::wstring root(MAX_PATH + 1, L'\0');
    if (::GetVolumePathNameW(WidePath(dir).c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longestName, &volumeFlags, nullptr, 0)) {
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

// Windows has no step that swaps two names: the file is checked and then
// renamed over (staged_file.hpp).
bool HasExchange() { return false; }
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

LinkOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    if (::CreateHardLinkW(WidePath(newHostPath).c_str(), WidePath(existingHostPath).c_str(), nullptr)) {
        return LinkOutcome::Linked;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return LinkOutcome::NameTaken;
    // FAT and exFAT have no links; none cross volumes.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_NOT_SAME_DEVICE ||
        error == ERROR_TOO_MANY_LINKS || error == ERROR_ACCESS_DENIED) {
        return LinkOutcome::NotPossible;
    }
    ThrowWindowsError(error, "CreateHardLink", newHostPath);
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk: there is no directory to sync.
int SyncDirectory(const std::string&) { return 0; }

std::vector<std::string> ListDirectory(const std::string& hostDirectory) {
    std::vector<std::string> names;
    const std::string dir = hostDirectory.empty() ? std::string(".\\") : hostDirectory;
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

std::string ProcessTag() { return std::to_string(static_cast<unsigned long>(::GetCurrentProcessId())); }

std::string HostName() {
    std::wstring name(256, L'\0');
    DWORD length = static_cast<DWORD>(name.size());
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length)) return {};
    name.resize(length);
    return Narrow(name);
}

bool ProcessRunning(std::uint64_t processId) {
    if (processId == 0 || processId > 0xFFFFFFFFu) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    // A process this one may not ask about is there all the same.
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

bool LocksSeenByEveryRun(const std::string& hostDirectory) {
    std::wstring root(MAX_PATH + 1, L'\0');
    const std::wstring dir = WidePath(hostDirectory.empty() ? std::string(".\\") : hostDirectory);
    if (!::GetVolumePathNameW(dir.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
    // A share (a mapped drive or a UNC path) is another machine's disk.
    return ::GetDriveTypeW(root.c_str()) != DRIVE_REMOTE;
}

// The byte locked: far past the end of any ProBoard file, where no program
// reads or writes (byte-range locks on Windows bind every other handle).
constexpr DWORD LockedByteHigh = 0x100;

namespace {

// An anchor file or directory that can't be opened for want of it: the steps
// that need them say so in their own words.
bool Unreachable(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

// A file system that has no byte-range locks.
bool NoLocks(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

LockOutcome LockFailed(DirectoryLock& lock, DWORD error, const char* operation, const std::string& path) {
    lock.failure = HostCause{path, operation, WindowsReason(error)};
    return LockOutcome::Failed;
}

}  // namespace

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock) {
    if (anchorFileName.empty()) return LockOutcome::Unsupported;
    const auto anchor = FindExisting(hostDirectory, anchorFileName);
    if (!anchor) return LockOutcome::Unsupported;
    const HANDLE handle = ::CreateFileW(WidePath(*anchor).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (Unreachable(error)) return LockOutcome::Unsupported;
        return LockFailed(lock, error, "CreateFile", *anchor);
    }
    File file(reinterpret_cast<std::intptr_t>(handle), *anchor);
    // The directory itself tells this lock from others, as on every host.
    const std::string directoryPath = hostDirectory.empty() ? std::string(".\\") : hostDirectory;
    const HANDLE directory = QueryHandle(directoryPath);
    if (directory == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (Unreachable(error)) return LockOutcome::Unsupported;
        return LockFailed(lock, error, "CreateFile", directoryPath);
    }
    try {
        lock.directory = FactsOf(directory, hostDirectory);
    } catch (const IoError& failure) {
        ::CloseHandle(directory);
        lock.failure = failure.cause;
        return LockOutcome::Failed;
    }
    ::CloseHandle(directory);
    if (const int simulated = SimulatedFileSystem().lockError; simulated != 0) {
        if (simulated == EWOULDBLOCK) return LockOutcome::Busy;
        if (MeansNoLocks(simulated)) return LockOutcome::Unsupported;
        lock.failure = HostCause{*anchor, "LockFileEx", HostReason(simulated)};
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
