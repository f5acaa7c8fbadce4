// Files with DOS paths on the host.
//
// The program names its files the DOS way: a directory text from the
// environment ending in a separator, followed by a file name such as
// "MSGAREAS.PB". Here both backslash and slash separate directories, and the
// file name (only the last part; the directory is used as given) is matched
// without regard to letter case, as on DOS:
//   - the exact spelling wins when it exists;
//   - otherwise the case variant that sorts first byte by byte is used;
//   - creating a file replaces an existing case variant instead of making a
//     second file beside it.
// The name found is the one the directory lists, so a file system that
// itself ignores letter case (FAT) still gives the spelling on disk, and a
// replaced file keeps it.
//
// Opening is tested by the phases (an unopenable file is a message of their
// own), so an open returns an Opened that may hold no file, with the reason.
// Every other operation throws IoError with the DOS error number when the
// host reports a failure. Every operation passes the fault seam (below).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/bytes.hpp"
#include "host/dos_errors.hpp"

namespace tarno::host {

// An open file, with the host path it was opened by (named in a failure's
// cause). Closing through Close() reports failures; the destructor closes
// silently (the run is already ending then).
class File {
public:
    File() = default;
    File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }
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

// An open that may have failed: the file, or why not (the file, "open", and
// the host's words: no such file, permission denied, a folder ...).
struct Opened {
    std::optional<File> file;
    HostCause failure;
    int dosCode = AccessDenied;  // the failure as a DOS error number

    // The failure, for a caller that does not test the open itself.
    IoError Failure() const { return IoError{dosCode, false, failure}; }
    explicit operator bool() const { return file.has_value(); }
    bool has_value() const { return file.has_value(); }
    File& operator*() { return *file; }
    File* operator->() { return &*file; }
};

// The kinds of file operation, as the fault seam (below) counts them.
enum class FileOperation {
    Open, Create, Read, Write, Seek, Size, Truncate, Flush, Permissions, Rename, Remove, Close,
    Status,         // what the host tells of a file: identity, size, time, links, owner
    Link,           // a second name for a file (a backup)
    Compare,        // a read that only tells whether a file already holds the new contents
    DirectorySync,  // putting a directory's changed names on the disk
    Lease,          // asking to be told of any program that opens a file for writing
    Other,          // a host operation not told apart
};
constexpr std::size_t FileOperationKinds = static_cast<std::size_t>(FileOperation::Other) + 1;

// Backslash and slash both separate the parts of a DOS path, on every host.
constexpr bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }
constexpr bool EndsInSeparator(std::string_view dosPath) { return !dosPath.empty() && IsDosSeparator(dosPath.back()); }
// A directory text made ready to have a file name appended: a separator is
// added when it does not end in one. Never cut: a cut or a missing
// separator would name another file.
std::string DosDirectory(std::string_view value);

// The host form of a DOS directory text: both separators turned into the
// host's. No case matching.
std::string HostDirectory(std::string_view dosDirectory);
// The host path of `dosDirectory` + `fileName`, the directory in its host
// form. No case matching.
std::string HostPath(std::string_view dosDirectory, std::string_view fileName);
// The directory part of a host path, with its separator ("" for none), and
// the rest.
std::string DirectoryOf(const std::string& hostPath);
std::string NameOf(const std::string& hostPath);
// A host path that names the same file from any current directory.
std::string AbsolutePath(const std::string& hostPath);

// The host path of the existing file that `fileName` names in `dosDirectory`
// under the case rules above, or an empty optional when there is none.
std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName);

// What a DOS path (backslash or slash separating its parts, used as given,
// with no case matching) names on the host: nothing reachable, a directory,
// or something else (a file, a device).
enum class PathKind { Missing, Directory, Other };
PathKind KindOfPath(std::string_view dosPath);

