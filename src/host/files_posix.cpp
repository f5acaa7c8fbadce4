// File operations on POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "host/files.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

int Fd(const File& file) { return static_cast<int>(file.Handle()); }

// Fails the operation when the fault seam says so.
void CheckInjectedFault(FileOperation operation, std::string_view path = {}) {
    if (const int injected = CountFileOperation(operation, path); injected != 0) ThrowHostError(injected);
}

std::string HostDirectory(std::string_view dosDirectory) {
    std::string dir(dosDirectory);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    return dir;
}

const char* DirectoryArgument(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// Opens a path (no case matching): a directory is no data file.
std::optional<File> OpenPath(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return File(fd);
}

std::optional<File> OpenExisting(std::string_view dosDirectory, std::string_view fileName, int flags) {
    if (CountFileOperation(FileOperation::Open, fileName) != 0) return std::nullopt;
    const auto path = FindExisting(dosDirectory, fileName);
    if (!path) return std::nullopt;
    return OpenPath(*path, flags);
}

FileFacts FactsFrom(const struct stat& info) {
    FileFacts facts;
    facts.volume = static_cast<std::uint64_t>(info.st_dev);
    facts.fileId = static_cast<std::uint64_t>(info.st_ino);
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    facts.modifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    facts.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    facts.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    facts.owner = static_cast<std::uint32_t>(info.st_uid);
    facts.group = static_cast<std::uint32_t>(info.st_gid);
    return facts;
}

// Errors of a change that the file system cannot hold or this process may
// not make: FAT has no owners and no modes (EPERM from vfat and exfat, ENOSYS
// or ENOTSUP through FUSE), and an ordinary user may not give a file away.
// (ENOTSUP and EOPNOTSUPP are one number on some hosts, two on others.)
constexpr std::array CannotHoldErrors{EPERM, ENOSYS, ENOTSUP, EOPNOTSUPP};
bool CannotHold(int error) { return std::ranges::find(CannotHoldErrors, error) != CannotHoldErrors.end(); }

// Errors of syncing a directory on a file system that can't (some FUSE and
// network ones).
constexpr std::array CannotSyncErrors{EINVAL, EROFS, ENOTSUP, EOPNOTSUPP, ENOSYS};

// The facts of a path's file (stat), or of what the path itself names
// (lstat); empty when there is nothing by that name.
std::optional<FileFacts> FactsAtPath(const std::string& hostPath, bool followLinks) {
    CheckInjectedFault(FileOperation::Status, hostPath);
    struct stat info {};
    const int failed = followLinks ? ::stat(hostPath.c_str(), &info) : ::lstat(hostPath.c_str(), &info);
    if (failed != 0) {
        if (errno == ENOENT) return std::nullopt;
        ThrowHostError(errno);
    }
    return FactsFrom(info);
}

// A symbolic link's text.
std::string ReadLink(const std::string& path) {
    std::vector<char> text(256);
    for (;;) {
        const ssize_t got = ::readlink(path.c_str(), text.data(), text.size());
        if (got < 0) ThrowHostError(errno);
        if (static_cast<std::size_t>(got) < text.size()) return std::string(text.data(), static_cast<std::size_t>(got));
        text.resize(text.size() * 2);
    }
}

// As many links as the kernel follows in one path.
constexpr int MaxLinkHops = 40;

// The error of a call as the simulated file system has it: its own, when one
// is set, else the real call's (0 for success).
template <typename Call>
int ErrorOf(int simulatedError, Call call) {
    if (simulatedError != 0) return simulatedError;
    return call() == 0 ? 0 : errno;
}

// Whether the asked spelling itself names a file (on a file system that
// ignores letter case, any spelling of it does).
bool ProbeExactName(const std::string& dir, std::string_view fileName) {
    struct stat info {};
    if (::lstat((dir + std::string(fileName)).c_str(), &info) == 0) return true;
    if (!SimulatedFileSystem().ignoresCase) return false;
    DIR* listing = ::opendir(DirectoryArgument(dir));
    if (listing == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) found = found || EqualIgnoringAsciiCase(entry->d_name, fileName);
    ::closedir(listing);
    return found;
}

}  // namespace

File::~File() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

void File::Close() {
    if (handle_ == -1) return;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    const int injected = CountFileOperation(FileOperation::Close);
    if (::close(fd) != 0 && errno != EINTR) ThrowHostError(errno);
    if (injected != 0) ThrowHostError(injected);
}

std::string HostPath(std::string_view dosDirectory, std::string_view fileName) {
    std::string path = HostDirectory(dosDirectory);
    path.append(fileName);
    return path;
}

