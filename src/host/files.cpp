// The file layer's rules that are the same on every host, over the system
// calls of files_backend.hpp: the fault seam and the simulated file systems,
// DOS paths and their case rule, the loops, and what a host's error means.
#include "host/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <random>
#include <thread>

#include "host/files_backend.hpp"
#include "host/interrupt.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {
FaultPlan plannedFault;
long operationsSoFar = 0;
FileOperationObserver observer = nullptr;
FileSystemTraits simulated;

// Syncing a directory on a file system that can't (some FUSE and network
// ones). ENOTSUP and EOPNOTSUPP are one number on some hosts, two on others.
constexpr std::array CannotSyncErrors{EINVAL, EROFS, ENOTSUP, EOPNOTSUPP, ENOSYS, EBADF, EACCES};
constexpr std::array CannotHoldErrors{EPERM, ENOSYS, ENOTSUP, EOPNOTSUPP};
// renameat2 on a file system without its flags (FUSE, NFS, older kernels):
// EINVAL; a kernel or C library without the call: ENOSYS.
constexpr std::array CannotExchangeErrors{EINVAL, ENOSYS, ENOTSUP, EOPNOTSUPP};
constexpr std::array NoLockErrors{ENOLCK, ENOSYS, ENOTSUP, EOPNOTSUPP, EINVAL, EBADF};

// Reads of a file too big to hold twice are made in pieces of this size.
constexpr std::size_t ReadPiece = std::size_t{64} * 1024;

template <std::size_t N>
bool OneOf(const std::array<int, N>& errors, int error) {
    return std::ranges::find(errors, error) != errors.end();
}

// Counts one operation, and returns the host error to fail it with, or 0.
int CountFileOperation(FileOperation operation, std::string_view path) {
    ++operationsSoFar;
    if (observer != nullptr) observer(operation, path);
    if (plannedFault.failAt == 0 || operationsSoFar < plannedFault.failAt) return 0;
    if (operationsSoFar > plannedFault.failAt && !plannedFault.keepsFailing) return 0;
    // An interrupt is raised once, at the planned operation, and that operation still goes ahead;
    // keepsFailing does not repeat it.
    if (plannedFault.interruptInstead) {
        if (operationsSoFar == plannedFault.failAt) RaiseInterrupt();
        return 0;
    }
    return plannedFault.hostError;
}

// Fails the operation on `path` when the fault seam says so.
void CheckInjectedFault(FileOperation operation, std::string_view path) {
    if (const int injected = CountFileOperation(operation, path); injected != 0) {
        ThrowHostError(injected, os::OperationWord(operation), path);
    }
}

// A host call made once the fault seam lets the operation on `path` pass.
template <typename Call>
auto Seamed(FileOperation operation, std::string_view path, Call call) {
    CheckInjectedFault(operation, path);
    return call();
}

// Creating a file or a folder, only a folder of its path can be missing:
// "file not found" there is "path not found", as DOS reports it.
template <typename Call>
auto Creating(Call call) {
    try {
        return call();
    } catch (IoError& failure) {
        // Changes the caught object itself, so the bare `throw` passes on the new number together
        // with the untouched cause.
        if (failure.dosCode == FileNotFound) failure.dosCode = PathNotFound;
        throw;
    }
}

// The loop of ReadUpTo and ReadAt: reads until full or at the end.
std::size_t ReadFull(File& file, std::span<Byte> buffer, std::optional<std::uint64_t> at) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t got = os::ReadOnce(file, buffer.subspan(done), at ? std::optional(*at + done) : std::nullopt);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// A call that the simulated file system may refuse with its own error.
template <typename Call>
int SimulatedOr(int simulatedError, Call call) {
    return simulatedError != 0 ? simulatedError : call();
}

// An open of `hostPath` (the seam is told `observed`): failed where the seam
// says so, else made by `open`.
template <typename Open>
Opened OpenCounted(std::string_view observed, const std::string& hostPath, Open open) {
    if (const int injected = CountFileOperation(FileOperation::Open, observed); injected != 0) {
        return Opened{std::nullopt,
                      HostCause{hostPath, std::string(os::OperationWord(FileOperation::Open)), HostReason(injected)},
                      DosErrorFromHost(injected)};
    }
    return open();
}

}  // namespace

