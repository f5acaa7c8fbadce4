// The file layer's rules that are the same on every host: the fault seam
// and the simulated file systems, DOS path texts, opening by the case rules,
// the loops that retry short reads and writes, reading in pieces, and what
// the program makes of a host's error. The system calls beneath are in
// files_posix.cpp and files_windows.cpp (files_backend.hpp).
#include "host/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "host/files_backend.hpp"
#include "host/interrupt.hpp"

namespace tarno::host {

namespace {
FaultPlan plannedFault;
long operationsSoFar = 0;
FileOperationObserver observer = nullptr;
FileSystemTraits simulated;
HostCause lastOpenFailure;

// Errors of syncing a directory on a file system that can't (some FUSE and
// network ones).
constexpr std::array CannotSyncErrors{EINVAL, EROFS, ENOTSUP, EOPNOTSUPP, ENOSYS};

// (ENOTSUP and EOPNOTSUPP are one number on some hosts, two on others.)
constexpr std::array CannotHoldErrors{EPERM, ENOSYS, ENOTSUP, EOPNOTSUPP};

// renameat2 on a file system that has no such flags (FUSE, NFS, older
// kernels): EINVAL; a kernel or C library without the call: ENOSYS.
constexpr std::array CannotExchangeErrors{EINVAL, ENOSYS, ENOTSUP, EOPNOTSUPP};

constexpr std::array NoLockErrors{ENOLCK, ENOSYS, ENOTSUP, EOPNOTSUPP, EINVAL, EBADF};

// Reads are made in pieces of this size where a whole file would be too big
// to hold twice.
constexpr std::size_t ReadPiece = std::size_t{64} * 1024;

// An open that the fault seam fails.
bool OpenFailsByInjection(std::string_view observed, const std::string& hostPath) {
    const int injected = CountFileOperation(FileOperation::Open, observed);
    if (injected == 0) return false;
    NoteOpenFailure(HostCause{hostPath, std::string(os::OperationWord(FileOperation::Open)), HostReason(injected)});
    return true;
}

// Creating a file, only a directory of its path can be missing: "file not
// found" there is "path not found", as DOS reports it.
template <typename Call>
auto Creating(Call call) {
    try {
        return call();
    } catch (IoError& failure) {
        if (failure.dosCode == FileNotFound) failure.dosCode = PathNotFound;
        throw;
    }
}

}  // namespace

std::size_t ReadFull(File& file, std::span<Byte> buffer, const std::uint64_t* at) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t offset = at != nullptr ? *at + done : 0;
        const std::size_t got = os::ReadOnce(file, buffer.subspan(done), at != nullptr ? &offset : nullptr);
        if (got == 0) break;
        done += got;
    }
    return done;
}

void WriteFull(File& file, std::span<const Byte> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t put = os::WriteOnce(file, data.subspan(done));
        if (put == 0) {
            throw IoError{DiskWriteError, false,
                          HostCause{file.Path(), std::string(os::OperationWord(FileOperation::Write)),
                                    "the file took none of the bytes written"}};
        }
        done += put;
    }
}

IoError ShortRead(const File& file) {
    return IoError{DiskReadError, false,
                   HostCause{file.Path(), std::string(os::OperationWord(FileOperation::Read)),
                             "the file ends before the bytes asked for"}};
}

// ---------------------------------------------------------------- seams

void SimulateFileSystemForTesting(const FileSystemTraits& traits) { simulated = traits; }

const FileSystemTraits& SimulatedFileSystem() { return simulated; }

void InjectFault(FaultPlan plan) {
    plannedFault = plan;
    operationsSoFar = 0;
}

long FileOperationsSoFar() { return operationsSoFar; }

void ObserveFileOperations(FileOperationObserver newObserver) { observer = newObserver; }

