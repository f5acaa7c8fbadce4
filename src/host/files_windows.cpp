// File operations on Windows hosts.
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
#include <climits>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

HANDLE Win(const File& file) { return reinterpret_cast<HANDLE>(file.Handle()); }

// Fails the operation when the fault seam says so (the seam speaks errno on
// every host).
void CheckInjectedFault(FileOperation operation, std::string_view path = {}) {
    if (const int injected = CountFileOperation(operation, path); injected != 0) ThrowHostError(injected);
}

[[noreturn]] void ThrowLastError() { ThrowWindowsError(::GetLastError()); }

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

bool EqualIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) { return host::EqualIgnoringAsciiCase<wchar_t>(a, b); }

std::string HostDirectory(std::string_view dosDirectory) {
    std::string dir(dosDirectory);
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir;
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

// Opens a path (no case matching): only a file on a disk is a data file.
std::optional<File> OpenPath(const std::string& path, DWORD access) {
    // Others may read and write the file meanwhile, as DOS's "deny none".
    const HANDLE handle = ::CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A directory can't be opened this way at all; a device (CON, NUL, a
    // pipe) is no data file either.
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return std::nullopt;
    }
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<File> OpenExisting(std::string_view dosDirectory, std::string_view fileName, DWORD access) {
    if (CountFileOperation(FileOperation::Open, fileName) != 0) return std::nullopt;
    const auto path = FindExisting(dosDirectory, fileName);
    if (!path) return std::nullopt;
    return OpenPath(*path, access);
}

// The facts of an open handle. A FILETIME counts 100-nanosecond steps.
FileFacts FactsOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) ThrowLastError();
    FileFacts facts;
    facts.volume = info.dwVolumeSerialNumber;
    facts.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    facts.modifiedSeconds = static_cast<std::int64_t>(ticks / 10'000'000);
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
    CheckInjectedFault(FileOperation::Status, path);
    const HANDLE handle = QueryHandle(path, flags);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowWindowsError(error);
    }
    try {
        const FileFacts facts = FactsOf(handle);
        ::CloseHandle(handle);
        return facts;
    } catch (...) {
        ::CloseHandle(handle);
        throw;
    }
}

// Errors of a change that the file system cannot hold (FAT keeps no links),
// as the fault seam and the simulated file systems name them.
constexpr std::array CannotHoldErrors{EPERM, ENOSYS, ENOTSUP, EOPNOTSUPP};
bool CannotHold(int error) { return std::ranges::find(CannotHoldErrors, error) != CannotHoldErrors.end(); }

LARGE_INTEGER Offset(std::uint64_t value) {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(value);
    return offset;
}

std::uint64_t CurrentPosition(HANDLE handle) {
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle, Offset(0), &position, FILE_CURRENT)) ThrowLastError();
    return static_cast<std::uint64_t>(position.QuadPart);
}

void MoveTo(HANDLE handle, std::uint64_t offset) {
    if (!::SetFilePointerEx(handle, Offset(offset), nullptr, FILE_BEGIN)) ThrowLastError();
}

// One ReadFile call of at most `size` bytes (at `at` when given); 0 at the end
// of the file.
std::size_t ReadOnce(HANDLE handle, Byte* into, std::size_t size, const std::uint64_t* at) {
    OVERLAPPED where{};
    if (at != nullptr) {
        where.Offset = static_cast<DWORD>(*at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(*at >> 32);
    }
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle, into, chunk, &got, at != nullptr ? &where : nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
        ThrowWindowsError(error);
    }
    return got;
}

// Whether the access rights of `dir` let this process add a file to it. When
// the rights can't be asked (a file system without them), creating is left
// to find out.
bool MayAddFileTo(const std::wstring& dir) {
    const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    ::GetFileSecurityW(dir.c_str(), asked, nullptr, 0, &needed);
    if (needed == 0) return true;
    std::vector<unsigned char> descriptor(needed);
    if (!::GetFileSecurityW(dir.c_str(), asked, descriptor.data(), needed, &needed)) return true;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return true;
    HANDLE impersonation = nullptr;
    const BOOL duplicated = ::DuplicateToken(token, SecurityImpersonation, &impersonation);
    ::CloseHandle(token);
    if (!duplicated) return true;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD wanted = FILE_ADD_FILE;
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

}  // namespace

File::~File() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void File::Close() {
    if (handle_ == -1) return;
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    const int injected = CountFileOperation(FileOperation::Close);
    if (!::CloseHandle(handle)) ThrowLastError();
    if (injected != 0) ThrowHostError(injected);
}

std::string HostPath(std::string_view dosDirectory, std::string_view fileName) {
    std::string path = HostDirectory(dosDirectory);
    path.append(fileName);
    return path;
}

