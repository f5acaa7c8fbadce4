// Files with DOS paths on the host. A file name (not its directory) is found
// in any letter case, as on DOS: the exact spelling wins, else the variant
// that sorts first byte by byte; a file written anew replaces the variant
// found and keeps its spelling. An open gives an Opened (the phases report an
// unopenable file themselves); every other operation throws IoError with the
// DOS error number. Every operation passes the fault seam (below).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/bytes.hpp"
#include "host/dos_errors.hpp"

namespace tarno::host {

// An open file. Close() reports a failure; the destructor closes silently.
class File {
public:
    File() = default;
    File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
    File& operator=(File&& other) noexcept;
    ~File();

    bool IsOpen() const { return handle_ != -1; }
    std::intptr_t Handle() const { return handle_; }
    const std::string& Path() const { return path_; }
    void Close();

private:
    std::intptr_t handle_ = -1;
    std::string path_;
};

// An open that may have failed: the file, or why not.
struct Opened {
    std::optional<File> file;
    HostCause failure;
    int dosCode = AccessDenied;  // the failure as a DOS error number
    IoError Failure() const { return IoError{dosCode, false, failure}; }
    explicit operator bool() const { return file.has_value(); }
    File& operator*() { return *file; }
    File* operator->() { return &*file; }
};

// The kinds of file operation, as the fault seam (below) counts them.
enum class FileOperation {
    Open,
    Create,
    Read,
    Write,
    Size,
    Flush,
    Permissions,
    Rename,
    Remove,
    Close,
    Status,         // what the host tells of a file: identity, size, time, links, owner
    Link,           // a second name for a file (a backup)
    Compare,        // a read that only tells whether a file already holds the new contents
    DirectorySync,  // putting a directory's changed names on the disk
    Lease,          // asking to be told of any program that opens a file for writing
    Other,          // a host operation not told apart
};
constexpr std::size_t FileOperationKinds = static_cast<std::size_t>(FileOperation::Other) + 1;

// Backslash and slash both separate the parts of a DOS path.
constexpr bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }
constexpr bool EndsInSeparator(std::string_view dosPath) { return !dosPath.empty() && IsDosSeparator(dosPath.back()); }
// A directory text ready to take a file name: a separator added where it
// has none, never cut (a cut would name another file).
std::string DosDirectory(std::string_view value);
// The host form of a DOS directory, and of one and a file name (as given).
std::string HostDirectory(std::string_view dosDirectory);
std::string HostPath(std::string_view dosDirectory, std::string_view fileName);
// A host path's directory, with its separator ("" for none), and the rest.
std::string DirectoryOf(const std::string& hostPath);
std::string NameOf(const std::string& hostPath);
std::string AbsolutePath(const std::string& hostPath);  // the same file from any current directory

// The existing file `fileName` names in `dosDirectory` by the case rules.
std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName);
// What a DOS path names (as given): nothing, a directory, or another thing.
enum class PathKind { Missing, Directory, Other };
PathKind KindOfPath(std::string_view dosPath);

// A file the run only reads, opened for reading only: a read-only file or
// mount is read all the same, and an overlay copies nothing up for it.
Opened OpenForReading(std::string_view dosDirectory, std::string_view fileName);
Opened OpenPathForReading(const std::string& hostPath);  // no case matching
// A file to be replaced (by a new file), opened for reading only once the
// host says this process may write and replace it (no write permission bit:
// read-only for every user, root included, as on DOS); Windows opens it with
// the access its replacement needs, so a program holding it unshared is met.
Opened OpenPathToReplace(const std::string& hostPath);
// A file to append to, created when missing: every write lands at its end,
// however many processes append at once.
Opened OpenForAppending(const std::string& hostPath);

std::size_t ReadUpTo(File& file, std::span<Byte> buffer);  // until it is full or the file ends
void ReadExact(File& file, std::span<Byte> buffer);        // fewer bytes: ShortRead, the disk read error
IoError ShortRead(const File& file);
// Reads at a position (the file position stays); `kind` tells the seam.
std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer, FileOperation kind = FileOperation::Read);
void WriteAll(File& file, std::span<const Byte> data);  // a short write: the disk write error (101)
void AppendLine(File& file, std::string_view text);     // and the host's line end (CR LF on Windows), in one write
std::uint64_t FileSize(File& file);
void Flush(File& file);  // puts written data on the disk