int CountFileOperation(FileOperation operation, std::string_view path) {
    ++operationsSoFar;
    if (observer != nullptr) observer(operation, path);
    if (plannedFault.failAt == 0 || operationsSoFar < plannedFault.failAt) return 0;
    if (operationsSoFar > plannedFault.failAt && !plannedFault.keepsFailing) return 0;
    if (plannedFault.interruptInstead) {
        if (operationsSoFar == plannedFault.failAt) RaiseInterrupt();
        return 0;
    }
    return plannedFault.hostError;
}

void NoteOpenFailure(HostCause cause) { lastOpenFailure = std::move(cause); }

const HostCause& LastOpenFailure() { return lastOpenFailure; }

void CheckInjectedFault(FileOperation operation, std::string_view path, std::string_view file) {
    if (const int injected = CountFileOperation(operation, path); injected != 0) {
        ThrowHostError(injected, os::OperationWord(operation), file.empty() ? path : file);
    }
}

bool CannotHold(int error) { return std::ranges::find(CannotHoldErrors, error) != CannotHoldErrors.end(); }

bool CannotExchange(int error) { return std::ranges::find(CannotExchangeErrors, error) != CannotExchangeErrors.end(); }

bool MeansNoLocks(int error) { return std::ranges::find(NoLockErrors, error) != NoLockErrors.end(); }

LinkOutcome LinkOutcomeOf(int error, const std::string& newPath) {
    if (error == 0) return LinkOutcome::Linked;
    if (error == EEXIST) return LinkOutcome::NameTaken;
    // No links on this file system (FAT), none between these two, none
    // allowed to this user, or no more room for links: a copy will do.
    if (CannotHold(error) || error == EXDEV || error == EMLINK) return LinkOutcome::NotPossible;
    ThrowHostError(error, os::OperationWord(FileOperation::Link), newPath);
}

// ---------------------------------------------------------------- paths

std::string DosDirectory(std::string_view value) {
    std::string dir(value);
    if (!EndsInSeparator(dir)) dir += '\\';
    return dir;
}

std::string HostDirectory(std::string_view dosDirectory) {
    std::string dir(dosDirectory);
    std::replace_if(dir.begin(), dir.end(), IsDosSeparator, os::Separator());
    return dir;
}

std::string HostPath(std::string_view dosDirectory, std::string_view fileName) {
    return HostDirectory(dosDirectory) + std::string(fileName);
}

std::string DirectoryOf(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(os::PathSeparators());
    return cut == std::string::npos ? std::string() : hostPath.substr(0, cut + 1);
}

std::string NameOf(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(os::PathSeparators());
    return cut == std::string::npos ? hostPath : hostPath.substr(cut + 1);
}

std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName) {
    return os::FindExisting(HostDirectory(dosDirectory), fileName);
}

PathKind KindOfPath(std::string_view dosPath) { return os::KindOfPath(HostDirectory(dosPath)); }

ReplaceTarget ResolveTarget(std::string_view dosDirectory, std::string_view fileName) {
    ReplaceTarget target;
    const auto existing = FindExisting(dosDirectory, fileName);
    target.namedPath = existing ? *existing : HostPath(dosDirectory, fileName);
    target.path = target.namedPath;
    if (!existing) return target;
    target.exists = true;
    os::FollowLinks(target);
    return target;
}

// ---------------------------------------------------------------- open files

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        File closing(std::move(*this));
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (handle_ != -1) os::CloseQuietly(handle_);
}

void File::Close() {
    if (handle_ == -1) return;
    const std::intptr_t handle = handle_;
    handle_ = -1;
    const int injected = CountFileOperation(FileOperation::Close);
    os::Close(handle, path_);
    if (injected != 0) ThrowHostError(injected, os::OperationWord(FileOperation::Close), path_);
}