// Only builds the error; the caller throws it.
IoError ShortRead(const File& file) {
    return IoError{DiskReadError, false,
                   HostCause{file.Path(), std::string(os::OperationWord(FileOperation::Read)),
                             "the file ends before the bytes asked for"}};
}

// ---------------------------------------------------------------- seams

void SimulateFileSystemForTesting(const FileSystemTraits& traits) { simulated = traits; }

// Resets the count as well, so failAt is counted from this call and not from the start of the
// program.
void InjectFault(FaultPlan plan) {
    plannedFault = plan;
    operationsSoFar = 0;
}

long FileOperationsSoFar() { return operationsSoFar; }

void ObserveFileOperations(FileOperationObserver newObserver) { observer = newObserver; }

bool os::CannotHold(int error) { return OneOf(CannotHoldErrors, error); }

// Another holder is a refusal; a file system without locks (ENOLCK ...; EBADF
// where locks need a file open for writing) lets the run go on without one;
// anything else stops it.
LockOutcome os::LockRefused(int error, const std::string& hostDirectory) {
    if (error == EWOULDBLOCK) return LockOutcome::Busy;
    if (OneOf(NoLockErrors, error)) return LockOutcome::Unsupported;
    ThrowHostError(error, "flock", hostDirectory);
}

// A file that a program holds open can't be replaced on a share: smbnetfs
// says EEXIST (EBUSY for one open through the same mount), other clients
// EBUSY or ETXTBSY. (EEXIST's one other cause, a directory, can't be here.)
IoError os::RenameFailure(int error, const std::string& fromHostPath, const std::string& toHostPath) {
    const bool inUse = error == EEXIST || error == EBUSY || error == ETXTBSY;
    return IoError{DosErrorFromHost(error), false,
                   HostCause{fromHostPath + " to " + toHostPath, "rename", HostReason(error), inUse}};
}

// ---------------------------------------------------------------- paths

std::string DosDirectory(std::string_view value) {
    // Stays in DOS form with a backslash on every host; HostDirectory changes the separators
    // later.
    std::string dir(value);
    if (!EndsInSeparator(dir)) dir += '\\';
    return dir;
}

std::string HostDirectory(std::string_view dosDirectory) {
    std::string dir(dosDirectory);
    std::replace_if(dir.begin(), dir.end(), IsDosSeparator, os::PathSeparators().front());
    return dir;
}

std::string HostPath(std::string_view dosDirectory, std::string_view fileName) {
    // Puts no separator between the two, so the directory must already end in one, as
    // DosDirectory's result does.
    return HostDirectory(dosDirectory) + std::string(fileName);
}

// Keeps the trailing separator, so DirectoryOf plus NameOf gives the whole path again: "a/b/c.txt"
// splits into "a/b/" and "c.txt". A bare name has the empty string as its directory.
std::string DirectoryOf(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(os::PathSeparators());
    return cut == std::string::npos ? std::string() : hostPath.substr(0, cut + 1);
}

std::string NameOf(const std::string& hostPath) {
    const std::size_t cut = hostPath.find_last_of(os::PathSeparators());
    return cut == std::string::npos ? hostPath : hostPath.substr(cut + 1);
}

std::string AbsolutePath(const std::string& hostPath) { return os::AbsolutePath(hostPath); }

// The name as the directory spells it, not as a probe by the asked spelling
// would find it: a file system that ignores letter case answers to any
// spelling, and replacing the file must keep its own.
std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName) {
    const std::string dir = HostDirectory(dosDirectory);
    const std::vector<std::string> names = os::ListDirectory(dir);
    std::optional<std::string> best;
    for (const std::string& name : names) {
        if (name == fileName) return dir + name;
        if (EqualIgnoringAsciiCase(name, fileName) && (!best || name < *best)) best = name;
    }
    if (best) return dir + *best;
    return names.empty() ? os::FindUnlisted(dir, fileName) : std::nullopt;
}

PathKind KindOfPath(std::string_view dosPath) { return os::KindOfPath(HostDirectory(dosPath)); }