// An existing file that the run only reads (SETUP.GE, AKA.PRO, TARNO.CTL
// ...), opened for reading only: a read-only file, or one on a read-only
// mount, is read all the same, and an overlay mount copies nothing up for it
// (it copies up whatever is opened for writing).
Opened OpenForReading(std::string_view dosDirectory, std::string_view fileName);
// The same for a host path (no case matching).
Opened OpenPathForReading(const std::string& hostPath);
// Opens a file that is going to be replaced, for reading only (the old file
// is never written: its replacement is a new file), once the host has said
// that this process may write it and replace it: no file, with the reason,
// when it can't be read or may not be written. A file without any write
// permission bit is read-only for every user, root included, as DOS's
// read-only attribute is. Windows opens it with the access its replacement
// needs, so that a program that holds it without sharing it is met here.
Opened OpenPathToReplace(const std::string& hostPath);

// A file opened to append to, created (with the host's default permission
// bits) when missing: every write lands at the end of the file as it is at
// that moment, however many processes append at once (POSIX O_APPEND;
// Windows FILE_APPEND_DATA).
Opened OpenForAppending(const std::string& hostPath);

// Appends `text` and the host's line end (LF; CR LF on Windows) in one
// write; a failure throws.
void AppendLine(File& file, std::string_view text);

// Reads until `buffer` is full or the file ends; returns the bytes read.
std::size_t ReadUpTo(File& file, std::span<Byte> buffer);
// Reads exactly buffer.size() bytes; fewer is the disk read error (100).
void ReadExact(File& file, std::span<Byte> buffer);
// The disk read error of a file that ended before the bytes asked for.
IoError ShortRead(const File& file);
// Reads at a position without moving the file position; returns the bytes
// read. `kind` tells the fault seam what the read is for.
std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer,
                   FileOperation kind = FileOperation::Read);
// Writes all of `data`; a short write is the disk write error (101).
void WriteAll(File& file, std::span<const Byte> data);
void Seek(File& file, std::uint64_t offset);
std::uint64_t FileSize(File& file);
void Truncate(File& file, std::uint64_t size);
// Puts written data on the disk.
void Flush(File& file);

// Reads a file from its start in pieces (at most 64 KiB each, and no more
// than `limit` bytes in all when one is given), handing each piece to
// `take`, until the file ends, the limit is reached, or `take` returns
// false. Each piece is one read of the kind given; the last one may be short
// or empty. Returns the bytes read.
std::uint64_t ReadInPieces(File& file, FileOperation kind, std::optional<std::uint64_t> limit,
                           const std::function<bool(std::span<const Byte>)>& take);
// Whether the file holds exactly `expected` (within `limit` bytes, when one
// is given: the file is then known to be no longer).
bool FileHolds(File& file, std::span<const Byte> expected, FileOperation kind,
               std::optional<std::uint64_t> limit = std::nullopt);
// Appends the whole of `from` to `to`.
void CopyContents(File& from, File& to);

// What the host tells of an existing file: enough to know it again (another
// program may save it while a run works), to see whether other names share
// it, and to give its replacement the same owner and mode.
struct FileFacts {
    std::uint64_t volume = 0;  // the device or volume it lies on
    std::uint64_t fileId = 0;  // its inode or file index there
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;  // since 1970-01-01 00:00 UTC
    std::uint32_t modifiedNanoseconds = 0;
    std::uint64_t linkCount = 1;
    std::uint32_t mode = 0;  // POSIX permission bits (07777); Windows file attributes
    std::uint32_t owner = 0, group = 0;  // POSIX user and group
    // The DOS attributes (read-only, hidden, system, archive) where a POSIX
    // host shows them (NTFS through ntfs-3g); Windows keeps them in `mode`.
    std::optional<std::uint32_t> dosAttributes;

    bool SameFile(const FileFacts& other) const { return volume == other.volume && fileId == other.fileId; }
    // The same file with the same size and modification time: as far as its
    // facts tell, nobody has saved it since.
    bool Unchanged(const FileFacts& other) const {
        return SameFile(other) && size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds;
    }
    // A modification time in whole milliseconds or coarser (FAT keeps two
    // seconds, ext3 one, exFAT ten milliseconds): a save made soon after the
    // last one can keep the time, so the bytes must be compared too.
    bool CoarseTime() const { return modifiedNanoseconds % 1'000'000 == 0; }
};