std::optional<File> OpenForReading(std::string_view dosDirectory, std::string_view fileName) {
    if (OpenFailsByInjection(fileName, HostPath(dosDirectory, fileName))) return std::nullopt;
    const auto path = FindExisting(dosDirectory, fileName);
    if (!path) {
        NoteOpenFailure(HostCause{HostPath(dosDirectory, fileName), std::string(os::OperationWord(FileOperation::Open)),
                                  "no file of that name, in any letter case"});
        return std::nullopt;
    }
    return os::OpenPath(*path);
}

std::optional<File> OpenPathForReading(const std::string& hostPath) {
    if (OpenFailsByInjection(hostPath, hostPath)) return std::nullopt;
    return os::OpenPath(hostPath);
}

std::optional<File> OpenPathToReplace(const std::string& hostPath) {
    auto file = OpenPathForReading(hostPath);
    if (!file) return std::nullopt;
    if (auto refusal = os::WriteRefusal(*file, os::Inspect(*file))) {
        NoteOpenFailure(std::move(*refusal));
        return std::nullopt;
    }
    return file;
}

std::optional<File> OpenForAppending(const std::string& hostPath) { return os::OpenPathForAppending(hostPath); }

void AppendLine(File& file, std::string_view text) {
    const std::string_view end = os::TextLineEnd();
    std::vector<Byte> line(text.begin(), text.end());
    line.insert(line.end(), end.begin(), end.end());
    WriteFull(file, line);
}

std::size_t ReadUpTo(File& file, std::span<Byte> buffer) {
    CheckInjectedFault(FileOperation::Read, {}, file.Path());
    return ReadFull(file, buffer, nullptr);
}

void ReadExact(File& file, std::span<Byte> buffer) {
    if (ReadUpTo(file, buffer) != buffer.size()) throw ShortRead(file);
}

std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer) {
    return ReadAt(file, offset, buffer, FileOperation::Read);
}

std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer, FileOperation kind) {
    CheckInjectedFault(kind, {}, file.Path());
    return ReadFull(file, buffer, &offset);
}

std::uint64_t ReadInPieces(File& file, FileOperation kind, std::optional<std::uint64_t> limit,
                           const std::function<bool(std::span<const Byte>)>& take) {
    std::vector<Byte> piece(limit ? static_cast<std::size_t>(std::min<std::uint64_t>(ReadPiece, *limit)) : ReadPiece);
    std::uint64_t at = 0;
    while (!limit || at < *limit) {
        const std::size_t want =
            limit ? static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), *limit - at)) : piece.size();
        const std::size_t got = ReadAt(file, at, std::span<Byte>(piece).first(want), kind);
        at += got;
        if (!take(std::span<const Byte>(piece).first(got)) || got < want) break;
    }
    return at;
}

bool FileHolds(File& file, std::span<const Byte> expected, FileOperation kind, std::optional<std::uint64_t> limit) {
    std::uint64_t at = 0;
    bool same = true;
    const std::uint64_t read = ReadInPieces(file, kind, limit, [&](std::span<const Byte> piece) {
        same = piece.size() <= expected.size() - at && std::ranges::equal(piece, expected.subspan(at, piece.size()));
        at += piece.size();
        return same;
    });
    return same && read == expected.size();
}

void CopyContents(File& from, File& to) {
    ReadInPieces(from, FileOperation::Read, std::nullopt, [&](std::span<const Byte> piece) {
        WriteAll(to, piece);
        return true;
    });
}

void WriteAll(File& file, std::span<const Byte> data) {
    CheckInjectedFault(FileOperation::Write, {}, file.Path());
    WriteFull(file, data);
}

void Seek(File& file, std::uint64_t offset) {
    CheckInjectedFault(FileOperation::Seek, {}, file.Path());
    os::Seek(file, offset);
}

std::uint64_t FileSize(File& file) {
    CheckInjectedFault(FileOperation::Size, {}, file.Path());
    return os::Size(file);
}

void Truncate(File& file, std::uint64_t size) {
    CheckInjectedFault(FileOperation::Truncate, {}, file.Path());
    os::Truncate(file, size);
}