ReplaceTarget ResolveTarget(std::string_view dosDirectory, std::string_view fileName) {
    const auto existing = FindExisting(dosDirectory, fileName);
    const std::string named = existing.value_or(HostPath(dosDirectory, fileName));
    ReplaceTarget target{named, named, existing.has_value()};
    if (target.exists) os::FollowLinks(target);
    return target;
}

// ---------------------------------------------------------------- open files

File& File::operator=(File&& other) noexcept {
    File closing(std::move(other));  // this file's handle, swapped into it, is closed with it
    std::swap(handle_, closing.handle_);
    std::swap(path_, closing.path_);
    return *this;
}

// A destructor can't report a failed close, so code that must know its data arrived calls Close()
// first.
File::~File() {
    if (handle_ != -1) os::CloseQuietly(handle_);
}

void File::Close() {
    if (handle_ == -1) return;
    const std::intptr_t handle = std::exchange(handle_, -1);
    const int injected = CountFileOperation(FileOperation::Close, path_);
    os::Close(handle, path_);
    if (injected != 0) ThrowHostError(injected, os::OperationWord(FileOperation::Close), path_);
}

Opened OpenForReading(std::string_view dosDirectory, std::string_view fileName) {
    const auto path = FindExisting(dosDirectory, fileName);
    const std::string hostPath = path.value_or(HostPath(dosDirectory, fileName));
    return OpenCounted(fileName, hostPath, [&] {
        if (path) return os::OpenPath(hostPath, false);
        return Opened{std::nullopt,
                      HostCause{hostPath, std::string(os::OperationWord(FileOperation::Open)),
                                "no file of that name, in any letter case"},
                      FileNotFound};
    });
}

Opened OpenPathForReading(const std::string& hostPath) {
    return OpenCounted(hostPath, hostPath, [&] { return os::OpenPath(hostPath, false); });
}

Opened OpenPathToReplace(const std::string& hostPath) {
    Opened opened = OpenCounted(hostPath, hostPath, [&] { return os::OpenPath(hostPath, true); });
    if (!opened) return opened;
    if (auto refusal = os::WriteRefusal(*opened, os::Inspect(*opened))) return Opened{std::nullopt, *refusal};
    return opened;
}

Opened OpenForAppending(const std::string& hostPath) {
    return OpenCounted(hostPath, hostPath, [&] { return os::OpenPathForAppending(hostPath); });
}

void AppendLine(File& file, std::string_view text) {
    const std::string_view end = os::TextLineEnd();
    std::vector<Byte> line(text.begin(), text.end());
    line.insert(line.end(), end.begin(), end.end());
    WriteAll(file, line);
}

std::size_t ReadUpTo(File& file, std::span<Byte> buffer) {
    return Seamed(FileOperation::Read, file.Path(), [&] { return ReadFull(file, buffer, std::nullopt); });
}

// On a short file the buffer's beginning is already overwritten when this throws.
void ReadExact(File& file, std::span<Byte> buffer) {
    if (ReadUpTo(file, buffer) != buffer.size()) throw ShortRead(file);
}

std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer, FileOperation kind) {
    return Seamed(kind, file.Path(), [&] { return ReadFull(file, buffer, offset); });
}

std::uint64_t ReadInPieces(File& file, FileOperation kind, std::optional<std::uint64_t> limit,
                           const std::function<bool(std::span<const Byte>)>& take) {
    const std::uint64_t end = limit.value_or(std::numeric_limits<std::uint64_t>::max());
    std::vector<Byte> piece(static_cast<std::size_t>(std::min<std::uint64_t>(ReadPiece, end)));
    std::uint64_t at = 0;
    while (at < end) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
        const std::size_t got = ReadAt(file, at, std::span<Byte>(piece).first(want), kind);
        at += got;
        if (!take(std::span<const Byte>(piece).first(got)) || got < want) break;
    }
    return at;
}

// Without a limit the file must match `expected` to its last byte. With one, bytes beyond it are
// not looked at: a limit equal to expected.size() also accepts a longer file that begins with
// those bytes.
bool FileHolds(File& file, std::span<const Byte> expected, FileOperation kind, std::optional<std::uint64_t> limit) {
    std::uint64_t at = 0;
    bool same = true;
    const std::uint64_t read = ReadInPieces(file, kind, limit, [&](std::span<const Byte> piece) {
        // The size test must come first, as subspan past the end is undefined. The subtraction
        // can't wrap: `at` passes expected.size() only when `same` has become false, and that
        // stops the reading.
        same = piece.size() <= expected.size() - at && std::ranges::equal(piece, expected.subspan(at, piece.size()));
        at += piece.size();
        return same;
    });
    return same && read == expected.size();
}

