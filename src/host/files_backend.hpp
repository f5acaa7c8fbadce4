// The system calls behind files.cpp: one set per host, in files_posix.cpp
// and files_windows.cpp, and internal to the host layer.
//
// Each function here is one call of the host's API, or the few a single
// question needs. Everything that is the same on every host is in files.cpp
// above them: the fault seam, the simulated file systems' error numbers and
// what the program makes of an error (a file system that can't hold a mode
// or a link, a directory that can't be synced), the loops that retry a short
// read or write, and the DOS path texts. A port to another host writes this
// set again, and nothing else of the file layer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

namespace tarno::host::os {

// The characters that end the directory part of a host path, and the one
// the host writes between directories.
std::string_view PathSeparators();
char Separator();

// The host's name for an operation, as a failure's cause names it (the
// system call, or the API function).
std::string_view OperationWord(FileOperation operation);

// Closes a handle (of the file at `path`); a failure is thrown.
void Close(std::intptr_t handle, const std::string& path);
// Closes a handle and ignores any failure.
void CloseQuietly(std::intptr_t handle) noexcept;

// Opens an existing data file at a host path (no case matching) for reading:
// empty when it can't be opened (missing, a directory or device, no
// permission), with the reason told to NoteOpenFailure.
std::optional<File> OpenPath(const std::string& hostPath);
// Why this process may not write the open file `file` (whose facts are
// `facts`), or nothing when it may: POSIX asks the permission bits (none
// for writing: read-only for everyone) and then the access check for the
// effective user (which also knows a read-only mount); Windows asks the
// read-only attribute and then the file's access rights.
std::optional<HostCause> WriteRefusal(File& file, const FileFacts& facts);

// The case variant rules of files.hpp, with the host's own way of listing a
// directory (FindExisting).
std::optional<std::string> FindExisting(const std::string& hostDirectory, std::string_view fileName);
PathKind KindOfPath(const std::string& hostPath);
// Follows an existing target's symbolic links (ResolveTarget).
void FollowLinks(ReplaceTarget& target);

// One read of at most buffer.size() bytes, at the file position or, when
// `at` is given, at that offset without moving the file position: the bytes
// read, 0 at the end of the file. An interrupted call is tried again here.
std::size_t ReadOnce(File& file, std::span<Byte> buffer, const std::uint64_t* at);
// One write of at most data.size() bytes at the file position: the bytes
// written. An interrupted call is tried again here.
std::size_t WriteOnce(File& file, std::span<const Byte> data);
void Seek(File& file, std::uint64_t offset);
std::uint64_t Size(File& file);
// Sets the end of the file; the file position stays where it was.
void Truncate(File& file, std::uint64_t size);
void Flush(File& file);

FileFacts Inspect(File& file);
std::optional<FileFacts> InspectPath(const std::string& hostPath);
std::optional<FileFacts> InspectPathItself(const std::string& hostPath);

std::optional<File> CreateExclusive(const std::string& hostPath);
void CheckCreatable(const std::string& hostPath);
// Opens a file for appending only, creating it when missing (OpenForAppending).
// Empty when it can't be opened, with the reason told to NoteOpenFailure.
std::optional<File> OpenPathForAppending(const std::string& hostPath);
// How a line of a text file ends on this host: LF, or CR LF on Windows.
std::string_view TextLineEnd();
// `injected` is the fault seam's error for the change of the mode (0: none).
void CopyOwnerAndMode(File& file, const FileFacts& model, int injected);
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath);
// Whether the host has a call that exchanges two names (Linux: renameat2).
bool HasExchange();
// 0, or the host's error as an errno value (EINVAL, ENOSYS, EOPNOTSUPP where
// the file system or the host has no exchange).
int ExchangeNames(const std::string& firstHostPath, const std::string& secondHostPath);
// 0, or the host's error as an errno value: EEXIST when `toHostPath` is
// taken; EINVAL, ENOSYS, EOPNOTSUPP where the host can't refuse it in the
// rename itself.
int RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath);
// 0, or the host's error (ENOENT included) as an errno value.
int Remove(const std::string& hostPath);
void RemoveQuietly(const std::string& hostPath) noexcept;
LinkOutcome HardLink(const std::string& existingHostPath, const std::string& newHostPath);
// 0 once the names are on the disk (or when the directory can't be opened
// to sync it for want of permission: no fault of the disk), or the errno
// value of the sync.
int SyncDirectory(const std::string& hostDirectory);
std::vector<std::string> ListDirectory(const std::string& hostDirectory);
std::string ProcessTag();
// The name of this machine, as a lock file names its holder.
std::string HostName();
// Whether the process `processId` of this machine is still running (a
// process that this one may not signal is running all the same).
bool ProcessRunning(std::uint64_t processId);
// Whether every run that can reach `hostDirectory` sees the locks taken in
// it: a local file system of this machine (ext4, XFS, Btrfs, tmpfs, FAT,
// an overlay ...). Network and FUSE file systems may keep locks per machine
// or per mount, so a run elsewhere may not see them.
bool LocksSeenByEveryRun(const std::string& hostDirectory);
LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock);

}  // namespace tarno::host::os

namespace tarno::host {

// Shared by both hosts (files.cpp).

// Notes why an open gave an empty optional (LastOpenFailure).
void NoteOpenFailure(HostCause cause);

// Fails the operation when the fault seam says so. `path` is what the seam's
// observer is told (a name where the operation names one); `file`, where
// given, is the path the failure's cause names instead.
void CheckInjectedFault(FileOperation operation, std::string_view path = {}, std::string_view file = {});

// Errors of a change that the file system cannot hold or this process may
// not make: FAT has no owners, no modes and no links (EPERM from vfat and
// exfat, ENOSYS or ENOTSUP through FUSE), and an ordinary user may not give
// a file away. The fault seam and the simulated file systems speak errno on
// every host.
bool CannotHold(int error);

// The loops of ReadUpTo/ReadAt and WriteAll, outside the fault seam (for
// the lock file, whose operations the seam does not count): reads until
// `buffer` is full or the file ends, at the file position or at `at`;
// writes all of `data`, a write that takes nothing being the disk write
// error.
std::size_t ReadFull(File& file, std::span<Byte> buffer, const std::uint64_t* at);
void WriteFull(File& file, std::span<const Byte> data);

// What an errno value means for giving a file the second name `newPath`.
LinkOutcome LinkOutcomeOf(int error, const std::string& newPath);

// Errors of a file system (or host) that has no exchange of two names and no
// rename that refuses a taken name: FUSE, some network file systems, and
// hosts without renameat2.
bool CannotExchange(int error);

// Errors of locking a directory that mean "this file system has no locks"
// (NFS without a lock manager, some FUSE and network file systems; EBADF
// where locks need a file open for writing): the run goes on without one.
bool MeansNoLocks(int error);

}  // namespace tarno::host