std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName) {
    // The name as the directory spells it, not as a probe by the asked
    // spelling would find it: a file system that ignores letter case
    // answers to any spelling, and replacing the file must keep its own.
    const std::string dir = HostDirectory(dosDirectory);
    DIR* listing = ::opendir(DirectoryArgument(dir));
    if (listing == nullptr) {
        // A directory that may be searched but not read: only the asked
        // spelling can be found.
        if (ProbeExactName(dir, fileName)) return dir + std::string(fileName);
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!EqualIgnoringAsciiCase(name, fileName)) continue;
        if (name == fileName) {
            best = std::string(name);
            break;
        }
        if (!best || name < *best) best = std::string(name);
    }
    ::closedir(listing);
    if (!best) return std::nullopt;
    return dir + *best;
}

PathKind KindOfPath(std::string_view dosPath) {
    struct stat info {};
    if (::stat(HostDirectory(dosPath).c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
}

void FollowLinks(ReplaceTarget& target) {
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(target.path.c_str(), &info) != 0) {
            // A link that leads nowhere names the file it would create; any
            // other failure is met by the open that follows.
            if (errno == ENOENT && target.throughLink) target.exists = false;
            return;
        }
        if (!S_ISLNK(info.st_mode)) return;
        target.throughLink = true;
        const std::string leadsTo = ReadLink(target.path);
        target.path = leadsTo.starts_with('/') ? leadsTo : DirectoryOf(target.path) + leadsTo;
    }
    throw IoError{DosErrorFromHost(ELOOP), true};
}

std::optional<File> OpenPathForUpdate(const std::string& hostPath) {
    if (CountFileOperation(FileOperation::Open, hostPath) != 0) return std::nullopt;
    return OpenPath(hostPath, O_RDWR);
}

std::optional<File> OpenPathForReading(const std::string& hostPath) {
    if (CountFileOperation(FileOperation::Open, hostPath) != 0) return std::nullopt;
    return OpenPath(hostPath, O_RDONLY);
}

FileFacts Inspect(File& file) {
    CheckInjectedFault(FileOperation::Status);
    struct stat info {};
    if (::fstat(Fd(file), &info) != 0) ThrowHostError(errno);
    return FactsFrom(info);
}

std::optional<FileFacts> InspectPath(const std::string& hostPath) { return FactsAtPath(hostPath, true); }

std::optional<FileFacts> InspectPathItself(const std::string& hostPath) { return FactsAtPath(hostPath, false); }

std::optional<File> OpenBinary(std::string_view dosDirectory, std::string_view fileName) {
    return OpenExisting(dosDirectory, fileName, O_RDWR);
}

std::optional<File> OpenForReading(std::string_view dosDirectory, std::string_view fileName) {
    return OpenExisting(dosDirectory, fileName, O_RDONLY);
}