// The facts of an open file.
FileFacts Inspect(File& file);
// The facts of the file at a path (following symbolic links), or empty when
// there is none.
std::optional<FileFacts> InspectPath(const std::string& hostPath);
// The facts of what the path itself names: a symbolic link's own, never
// those of the file it leads to (so a link is never taken for a second name
// of that file); empty when there is nothing by that name.
std::optional<FileFacts> InspectPathItself(const std::string& hostPath);

// The file that replacing `fileName` in `dosDirectory` replaces.
struct ReplaceTarget {
    // The name as the directory holds it (the spelling on disk of an
    // existing case variant), or, for a new file, `fileName` as the program
    // spells it.
    std::string namedPath;
    // The file replaced: `namedPath` itself, or where its symbolic links
    // lead. For a link that leads nowhere, the file the link would name once
    // created.
    std::string path;
    bool exists = false;       // `path` is an existing file
    bool throughLink = false;  // `namedPath` is a symbolic link
};
ReplaceTarget ResolveTarget(std::string_view dosDirectory, std::string_view fileName);

// Creates a new file that must not exist yet, for reading and writing, with
// the host's default permission bits for new files. Empty when the name is
// taken; other failures throw.
std::optional<File> CreateExclusive(const std::string& hostPath);
// Checks, without creating anything, that CreateExclusive(hostPath) could
// create the file: the name's parts are no longer than the host allows, and
// its directory exists, is a directory and lets this process create files in
// it. Throws IoError with the error that creating the file would give.
void CheckCreatable(const std::string& hostPath);
// Gives a file this run created the owner, group and mode (Windows: the
// attributes) of the file it replaces, as far as the host lets it: a change
// the process may not make (another owner, as an ordinary user) or the file
// system cannot hold (FAT has neither owners nor modes) is left out; any
// other failure throws.
void CopyOwnerAndMode(File& file, const FileFacts& model);
// Replaces `toHostPath` by `fromHostPath` in one step. Where another
// program holds the file open so that it may not be replaced (a share:
// HostCause::inUse), it is tried again for about two seconds first: a node
// of the board that only reads the file closes it soon.
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath);
// Waits before the next try of a step that met what another program holds
// for a moment (a file in use, a folder another run is in), the `tries`-th
// so far, for a time with a random part (two runs that met do not meet again
// at once); false, at once, when about two seconds have passed in all.
bool WaitBeforeTryingAgain(int tries);
// Swaps the names of two existing files in one step (Linux: renameat2 with
// RENAME_EXCHANGE): each name then names the other's file, and no moment
// passes in which either name is missing or names a third file. False, with
// nothing changed, where the file system or the host has no such step (FUSE,
// some network file systems, Windows); other failures throw.
bool ExchangeFiles(const std::string& firstHostPath, const std::string& secondHostPath);
// Outcomes of a step that must not take a name another file has: done, the
// name taken (nothing changed), or no such step here (nothing changed).
enum class NameOutcome { Done, NameTaken, NotPossible };
// Renames `fromHostPath` to `toHostPath` only where no file has that name
// (Linux: RENAME_NOREPLACE; Windows: MoveFileEx without replacing). Other
// failures throw.
NameOutcome RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath);
// Gives the file at `existingHostPath` the second name `newHostPath`;
// NotPossible where the file system holds no such link (FAT), not across the
// two directories, or not for this user. Other failures throw.
NameOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath);
// Puts the names a run changed in a directory on the disk (POSIX: fsync of
// the directory; Windows: FlushFileBuffers of the directory), so that a
// power cut can't bring back the old files. A file system that can't do
// that is no failure.
void SyncDirectory(const std::string& hostDirectory);
// Removes a file; a file that is already gone is no failure. One that
// another program holds open (a share) is tried again as RenameReplacing is.
void RemoveFile(const std::string& hostPath);
// Makes a folder in one step that fails when the name is taken (NameTaken).
// Other failures throw.
NameOutcome MakeDirectory(const std::string& hostPath);
// Removes an empty folder without reporting anything (one that holds
// anything, or is gone, stays as it is).
void RemoveDirectoryQuietly(const std::string& hostPath) noexcept;
// Removes a file without reporting anything (cleanup while a run ends).
void RemoveQuietly(const std::string& hostPath) noexcept;
// The names in a directory (none when it can't be listed).
std::vector<std::string> ListDirectory(const std::string& hostDirectory);