void CopyContents(File& from, File& to) {
    // Reads by offset from the start of `from`, wherever its position stands, while WriteAll takes
    // no offset for `to`. Holds one piece in memory at a time.
    ReadInPieces(from, FileOperation::Read, std::nullopt, [&](std::span<const Byte> piece) {
        WriteAll(to, piece);
        return true;
    });
}

void WriteAll(File& file, std::span<const Byte> data) {
    CheckInjectedFault(FileOperation::Write, file.Path());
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

std::uint64_t FileSize(File& file) {
    return Seamed(FileOperation::Size, file.Path(), [&] { return os::Inspect(file).size; });
}

void Flush(File& file) {
    Seamed(FileOperation::Flush, file.Path(), [&] { os::Flush(file); });
}

// ---------------------------------------------------------------- names

FileFacts Inspect(File& file) {
    return Seamed(FileOperation::Status, file.Path(), [&] { return os::Inspect(file); });
}

std::optional<FileFacts> InspectPath(const std::string& hostPath) {
    return Seamed(FileOperation::Status, hostPath, [&] { return os::InspectPath(hostPath, true); });
}

std::optional<FileFacts> InspectPathItself(const std::string& hostPath) {
    return Seamed(FileOperation::Status, hostPath, [&] { return os::InspectPath(hostPath, false); });
}

std::optional<File> CreateExclusive(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    // Only the real call is wrapped in Creating: an injected ENOENT is thrown before it and keeps
    // FileNotFound.
    return Creating([&] { return os::CreateExclusive(hostPath); });
}

void CheckCreatable(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    Creating([&] { os::CheckCreatable(hostPath); });
}

void CopyOwnerAndMode(File& file, const FileFacts& model) {
    const int injected = CountFileOperation(FileOperation::Permissions, file.Path());
    os::CopyOwnerAndMode(file, model, simulated.ownerChangeError, injected != 0 ? injected : simulated.modeChangeError);
}

void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath) {
    CheckInjectedFault(FileOperation::Rename, toHostPath);
    const bool heldOpen = !simulated.inUseFor.empty() && NameOf(toHostPath) == simulated.inUseFor;
    for (int tries = 1;; ++tries) {
        try {
            if (heldOpen) throw os::RenameFailure(EEXIST, fromHostPath, toHostPath);
            os::RenameReplacing(fromHostPath, toHostPath);
            return;
        } catch (const IoError& failure) {
            if (!failure.cause.inUse || !WaitBeforeTryingAgain(tries)) throw;
        }
    }
}

bool WaitBeforeTryingAgain(int tries) {
    // Short waits first, each from half to one and a half times its share.
    constexpr std::array<int, 8> WaitsInMilliseconds{20, 40, 80, 160, 300, 400, 500, 500};
    if (tries < 1 || tries > static_cast<int>(WaitsInMilliseconds.size())) return false;
    static std::minstd_rand random{std::random_device{}()};
    const int wait = WaitsInMilliseconds[static_cast<std::size_t>(tries - 1)];
    std::this_thread::sleep_for(
        std::chrono::milliseconds(wait / 2 + std::uniform_int_distribution<int>(0, wait)(random)));
    return true;
}

bool ExchangeFiles(const std::string& firstHostPath, const std::string& secondHostPath) {
    CheckInjectedFault(FileOperation::Rename, secondHostPath);
    const bool refusedHere =
        !simulated.exchangeRefusedFor.empty() && NameOf(secondHostPath) == simulated.exchangeRefusedFor;
    const int error = SimulatedOr(refusedHere ? EINVAL : simulated.exchangeError,
                                  [&] { return os::RenameNotReplacing(firstHostPath, secondHostPath, true); });
    if (error == 0) return true;
    if (OneOf(CannotExchangeErrors, error)) return false;
    ThrowHostError(error, "renameat2", firstHostPath + " and " + secondHostPath);
}