void Flush(File& file) {
    CheckInjectedFault(FileOperation::Flush, {}, file.Path());
    os::Flush(file);
}

// ---------------------------------------------------------------- staging primitives

FileFacts Inspect(File& file) {
    CheckInjectedFault(FileOperation::Status, {}, file.Path());
    return os::Inspect(file);
}

std::optional<FileFacts> InspectPath(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Status, hostPath);
    return os::InspectPath(hostPath);
}

std::optional<FileFacts> InspectPathItself(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Status, hostPath);
    return os::InspectPathItself(hostPath);
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    return Creating([&] { return os::CreateExclusive(hostPath); });
}

void CheckCreatable(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    Creating([&] { os::CheckCreatable(hostPath); });
}

void CopyOwnerAndMode(File& file, const FileFacts& model) {
    const int injected = CountFileOperation(FileOperation::Permissions);
    os::CopyOwnerAndMode(file, model, injected);
}

void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath) {
    CheckInjectedFault(FileOperation::Rename, toHostPath);
    os::RenameReplacing(fromHostPath, toHostPath);
}

bool ExchangeFiles(const std::string& firstHostPath, const std::string& secondHostPath) {
    // A host without the call has nothing to try (and nothing to fail).
    if (!os::HasExchange()) return false;
    CheckInjectedFault(FileOperation::Rename, secondHostPath);
    int error = SimulatedFileSystem().exchangeError;
    if (error == 0) error = os::ExchangeNames(firstHostPath, secondHostPath);
    if (error == 0) return true;
    if (CannotExchange(error)) return false;
    ThrowHostError(error, "renameat2", firstHostPath + " and " + secondHostPath);
}

RenameOutcome RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath) {
    CheckInjectedFault(FileOperation::Rename, toHostPath);
    int error = SimulatedFileSystem().exchangeError;
    if (error == 0) error = os::RenameIfFree(fromHostPath, toHostPath);
    if (error == 0) return RenameOutcome::Renamed;
    if (error == EEXIST) return RenameOutcome::NameTaken;
    if (CannotExchange(error)) return RenameOutcome::NotPossible;
    ThrowHostError(error, os::OperationWord(FileOperation::Rename), fromHostPath + " to " + toHostPath);
}

void RemoveFile(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Remove, hostPath);
    if (const int error = os::Remove(hostPath); error != 0 && error != ENOENT) {
        ThrowHostError(error, os::OperationWord(FileOperation::Remove), hostPath);
    }
}

void RemoveQuietly(const std::string& hostPath) noexcept { os::RemoveQuietly(hostPath); }

LinkOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    int error = CountFileOperation(FileOperation::Link, newHostPath);
    if (error == 0) error = SimulatedFileSystem().linkError;
    if (error != 0) return LinkOutcomeOf(error, newHostPath);
    return os::HardLink(existingHostPath, newHostPath);
}

void SyncDirectory(const std::string& hostDirectory) {
    int error = CountFileOperation(FileOperation::DirectorySync, hostDirectory);
    if (error == 0) error = os::SyncDirectory(hostDirectory);
    if (error == 0 || std::ranges::find(CannotSyncErrors, error) != CannotSyncErrors.end()) return;
    ThrowHostError(error, os::OperationWord(FileOperation::DirectorySync), hostDirectory);
}

std::vector<std::string> ListDirectory(const std::string& hostDirectory) { return os::ListDirectory(hostDirectory); }

std::string ProcessTag() { return os::ProcessTag(); }

std::string HostName() { return os::HostName(); }

bool ProcessRunning(std::uint64_t processId) { return os::ProcessRunning(processId); }

bool LocksSeenByEveryRun(const std::string& hostDirectory) {
    return !SimulatedFileSystem().locksPerMount && os::LocksSeenByEveryRun(hostDirectory);
}

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock) {
    return os::LockDirectory(hostDirectory, anchorFileName, lock);
}

}  // namespace tarno::host
