// File operations on POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "host/files.hpp"

namespace tarno::host {

namespace {

int Fd(const File& file) { return static_cast<int>(file.Handle()); }

// Fails the operation when the fault seam says so.
void CheckInjectedFault(FileOperation operation, std::string_view path = {}) {
    if (const int injected = CountFileOperation(operation, path); injected != 0) ThrowHostError(injected);
}

bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string HostDirectory(std::string_view dosDirectory) {
    std::string dir(dosDirectory);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    return dir;
}

std::optional<File> OpenExisting(std::string_view dosDirectory, std::string_view fileName, int flags) {
    if (CountFileOperation(FileOperation::Open, fileName) != 0) return std::nullopt;
    const auto path = FindExisting(dosDirectory, fileName);
    if (!path) return std::nullopt;
    int fd;
    do {
        fd = ::open(path->c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return File(fd);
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
    const std::string exact = HostPath(dosDirectory, fileName);
    struct stat info {};
    if (::lstat(exact.c_str(), &info) == 0) return exact;

    const std::string dir = HostDirectory(dosDirectory);
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (AsciiEqualIgnoringCase(name, fileName) && (!best || name < *best)) best = std::string(name);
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
    CheckInjectedFault(FileOperation::Read);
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

void CopyPermissions(File& file, const std::string& modelHostPath) {
    CheckInjectedFault(FileOperation::Permissions);
    struct stat info {};
    if (::stat(modelHostPath.c_str(), &info) != 0) ThrowHostError(errno);
    if (::fchmod(Fd(file), info.st_mode & 07777) != 0) ThrowHostError(errno);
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

std::string ProcessTag() { return std::to_string(static_cast<long>(::getpid())); }

}  // namespace tarno::host