std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName) {
    const std::string dir = HostDirectory(dosDirectory);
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

PathKind KindOfPath(std::string_view dosPath) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(HostDirectory(dosPath)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
}

std::optional<File> OpenBinary(std::string_view dosDirectory, std::string_view fileName) {
    return OpenExisting(dosDirectory, fileName, GENERIC_READ | GENERIC_WRITE);
}

std::optional<File> OpenForReading(std::string_view dosDirectory, std::string_view fileName) {
    return OpenExisting(dosDirectory, fileName, GENERIC_READ);
}

std::optional<File> OpenPathForUpdate(const std::string& hostPath) {
    if (CountFileOperation(FileOperation::Open, hostPath) != 0) return std::nullopt;
    return OpenPath(hostPath, GENERIC_READ | GENERIC_WRITE);
}

std::optional<File> OpenPathForReading(const std::string& hostPath) {
    if (CountFileOperation(FileOperation::Open, hostPath) != 0) return std::nullopt;
    return OpenPath(hostPath, GENERIC_READ);
}

FileFacts Inspect(File& file) {
    CheckInjectedFault(FileOperation::Status);
    return FactsOf(Win(file));
}

std::optional<FileFacts> InspectPath(const std::string& hostPath) { return QueryFacts(hostPath, 0); }

std::optional<FileFacts> InspectPathItself(const std::string& hostPath) {
    return QueryFacts(hostPath, FILE_FLAG_OPEN_REPARSE_POINT);
}

void FollowLinks(ReplaceTarget& target) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(target.namedPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
    // A symbolic link: the file it finally leads to is the one replaced.
    // (One that leads nowhere is replaced as a file of its own.)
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
    return;
}

std::size_t ReadUpTo(File& file, std::span<Byte> buffer) {
    CheckInjectedFault(FileOperation::Read);
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t got = ReadOnce(Win(file), buffer.data() + done, buffer.size() - done, nullptr);
        if (got == 0) break;
        done += got;
    }
    return done;
}

void ReadExact(File& file, std::span<Byte> buffer) {
    if (ReadUpTo(file, buffer) != buffer.size()) throw IoError{DiskReadError};
}

std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer) {
    return ReadAt(file, offset, buffer, FileOperation::Read);
}

std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer, FileOperation kind) {
    CheckInjectedFault(kind);
    // A positioned ReadFile moves the file position; it is put back after.
    const std::uint64_t position = CurrentPosition(Win(file));
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        const std::size_t got = ReadOnce(Win(file), buffer.data() + done, buffer.size() - done, &at);
        if (got == 0) break;
        done += got;
    }
    MoveTo(Win(file), position);
    return done;
}

void WriteAll(File& file, std::span<const Byte> data) {
    CheckInjectedFault(FileOperation::Write);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (!::WriteFile(Win(file), data.data() + done, chunk, &put, nullptr)) ThrowLastError();
        if (put == 0) throw IoError{DiskWriteError};
        done += put;
    }
}

void Seek(File& file, std::uint64_t offset) {
    CheckInjectedFault(FileOperation::Seek);
    MoveTo(Win(file), offset);
}

std::uint64_t FileSize(File& file) {
    CheckInjectedFault(FileOperation::Size);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Win(file), &size)) ThrowLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void Truncate(File& file, std::uint64_t size) {
    CheckInjectedFault(FileOperation::Truncate);
    // The end of the file is set at the file position; the position itself
    // stays where it was, as with ftruncate.
    const std::uint64_t position = CurrentPosition(Win(file));
    MoveTo(Win(file), size);
    if (!::SetEndOfFile(Win(file))) ThrowLastError();
    MoveTo(Win(file), position);
}

void Flush(File& file) {
    CheckInjectedFault(FileOperation::Flush);
    if (!::FlushFileBuffers(Win(file))) ThrowLastError();
}

// Creating a file, only a directory of its path can be missing: path not
// found, as DOS reports it.
[[noreturn]] void ThrowCreateError(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND) throw IoError{PathNotFound};
    ThrowWindowsError(error);
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    const HANDLE handle = ::CreateFileW(WidePath(hostPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        ThrowCreateError(error);
    }
    return File(reinterpret_cast<std::intptr_t>(handle));
}

