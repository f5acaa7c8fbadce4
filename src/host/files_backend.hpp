// The system calls behind files.cpp: one set per host, in files_posix.cpp
// and files_windows.cpp, and internal to the host layer.
//
// Each function here is one call of the host's API, or the few a single
// question needs. Everything that is the same on every host is in files.cpp
// above them: the fault seam, the simulated file systems' error numbers and
// what the program makes of an error (a file system that can't hold a mode
// or a link, a directory that can't be synced), the loops that retry a short
// read or write, and the DOS path texts. A port to another host writes this
// set again, and nothing else of the file layer. Nothing outside files.cpp
// calls these: every host call passes the fault seam there.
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
std::string AbsolutePath(const std::string& hostPath);

// The host's name for an operation, as a failure's cause names it (the
// system call, or the API function).
std::string_view OperationWord(FileOperation operation);

// Closes a handle (of the file at `path`); a failure is thrown.
void Close(std::intptr_t handle, const std::string& path);
// Closes a handle and ignores any failure.
void CloseQuietly(std::intptr_t handle) noexcept;

// Opens an existing data file at a host path (no case matching) for reading:
// no file when it can't be opened (missing, a directory or device, no
// permission), with the reason. `toReplace` asks, on Windows, for the access
// a replacement needs (deleting it), taking nothing of other programs'
// sharing.
Opened OpenPath(const std::string& hostPath, bool toReplace);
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
Opened OpenPathForAppending(const std::string& hostPath);
void CheckCreatable(const std::string& hostPath);
// How a line of a text file ends on this host: LF, or CR LF on Windows.
std::string_view TextLineEnd();
// `injected` is the fault seam's error for the change of the mode (0: none).
void CopyOwnerAndMode(File& file, const FileFacts& model, int injected);
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath);
// 0, or the host's error as an errno value (EINVAL, ENOSYS, EOPNOTSUPP where
// the file system or the host has no exchange).
int ExchangeNames(const std::string& firstHostPath, const std::string& secondHostPath);
// 0, or the host's error as an errno value: EEXIST when `toHostPath` is
// taken; EINVAL, ENOSYS, EOPNOTSUPP where the host can't refuse it in the
// rename itself.
int RenameIfFree(const std::string& fromHostPath, const std::string& toHostPath);
// 0, or the host's error as an errno value (ENOENT included).
int Remove(const std::string& hostPath);
void RemoveQuietly(const std::string& hostPath) noexcept;
// 0, or the host's error as an errno value (EEXIST when the name is taken).
int MakeDirectory(const std::string& hostPath);
void RemoveDirectoryQuietly(const std::string& hostPath) noexcept;
// 0, or the host's error as an errno value (EEXIST when the name is taken;
// EPERM, EXDEV, EMLINK ... where no such link can be made).
int HardLink(const std::string& existingHostPath, const std::string& newHostPath);
// 0 once the names are on the disk (or when the directory can't be opened
// to sync it for want of permission: no fault of the disk), or the errno
// value of the sync.
int SyncDirectory(const std::string& hostDirectory);
std::vector<std::string> ListDirectory(const std::string& hostDirectory);
// 0 once a read lease is held on the open file, or the errno value (EAGAIN:
// a writer has it open; anything else: no lease to be had).
int TakeReadLease(File& file);
bool LeaseIntact(File& file);
bool LocksSeenByEveryRun(const std::string& hostDirectory);
bool FileIdsStable(const std::string& hostDirectory);
LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock);

}  // namespace tarno::host::os

namespace tarno::host {

// Shared by both hosts (files.cpp).

// Errors of a change that the file system cannot hold or this process may
// not make: FAT has no owners, no modes and no links (EPERM from vfat and
// exfat, ENOSYS or ENOTSUP through FUSE), and an ordinary user may not give
// a file away. The fault seam and the simulated file systems speak errno on
// every host.
bool CannotHold(int error);

// Errors of locking a directory that mean "this file system has no locks"
// (NFS without a lock manager, some FUSE and network file systems; EBADF
// where locks need a file open for writing): the run goes on without one.
bool MeansNoLocks(int error);

}  // namespace tarno::host