// A read lease (Linux): while it is held, a program that opens the file for
// writing is held off, and the lease tells of it. Taken on a file opened for
// reading only.
enum class LeaseOutcome {
    Held,
    OpenForWriting,  // another program has the file open for writing now
    Unavailable,     // no leases here (network file systems, another owner's file, Windows)
};
LeaseOutcome TakeReadLease(File& file);
// Whether no program has begun to open the file for writing since the lease
// was taken.
bool LeaseIntact(File& file);

// Whether every run that can reach `hostDirectory` sees the locks taken in
// it, as on a local file system of this machine; network and FUSE file
// systems may keep a lock per machine or per mount.
bool LocksSeenByEveryRun(const std::string& hostDirectory);
// Whether a file keeps its identity (volume and file number) across a
// remount or a reboot, and is seen with the same by every run: true on the
// local disk file systems that number their files for good (ext4, XFS,
// Btrfs, NTFS ...); false on FAT, which numbers files as it meets them, and
// on network and FUSE file systems, which may number them per mount.
bool FileIdsStable(const std::string& hostDirectory);

// One run at a time in a directory: a lock that the host ends with the
// process, however it ends, so no lock is ever left behind by a run that was
// killed. POSIX locks the directory itself (flock); Windows locks a byte far
// past the end of `anchorFileName`, a file in it that every run needs anyway
// (no program reads there).
enum class LockOutcome {
    Held,         // this process holds the lock now
    Busy,         // another process holds it
    Unsupported,  // the file system has no locks (or the directory can't be reached: the steps that need it say so)
    Failed,       // the host failed to take it (an I/O error, no memory, no descriptor left): see `failure`
};
struct DirectoryLock {
    File handle;          // the directory (POSIX) or the anchor file in it (Windows), held open
    FileFacts directory;  // the directory's own facts, to know it again under another name
    HostCause failure;    // why the lock could not be taken (LockOutcome::Failed)
};
LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock);

// ---------------------------------------------------------------- test seams

// Makes the Nth file operation from now on (1-based, every kind above
// counted) fail as the host would with `hostError`, or, with
// `interruptInstead`, let it succeed but act as if the user pressed Ctrl-C
// at that moment. With `keepsFailing`, every later operation fails the same
// way (a disk that keeps failing). failAt 0 switches it off.
struct FaultPlan {
    long failAt = 0;
    int hostError = 0;
    bool interruptInstead = false;
    bool keepsFailing = false;
};
void InjectFault(FaultPlan plan);
long FileOperationsSoFar();

// Called for every counted file operation, with the file name where the
// operation names one.
using FileOperationObserver = void (*)(FileOperation operation, std::string_view path);
void ObserveFileOperations(FileOperationObserver observer);

// Makes the file systems of this host behave like one that lacks what is
// named, as FAT, FUSE and network file systems do: each error number given
// is what that call then fails with (0: the call as it is).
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
const FileSystemTraits& SimulatedFileSystem();

// Internal to the host layer: counts one operation (with the file it names,
// for the observer) and returns the host error to fail it with, or 0.
int CountFileOperation(FileOperation operation = FileOperation::Other, std::string_view path = {});

}  // namespace tarno::host
