// The file layer's system calls on POSIX hosts (see files_backend.hpp).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "host/files_backend.hpp"

namespace tarno::host::os {

namespace {

int Fd(const File& file) { return static_cast<int>(file.Handle()); }

const char* DirectoryArgument(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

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

// The error of a call as the simulated file system has it: its own, when one
// is set, else the real call's (0 for success).
template <typename Call>
int ErrorOf(int simulatedError, Call call) {
    if (simulatedError != 0) return simulatedError;
    return call() == 0 ? 0 : errno;
}

// A call tried again for as long as a signal interrupts it.
template <typename Call>
auto Retrying(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

struct stat StatOf(File& file) {
    struct stat info {};
    if (::fstat(Fd(file), &info) != 0) ThrowHostError(errno, "fstat", file.Path());
    return info;
}

// A symbolic link's text, however long.
std::string ReadLink(const std::string& path) {
    std::vector<char> text(256);
    for (;;) {
        const ssize_t got = ::readlink(path.c_str(), text.data(), text.size());
        if (got < 0) ThrowHostError(errno, "readlink", path);
        if (static_cast<std::size_t>(got) < text.size()) return std::string(text.data(), static_cast<std::size_t>(got));
        text.resize(text.size() * 2);
    }
}

#ifdef __linux__
// ntfs-3g shows a file's DOS attributes as this extended attribute: four
// bytes, most significant first (network order).
constexpr const char* DosAttributesName = "system.ntfs_attrib_be";

std::optional<std::uint32_t> DosAttributesOf(int fd) {
    std::uint32_t value = 0;
    const ssize_t got = ::fgetxattr(fd, DosAttributesName, &value, sizeof value);
    if (got != static_cast<ssize_t>(sizeof value)) return std::nullopt;
    return ntohl(value);
}

// Best effort: a file system that keeps no such attributes, or refuses
// them, leaves the file as it is.
void SetDosAttributes(int fd, std::uint32_t attributes) {
    const std::uint32_t value = htonl(attributes);
    static_cast<void>(::fsetxattr(fd, DosAttributesName, &value, sizeof value, 0));
}

std::optional<long> FileSystemType(const std::string& hostDirectory) {
    struct statfs info {};
    if (::statfs(DirectoryArgument(hostDirectory), &info) != 0) return std::nullopt;
    return static_cast<long>(info.f_type);
}
#else
std::optional<std::uint32_t> DosAttributesOf(int) { return std::nullopt; }
void SetDosAttributes(int, std::uint32_t) {}
// Without a way to tell the file system, any of them may be a network one.
std::optional<long> FileSystemType(const std::string&) { return std::nullopt; }
#endif

// The file systems (statfs's f_type, as linux/magic.h names them) of this
// machine alone: each run reaching one is a process here and sees its locks.
constexpr std::array<long, 19> LocalFileSystems{
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x3153464A,  // JFS
    0x52654973,  // ReiserFS
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // ZFS
    0x4D44,      // FAT (vfat, msdos)
    0x2011BAB0,  // exFAT
    0x7366746E,  // NTFS (ntfs3)
    0x5346544E,  // NTFS (the old ntfs driver)
    0x482B,      // HFS+
    0x794C7630,  // overlay
    0x15013346,  // UDF
    0x9660,      // ISO 9660
    0x73717368,  // SquashFS
};

// Of those, the ones that number their files as they meet them: FAT, exFAT.
constexpr std::array<long, 2> FilesNumberedPerMount{0x4D44, 0x2011BAB0};

// The DOS attributes, as DOS and Windows number them.
constexpr std::uint32_t ReadOnlyAttribute = 0x01;
constexpr std::uint32_t HiddenAttribute = 0x02;
constexpr std::uint32_t SystemAttribute = 0x04;
constexpr std::uint32_t ArchiveAttribute = 0x20;
constexpr std::uint32_t NotIndexedAttribute = 0x2000;

// As many links as the kernel follows in one path.
constexpr int MaxLinkHops = 40;

// renameat2's flags, as the kernel numbers them (linux/fs.h).
constexpr unsigned RenameNoReplaceFlag = 1;
constexpr unsigned RenameExchangeFlag = 2;

// A directory not there to be opened (missing, no directory, unreadable for
// this user): the steps that need its files say so in their own words.
bool Unreachable(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ELOOP ||
           error == ENAMETOOLONG;
}

}  // namespace

std::string_view PathSeparators() { return "/"; }

std::string AbsolutePath(const std::string& hostPath) {
    if (hostPath.starts_with('/')) return hostPath;
    std::array<char, PATH_MAX> here{};
    if (::getcwd(here.data(), here.size()) == nullptr) return hostPath;
    return std::string(here.data()) + "/" + hostPath;
}

// The name of each operation, in FileOperation's order.
constexpr std::array<std::string_view, FileOperationKinds> OperationWords{
    "open",   "create", "read", "write", "stat", "fsync", "fchmod", "rename",
    "unlink", "close",  "stat", "link",  "read", "fsync", "fcntl",  ""};

std::string_view OperationWord(FileOperation operation) { return OperationWords[static_cast<std::size_t>(operation)]; }

void Close(std::intptr_t handle, const std::string& path) {
    if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) ThrowHostError(errno, "close", path);
}

void CloseQuietly(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

Opened OpenPath(const std::string& hostPath, bool) {
    const int fd = Retrying([&] { return ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return Opened{std::nullopt, HostCause{hostPath, "open", HostReason(errno)}, DosErrorFromHost(errno)};
    File file(fd, hostPath);
    // A directory is no data file.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        return Opened{std::nullopt, HostCause{hostPath, "open", HostReason(error)}, DosErrorFromHost(error)};
    }
    return Opened{std::move(file), {}};
}

std::optional<HostCause> WriteRefusal(File& file, const FileFacts& facts) {
    if ((facts.mode & 0222) == 0) {
        return HostCause{file.Path(), "stat", "the file is read-only (it has no write permission bit)"};
    }
    // NTFS's read-only attribute, which ntfs-3g keeps out of the mode.
    if (facts.dosAttributes && (*facts.dosAttributes & ReadOnlyAttribute) != 0) {
        return HostCause{file.Path(), "getxattr", "the file is read-only (it has the DOS read-only attribute)"};
    }
    // The access check for the effective user, which knows a read-only mount.
    if (::faccessat(AT_FDCWD, file.Path().c_str(), W_OK, AT_EACCESS) != 0) {
        return HostCause{file.Path(), "access", HostReason(errno)};
    }
    return std::nullopt;
}

// A directory that may be searched but not read: only the asked spelling
// can be found (any spelling, where letter case is ignored).
std::optional<std::string> FindUnlisted(const std::string& dir, std::string_view fileName) {
    struct stat info {};
    if (::lstat((dir + std::string(fileName)).c_str(), &info) != 0) return std::nullopt;
    return dir + std::string(fileName);
}

PathKind KindOfPath(const std::string& hostPath) {
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0) return PathKind::Missing;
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
    throw IoError{DosErrorFromHost(ELOOP), true, HostCause{target.namedPath, "open", HostReason(ELOOP)}};
}

std::size_t ReadOnce(File& file, std::span<Byte> buffer, std::optional<std::uint64_t> at) {
    const ssize_t got = Retrying([&] {
        return at ? ::pread(Fd(file), buffer.data(), buffer.size(), static_cast<off_t>(*at))
                  : ::read(Fd(file), buffer.data(), buffer.size());
    });
    if (got < 0) ThrowHostError(errno, "read", file.Path());
    return static_cast<std::size_t>(got);
}

std::size_t WriteOnce(File& file, std::span<const Byte> data) {
    const ssize_t put = Retrying([&] { return ::write(Fd(file), data.data(), data.size()); });
    if (put < 0) ThrowHostError(errno, "write", file.Path());
    return static_cast<std::size_t>(put);
}

void Flush(File& file) {
    if (::fsync(Fd(file)) != 0 && errno != EINVAL && errno != EROFS) ThrowHostError(errno, "fsync", file.Path());
}

FileFacts Inspect(File& file) {
    FileFacts facts = FactsFrom(StatOf(file));
    facts.dosAttributes = DosAttributesOf(Fd(file));
    return facts;
}

std::optional<FileFacts> InspectPath(const std::string& hostPath, bool followLinks) {
    struct stat info {};
    const int failed = followLinks ? ::stat(hostPath.c_str(), &info) : ::lstat(hostPath.c_str(), &info);
    if (failed == 0) return FactsFrom(info);
    if (errno == ENOENT) return std::nullopt;
    ThrowHostError(errno, followLinks ? "stat" : "lstat", hostPath);
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    const int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return File(fd, hostPath);
    if (errno == EEXIST) return std::nullopt;
    ThrowHostError(errno, "create", hostPath);
}

Opened OpenPathForAppending(const std::string& hostPath) {
    // Opened for reading too: smbnetfs fails O_WRONLY with O_APPEND (EIO,
    // and its mount fails every call for seconds after); only a file this
    // user may not read is opened for writing alone.
    int fd = -1;
    for (const int access : {O_RDWR, O_WRONLY}) {
        fd = Retrying(
            [&] { return ::open(hostPath.c_str(), access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666); });
        if (fd >= 0 || errno != EACCES) break;
    }
    if (fd < 0) return Opened{std::nullopt, HostCause{hostPath, "open", HostReason(errno)}, DosErrorFromHost(errno)};
    return Opened{File(fd, hostPath), {}};
}

std::string_view TextLineEnd() { return "\n"; }

void CheckCreatable(const std::string& hostPath) {
    const std::string dirPath = DirectoryOf(hostPath);
    const char* dir = DirectoryArgument(dirPath);
    // open() reports a missing, unsearchable or non-directory part of the
    // path the same way stat() does.
    struct stat info {};
    if (::stat(dir, &info) != 0) ThrowHostError(errno, "create", hostPath);
    if (!S_ISDIR(info.st_mode)) ThrowHostError(ENOTDIR, "create", hostPath);
    const long nameMax = ::pathconf(dir, _PC_NAME_MAX);
    if ((nameMax > 0 && NameOf(hostPath).size() > static_cast<std::size_t>(nameMax)) || hostPath.size() >= PATH_MAX) {
        ThrowHostError(ENAMETOOLONG, "create", hostPath);
    }
    // open() needs write and search permission on the directory for the
    // effective user (a read-only file system fails here as EROFS, as there).
    if (::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) ThrowHostError(errno, "create", hostPath);
}

void CopyOwnerAndMode(File& file, const FileFacts& model, int ownerError, int modeError) {
    const struct stat own = StatOf(file);
    // Owner and group first: changing them may clear the set-user and
    // set-group bits, which the mode then puts back.
    const bool sameOwners = own.st_uid == model.owner && own.st_gid == model.group;
    const int both = sameOwners ? 0 : ErrorOf(ownerError, [&] { return ::fchown(Fd(file), model.owner, model.group); });
    if (both != 0 && !CannotHold(both)) ThrowHostError(both, "fchown", file.Path());
    // An ordinary user may still give it the group, where they belong to it.
    if (both != 0 && own.st_gid != model.group) {
        const int group = ErrorOf(ownerError, [&] { return ::fchown(Fd(file), static_cast<uid_t>(-1), model.group); });
        if (group != 0 && !CannotHold(group)) ThrowHostError(group, "fchown", file.Path());
    }
    const int error = ErrorOf(modeError, [&] { return ::fchmod(Fd(file), static_cast<mode_t>(model.mode & 07777)); });
    if (error != 0 && !CannotHold(error)) ThrowHostError(error, "fchmod", file.Path());
    // Hidden, system and "not indexed" carry over, and the archive bit is set
    // for a file not yet backed up, as on Windows.
    const std::uint32_t carried = HiddenAttribute | SystemAttribute | NotIndexedAttribute;
    if (model.dosAttributes) SetDosAttributes(Fd(file), (*model.dosAttributes & carried) | ArchiveAttribute);
}

void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath) {
    if (::rename(fromHostPath.c_str(), toHostPath.c_str()) != 0) throw RenameFailure(errno, fromHostPath, toHostPath);
}

// renameat2 through the C library (glibc 2.28 and later) or else the system
// call itself; ENOSYS where the host has neither.
int RenameNotReplacing([[maybe_unused]] const std::string& from, [[maybe_unused]] const std::string& to,
                       bool exchange) {
    [[maybe_unused]] const unsigned flags = exchange ? RenameExchangeFlag : RenameNoReplaceFlag;
#if defined(RENAME_EXCHANGE)
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
#elif defined(__linux__) && defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
#else
    return ENOSYS;
#endif
}

int Remove(const std::string& hostPath) { return ::unlink(hostPath.c_str()) == 0 ? 0 : errno; }

void RemoveQuietly(const std::string& hostPath) noexcept { ::unlink(hostPath.c_str()); }

int MakeDirectory(const std::string& hostPath) { return ::mkdir(hostPath.c_str(), 0777) == 0 ? 0 : errno; }

void RemoveDirectoryQuietly(const std::string& hostPath) noexcept { ::rmdir(hostPath.c_str()); }

int HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    return ::link(existingHostPath.c_str(), newHostPath.c_str()) == 0 ? 0 : errno;
}

int SyncDirectory(const std::string& hostDirectory) {
    const int fd = ::open(DirectoryArgument(hostDirectory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) return 0;
    if (fd < 0) ThrowHostError(errno, "open", hostDirectory);
    const int error = Retrying([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
    ::close(fd);
    return error;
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

int TakeReadLease([[maybe_unused]] File& file) {
#ifdef F_SETLEASE
    // The break of a lease is told by SIGIO, whose default ends the process;
    // the run asks the lease itself instead (LeaseIntact).
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        static_cast<void>(::signal(SIGIO, SIG_IGN));
    }
    return ::fcntl(Fd(file), F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
#else
    return ENOSYS;
#endif
}

// A program that opens the file for writing starts the lease's break: the
// lease then says what it is to become (nothing).
bool LeaseIntact([[maybe_unused]] File& file) {
#ifdef F_GETLEASE
    return ::fcntl(Fd(file), F_GETLEASE) == F_RDLCK;
#else
    return true;
#endif
}

bool LocksSeenByEveryRun(const std::string& hostDirectory) {
    const auto type = FileSystemType(hostDirectory);
    return type && std::ranges::find(LocalFileSystems, *type) != LocalFileSystems.end();
}

bool FileIdsStable(const std::string& hostDirectory) {
    const auto type = FileSystemType(hostDirectory);
    return type && std::ranges::find(FilesNumberedPerMount, *type) == FilesNumberedPerMount.end();
}

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view, DirectoryLock& lock) {
    const int fd = ::open(DirectoryArgument(hostDirectory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && Unreachable(errno)) return LockOutcome::Unsupported;
    // Any other failure (no descriptor left, no memory, an I/O error) would
    // let a second run in unseen: the run stops.
    if (fd < 0) ThrowHostError(errno, "open", hostDirectory);
    File handle(fd, hostDirectory);
    lock.directory = FactsFrom(StatOf(handle));
    if (Retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) return LockRefused(errno, hostDirectory);
    lock.handle = std::move(handle);
    return LockOutcome::Held;
}

}  // namespace tarno::host::os