// Reads a file from its start in pieces of at most 64 KiB (`limit` in all),
// each one read of `kind`, handing each to `take` until the file ends, the
// limit is reached, or `take` returns false. Returns the bytes read.
std::uint64_t ReadInPieces(File& file, FileOperation kind, std::optional<std::uint64_t> limit,
                           const std::function<bool(std::span<const Byte>)>& take);
// Whether the file holds exactly `expected` (read no further than `limit`).
bool FileHolds(File& file, std::span<const Byte> expected, FileOperation kind, std::optional<std::uint64_t> limit);
void CopyContents(File& from, File& to);  // appends the whole of `from` to `to`

// What the host tells of a file: enough to know it again, to see whether
// other names share it, and to give its replacement its owner and mode.
struct FileFacts {
    std::uint64_t volume = 0;  // the device or volume it lies on
    std::uint64_t fileId = 0;  // its inode or file index there
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;  // since 1970-01-01 00:00 UTC
    std::uint32_t modifiedNanoseconds = 0;
    std::uint64_t linkCount = 1;
    std::uint32_t mode = 0;  // POSIX permission bits (07777); Windows file attributes
    std::uint32_t owner = 0, group = 0;  // POSIX user and group
    std::optional<std::uint32_t> dosAttributes;  // where POSIX shows them (ntfs-3g); Windows: `mode`

    bool SameFile(const FileFacts& other) const { return volume == other.volume && fileId == other.fileId; }
    // The same file, size and time: as far as facts tell, no save since.
    bool Unchanged(const FileFacts& other) const {
        return SameFile(other) && size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds;
    }
    // A time in whole milliseconds or coarser (FAT: two seconds): a save soon
    // after the last one can keep it, so the bytes must tell.
    bool CoarseTime() const { return modifiedNanoseconds % 1'000'000 == 0; }
};

// The facts of an open file; of the file at a path (through symbolic links);
// of what the path itself names (a link's own). Empty: nothing there.
FileFacts Inspect(File& file);
std::optional<FileFacts> InspectPath(const std::string& hostPath);
std::optional<FileFacts> InspectPathItself(const std::string& hostPath);

// The file that replacing `fileName` in `dosDirectory` replaces.
struct ReplaceTarget {
    std::string namedPath;     // the spelling on disk, or `fileName` for a new file
    std::string path;          // `namedPath` or where its links lead (a link to nothing: the file it would make)
    bool exists = false;       // `path` is an existing file
    bool throughLink = false;  // `namedPath` is a symbolic link
};
ReplaceTarget ResolveTarget(std::string_view dosDirectory, std::string_view fileName);

// A new file that must not exist yet (empty when the name is taken); the
// check, creating nothing, that it could be made (its directory there and
// taking files, its name no longer than the host allows).
std::optional<File> CreateExclusive(const std::string& hostPath);
void CheckCreatable(const std::string& hostPath);
// Gives a file the owner, group and mode (Windows: attributes) of `model`,
// leaving out what this user may not or the file system can't (FAT) set.
void CopyOwnerAndMode(File& file, const FileFacts& model);
// Replaces `toHostPath` by `fromHostPath` in one step; a file another program
// holds so that it may not be replaced (HostCause::inUse) is tried again.
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath);
// Waits before the `tries`-th try again of a step that met what another
// program holds for a moment (a file in use, a folder another run is in),
// with a random part so that two runs do not meet again at once; false
// (without waiting) once about two seconds have passed in all.
bool WaitBeforeTryingAgain(int tries);
// Swaps two names in one step (Linux: RENAME_EXCHANGE), neither ever missing;
// false, nothing changed, where there is none (FUSE, some network ones, Windows).
bool ExchangeFiles(const std::string& firstHostPath, const std::string& secondHostPath);
// A step that must not take a name another file has; nothing changed unless
// Done. A rename only where no file has the name (RENAME_NOREPLACE;
// MoveFileEx without replacing); a second name for a file (none on FAT,
// across directories, or for this user: NotPossible).
enum class NameOutcome { Done, NameTaken, NotPossible };
NameOutcome RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath);
NameOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath);
// Puts a directory's changed names on the disk (a power cut can't bring back
// the old files); a file system that can't is no failure.
void SyncDirectory(const std::string& hostDirectory);
void RemoveFile(const std::string& hostPath);  // one gone is no failure; one in use is tried again
// A folder made in one step that fails when the name is taken. The quiet
// removals report nothing (a folder that holds anything stays): they are
// counted, so that a kill can land there, and the next run removes what stays.
NameOutcome MakeDirectory(const std::string& hostPath);
void RemoveDirectoryQuietly(const std::string& hostPath) noexcept;
void RemoveQuietly(const std::string& hostPath) noexcept;
std::vector<std::string> ListDirectory(const std::string& hostDirectory);  // none where it can't be listed