NameOutcome RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath) {
    CheckInjectedFault(FileOperation::Rename, toHostPath);
    const int error =
        SimulatedOr(simulated.exchangeError, [&] { return os::RenameNotReplacing(fromHostPath, toHostPath, false); });
    if (error == 0) return NameOutcome::Done;
    if (error == EEXIST) return NameOutcome::NameTaken;
    if (OneOf(CannotExchangeErrors, error)) return NameOutcome::NotPossible;
    ThrowHostError(error, os::OperationWord(FileOperation::Rename), fromHostPath + " to " + toHostPath);
}

NameOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath) {
    CheckInjectedFault(FileOperation::Link, newHostPath);
    const int error = SimulatedOr(simulated.linkError, [&] { return os::HardLink(existingHostPath, newHostPath); });
    if (error == 0) return NameOutcome::Done;
    if (error == EEXIST) return NameOutcome::NameTaken;
    // No links on this file system (FAT), between these two, for this user,
    // or no more room for links: a copy will do.
    if (os::CannotHold(error) || error == EXDEV || error == EMLINK) return NameOutcome::NotPossible;
    ThrowHostError(error, os::OperationWord(FileOperation::Link), newHostPath);
}

void SyncDirectory(const std::string& hostDirectory) {
    int error = CountFileOperation(FileOperation::DirectorySync, hostDirectory);
    if (error == 0) error = SimulatedOr(simulated.directorySyncError, [&] { return os::SyncDirectory(hostDirectory); });
    if (error == 0 || OneOf(CannotSyncErrors, error)) return;
    ThrowHostError(error, os::OperationWord(FileOperation::DirectorySync), hostDirectory);
}

void RemoveFile(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Remove, hostPath);
    for (int tries = 1;; ++tries) {
        const int error = os::Remove(hostPath);
        if (error == 0 || error == ENOENT) return;
        // A share refuses to remove a file that another program holds open.
        if ((error == EBUSY || error == ETXTBSY) && WaitBeforeTryingAgain(tries)) continue;
        ThrowHostError(error, os::OperationWord(FileOperation::Remove), hostPath);
    }
}

NameOutcome MakeDirectory(const std::string& hostPath) {
    CheckInjectedFault(FileOperation::Create, hostPath);
    const int error = os::MakeDirectory(hostPath);
    if (error == 0) return NameOutcome::Done;
    if (error == EEXIST) return NameOutcome::NameTaken;
    return Creating([&]() -> NameOutcome { ThrowHostError(error, "mkdir", hostPath); });
}

void RemoveDirectoryQuietly(const std::string& hostPath) noexcept {
    static_cast<void>(CountFileOperation(FileOperation::Remove, hostPath));
    os::RemoveDirectoryQuietly(hostPath);
}

void RemoveQuietly(const std::string& hostPath) noexcept {
    static_cast<void>(CountFileOperation(FileOperation::Remove, hostPath));
    os::RemoveQuietly(hostPath);
}

std::vector<std::string> ListDirectory(const std::string& hostDirectory) { return os::ListDirectory(hostDirectory); }

LeaseOutcome TakeReadLease(File& file) {
    if (CountFileOperation(FileOperation::Lease, file.Path()) != 0) return LeaseOutcome::Unavailable;
    const int error = SimulatedOr(simulated.leaseError, [&] { return os::TakeReadLease(file); });
    if (error == 0) return LeaseOutcome::Held;
    return error == EAGAIN ? LeaseOutcome::OpenForWriting : LeaseOutcome::Unavailable;
}

bool LeaseIntact(File& file) { return os::LeaseIntact(file); }

bool LocksSeenByEveryRun(const std::string& hostDirectory) {
    return !simulated.locksPerMount && os::LocksSeenByEveryRun(hostDirectory);
}

bool FileIdsStable(const std::string& hostDirectory) {
    return !simulated.unstableFileIds && LocksSeenByEveryRun(hostDirectory) && os::FileIdsStable(hostDirectory);
}

LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock) {
    try {
        if (simulated.lockError != 0) return os::LockRefused(simulated.lockError, hostDirectory);
        return os::LockDirectory(hostDirectory, anchorFileName, lock);
    } catch (const IoError& failure) {
        lock.failure = failure.cause;
        return LockOutcome::Failed;
    }
}

}  // namespace tarno::host