std::size_t ReadUpTo(File& file, std::span<Byte> buffer) {
    CheckInjectedFault(FileOperation::Read);
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(Fd(file), buffer.data() + done, buffer.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowHostError(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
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
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(Fd(file), buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowHostError(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void WriteAll(File& file, std::span<const Byte> data) {
    CheckInjectedFault(FileOperation::Write);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(Fd(file), data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowHostError(errno);
        }
        if (put == 0) throw IoError{DiskWriteError};
        done += static_cast<std::size_t>(put);
    }
}

void Seek(File& file, std::uint64_t offset) {
    CheckInjectedFault(FileOperation::Seek);
    if (::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) ThrowHostError(errno);
}

std::uint64_t FileSize(File& file) {
    CheckInjectedFault(FileOperation::Size);
    struct stat info {};
    if (::fstat(Fd(file), &info) != 0) ThrowHostError(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

void Truncate(File& file, std::uint64_t size) {
    CheckInjectedFault(FileOperation::Truncate);
    if (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0) ThrowHostError(errno);
}

void Flush(File& file) {
    CheckInjectedFault(FileOperation::Flush);
    if (::fsync(Fd(file)) != 0 && errno != EINVAL && errno != EROFS) ThrowHostError(errno);
}

// Creating a file, only a directory of its path can be missing: path not
// found, as DOS reports it.
[[noreturn]] void ThrowCreateError(int error) {
    if (error == ENOENT) throw IoError{PathNotFound};
    ThrowHostError(error);
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    const int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        ThrowCreateError(errno);
    }
    return File(fd);
}

void CheckCreatable(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    const std::size_t slash = hostPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    // open() reports a missing, unsearchable or non-directory part of the
    // path the same way stat() does.
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) ThrowCreateError(errno);
    if (!S_ISDIR(info.st_mode)) ThrowHostError(ENOTDIR);
    errno = 0;
    const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if ((nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax)) || hostPath.size() >= PATH_MAX) {
        ThrowHostError(ENAMETOOLONG);
    }
    // Creating a file needs write and search permission on the directory, for
    // the effective user as open() checks it (a read-only file system fails
    // here as EROFS, as it would there).
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) ThrowCreateError(errno);
}

void CopyOwnerAndMode(File& file, const FileFacts& model) {
    const int injected = CountFileOperation(FileOperation::Permissions);
    struct stat own {};
    if (::fstat(Fd(file), &own) != 0) ThrowHostError(errno);
    // Owner and group first: changing them may clear the set-user and
    // set-group bits, which the mode then puts back.
    const FileSystemTraits& traits = SimulatedFileSystem();
    if (own.st_uid != model.owner || own.st_gid != model.group) {
        const int both = ErrorOf(traits.ownerChangeError, [&] { return ::fchown(Fd(file), model.owner, model.group); });
        if (both != 0) {
            if (!CannotHold(both)) ThrowHostError(both);
            // An ordinary user may still give it the group, where they belong to it.
            if (own.st_gid != model.group) {
                const int group =
                    ErrorOf(traits.ownerChangeError, [&] { return ::fchown(Fd(file), static_cast<uid_t>(-1), model.group); });
                if (group != 0 && !CannotHold(group)) ThrowHostError(group);
            }
        }
    }
    const int error = injected != 0 ? injected : ErrorOf(traits.modeChangeError, [&] {
        return ::fchmod(Fd(file), static_cast<mode_t>(model.mode & 07777));
    });
    if (error != 0 && !CannotHold(error)) ThrowHostError(error);
}

void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath) {
    CheckInjectedFault(FileOperation::Rename, toHostPath);
    if (::rename(fromHostPath.c_str(), toHostPath.c_str()) != 0) ThrowHostError(errno);
}

void RemoveFile(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Remove, hostPath);
    if (::unlink(hostPath.c_str()) != 0 && errno != ENOENT) ThrowHostError(errno);
}

void RemoveQuietly(const std::string& hostPath) noexcept { ::unlink(hostPath.c_str()); }

LinkOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    const int injected = CountFileOperation(FileOperation::Link, newHostPath);
    const int error = injected != 0 ? injected : ErrorOf(SimulatedFileSystem().linkError, [&] {
        return ::link(existingHostPath.c_str(), newHostPath.c_str());
    });
    if (error == 0) return LinkOutcome::Linked;
    if (error == EEXIST) return LinkOutcome::NameTaken;
    // No links on this file system (FAT), none between these two, none
    // allowed to this user, or no more room for links: a copy will do.
    if (CannotHold(error) || error == EXDEV || error == EMLINK) return LinkOutcome::NotPossible;
    ThrowHostError(error);
}

void SyncDirectory(const std::string& hostDirectory) {
    int error = CountFileOperation(FileOperation::DirectorySync, hostDirectory);
    if (error == 0) {
        const int fd = ::open(DirectoryArgument(hostDirectory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A directory this user may change but not read can't be opened to
        // sync it; that is no fault of the disk.
        if (fd < 0) {
            if (errno == EACCES) return;
            ThrowHostError(errno);
        }
        do {
            error = ErrorOf(SimulatedFileSystem().directorySyncError, [&] { return ::fsync(fd); });
        } while (error == EINTR);
        ::close(fd);
    }
    if (error == 0 || std::ranges::find(CannotSyncErrors, error) != CannotSyncErrors.end()) return;
    ThrowHostError(error);
}

std::vector<std::string> ListDirectory(const std::string& hostDirectory) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(DirectoryArgument(hostDirectory));
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

std::string ProcessTag() { return std::to_string(static_cast<long>(::getpid())); }

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view, DirectoryLock& lock) {
    const int fd = ::open(DirectoryArgument(hostDirectory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LockOutcome::Unsupported;
    File handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return LockOutcome::Unsupported;
    lock.directory = FactsFrom(info);
    int error;
    do {
        error = ErrorOf(SimulatedFileSystem().lockError, [&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    } while (error == EINTR);
    if (error != 0) {
        // Only another holder is a refusal; a file system without locks
        // (ENOLCK, ENOSYS, EOPNOTSUPP; EBADF where locks need a file open for
        // writing) lets the run go on without one.
        return error == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Unsupported;
    }
    lock.handle = std::move(handle);
    return LockOutcome::Held;
}

}  // namespace tarno::host