// A read lease (Linux) on a file open for reading: a program opening it for
// writing is held off until it goes, and LeaseIntact tells of it.
enum class LeaseOutcome {
    Held,
    OpenForWriting,  // another program has it open for writing now
    Unavailable,     // none here (network file systems, another owner's file, Windows)
};
LeaseOutcome TakeReadLease(File& file);
bool LeaseIntact(File& file);

// Whether every run that reaches the folder sees its locks (network and FUSE
// file systems may keep them per mount), and whether its files keep their
// numbers for good (not on FAT, network or FUSE).
bool LocksSeenByEveryRun(const std::string& hostDirectory);
bool FileIdsStable(const std::string& hostDirectory);

// One run at a time in a directory: a lock the host ends with the process.
// POSIX locks the directory (flock); Windows a byte far past the end of
// `anchorFileName`, a file every run needs (no program reads there).
enum class LockOutcome {
    Held,         // this process holds the lock now
    Busy,         // another process holds it
    Unsupported,  // no locks here (or the directory can't be reached: its steps say so)
    Failed,       // the host failed to take it (an I/O error, no descriptor left): `failure`
};
struct DirectoryLock {
    File handle;          // the directory (POSIX) or its anchor file (Windows), held open
    FileFacts directory;  // to know it again under another name
    HostCause failure;
};
LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock);

// ---------------------------------------------------------------- test seams

// Fails the Nth file operation from now on (1-based; 0: off) as the host
// would with `hostError`, or acts as if Ctrl-C came there; with
// `keepsFailing`, every later one too (a disk that keeps failing).
struct FaultPlan {
    long failAt = 0;
    int hostError = 0;
    bool interruptInstead = false;
    bool keepsFailing = false;
};
void InjectFault(FaultPlan plan);
long FileOperationsSoFar();

// Told of every file operation, with the file it names.
using FileOperationObserver = void (*)(FileOperation operation, std::string_view path);
void ObserveFileOperations(FileOperationObserver observer);

// Makes the file systems here lack what FAT, FUSE and network ones lack:
// each call named fails with the error number given (0: as it is).
struct FileSystemTraits {
    int modeChangeError = 0;     // giving a file a mode (FAT: EPERM; FUSE: ENOSYS)
    int ownerChangeError = 0;    // giving a file an owner or group (FAT: EPERM)
    int linkError = 0;           // a second name for a file (FAT: EPERM)
    int lockError = 0;           // locking a directory (ENOLCK, EOPNOTSUPP)
    int directorySyncError = 0;  // syncing a directory (EINVAL)
    int exchangeError = 0;       // swapping two names in one step, or a rename that must not replace (FUSE: EINVAL)
    int leaseError = 0;          // a read lease (EAGAIN: a writer has the file open; EINVAL: none here)
    std::string exchangeRefusedFor;  // the exchange refused for the file of this name alone (a link into a share)
    std::string inUseFor;  // the file of this name held open on another machine: a rename over it fails (SMB: EEXIST)
    bool ignoresCase = false;    // a name in any letter case finds the file
    bool locksPerMount = false;  // a run on another machine or mount may not see a lock (network, FUSE)
    bool unstableFileIds = false;  // files numbered per mount (FAT, network)
};
void SimulateFileSystemForTesting(const FileSystemTraits& traits);

}  // namespace tarno::host