void CheckCreatable(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    const std::size_t cut = hostPath.find_last_of("\\/:");
    const std::string dir = cut == std::string::npos ? "." : hostPath.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? hostPath : hostPath.substr(cut + 1);
    // The directory must exist and be one.
    const DWORD attributes = ::GetFileAttributesW(WidePath(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowCreateError(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ThrowWindowsError(ERROR_PATH_NOT_FOUND);
    // The name must fit the volume, and the volume must take writing.
    DWORD longestName = 255;
    DWORD volumeFlags = 0;
    std::wstring root(MAX_PATH + 1, L'\0');
    if (::GetVolumePathNameW(WidePath(dir).c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longestName, &volumeFlags, nullptr, 0)) {
        if ((volumeFlags & FILE_READ_ONLY_VOLUME) != 0) ThrowWindowsError(ERROR_WRITE_PROTECT);
    }
    if (Widen(name).size() > longestName) ThrowWindowsError(ERROR_FILENAME_EXCED_RANGE);
    // The directory's access rights must let this process add a file.
    if (!MayAddFileTo(WidePath(dir))) ThrowWindowsError(ERROR_ACCESS_DENIED);
}

void CopyOwnerAndMode(File& file, const FileFacts& model) {
    const int injected = CountFileOperation(FileOperation::Permissions);
    // What Windows keeps in a file's attributes: hidden, system and "not
    // indexed" carry over. Read-only can't be set on the old file (it was
    // opened for writing), and the archive bit is set because the new file
    // has not been backed up. The access rights are those the folder gives
    // every new file; owners are the folder's affair too.
    const int error = injected != 0 ? injected : SimulatedFileSystem().modeChangeError;
    if (error != 0) {
        if (CannotHold(error)) return;
        ThrowHostError(error);
    }
    FILE_BASIC_INFO info{};  // zero times: left as they are
    info.FileAttributes = (model.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
                          FILE_ATTRIBUTE_ARCHIVE;
    if (!::SetFileInformationByHandle(Win(file), FileBasicInfo, &info, sizeof info)) ThrowLastError();
}

void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath) {
    CheckInjectedFault(FileOperation::Rename, toHostPath);
    const std::wstring from = WidePath(fromHostPath);
    const std::wstring to = WidePath(toHostPath);
    for (int attempt = 1;; ++attempt) {
        // One rename in the file system: the target is the old file or the
        // new one, never a half-written one.
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
        const DWORD error = ::GetLastError();
        if (!Transient(error) || attempt == 5) ThrowWindowsError(error);
        ::Sleep(static_cast<DWORD>(20 * attempt));
    }
}

void RemoveFile(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Remove, hostPath);
    if (!::DeleteFileW(WidePath(hostPath).c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ThrowWindowsError(error);
    }
}

void RemoveQuietly(const std::string& hostPath) noexcept { ::DeleteFileW(WidePath(hostPath).c_str()); }

LinkOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    int error = CountFileOperation(FileOperation::Link, newHostPath);
    if (error == 0) error = SimulatedFileSystem().linkError;
    if (error == 0) {
        if (::CreateHardLinkW(WidePath(newHostPath).c_str(), WidePath(existingHostPath).c_str(), nullptr)) {
            return LinkOutcome::Linked;
        }
        const DWORD system = ::GetLastError();
        if (system == ERROR_ALREADY_EXISTS || system == ERROR_FILE_EXISTS) return LinkOutcome::NameTaken;
        // FAT and exFAT have no links; none cross volumes.
        if (system == ERROR_INVALID_FUNCTION || system == ERROR_NOT_SUPPORTED || system == ERROR_NOT_SAME_DEVICE ||
            system == ERROR_TOO_MANY_LINKS || system == ERROR_ACCESS_DENIED) {
            return LinkOutcome::NotPossible;
        }
        ThrowWindowsError(system);
    }
    if (error == EEXIST) return LinkOutcome::NameTaken;
    if (CannotHold(error) || error == EXDEV || error == EMLINK) return LinkOutcome::NotPossible;
    ThrowHostError(error);
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk: there is no directory to sync.
void SyncDirectory(const std::string&) {}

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

// The byte locked: far past the end of any ProBoard file, where no program
// reads or writes (byte-range locks on Windows bind every other handle).
constexpr DWORD LockedByteHigh = 0x100;

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock) {
    if (anchorFileName.empty()) return LockOutcome::Unsupported;
    const auto anchor = FindExisting(hostDirectory, anchorFileName);
    if (!anchor) return LockOutcome::Unsupported;
    const HANDLE handle = ::CreateFileW(WidePath(*anchor).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LockOutcome::Unsupported;
    File file(reinterpret_cast<std::intptr_t>(handle));
    try {
        lock.directory = FactsOf(handle);
    } catch (const IoError&) {
        return LockOutcome::Unsupported;
    }
    if (const int simulated = SimulatedFileSystem().lockError; simulated != 0) {
        return simulated == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Unsupported;
    }
    OVERLAPPED where{};
    where.OffsetHigh = LockedByteHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::Busy : LockOutcome::Unsupported;
    }
    lock.handle = std::move(file);
    return LockOutcome::Held;
}

}  // namespace tarno::host
