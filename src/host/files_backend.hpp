// The system calls behind files.cpp, one set per host (files_posix.cpp,
// files_windows.cpp), each one call of the host's API or the few one question
// needs. Only files.cpp calls them, so every host call passes the seam; a
// port to another host writes this set again, and nothing else of the file
// layer. A result `int` is 0 or the host's error as an errno value.
#pragma once

#include "host/files.hpp"

namespace tarno::host::os {

// What ends a directory part of a path, the one the host writes there first.
std::string_view PathSeparators();
std::string AbsolutePath(const std::string& hostPath);
// The host's name for an operation (its call), as a failure's cause says.
std::string_view OperationWord(FileOperation operation);
// How a line of a text file ends here: LF, or CR LF on Windows.
std::string_view TextLineEnd();

void Close(std::intptr_t handle, const std::string& path);
void CloseQuietly(std::intptr_t handle) noexcept;

// An existing data file (no directory, no device) opened for reading;
// `toReplace` asks, on Windows, for the access its replacement needs.
Opened OpenPath(const std::string& hostPath, bool toReplace);
Opened OpenPathForAppending(const std::string& hostPath);
// Why this process may not write the open file (of `facts`), or nothing.
std::optional<HostCause> WriteRefusal(File& file, const FileFacts& facts);

// A file found by its asked spelling in a directory that lists no names.
std::optional<std::string> FindUnlisted(const std::string& hostDirectory, std::string_view fileName);
PathKind KindOfPath(const std::string& hostPath);
void FollowLinks(ReplaceTarget& target);

// One read (at the file position, or at `at` leaving it) or one write: the
// bytes done, 0 at the end; an interrupted call tried again.
std::size_t ReadOnce(File& file, std::span<Byte> buffer, std::optional<std::uint64_t> at);
std::size_t WriteOnce(File& file, std::span<const Byte> data);
void Flush(File& file);

FileFacts Inspect(File& file);
std::optional<FileFacts> InspectPath(const std::string& hostPath, bool followLinks);

std::optional<File> CreateExclusive(const std::string& hostPath);
void CheckCreatable(const std::string& hostPath);
// The errors that the changes of the owner and of the mode are to fail with
// (the fault seam's or the simulated file system's; 0: none).
void CopyOwnerAndMode(File& file, const FileFacts& model, int ownerError, int modeError);
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath);
// Swaps two names (`exchange`) or renames where no file has the name: EINVAL,
// ENOSYS, EOPNOTSUPP where there is no such step; EEXIST where the name is
// taken (HardLink too); EPERM, EXDEV, EMLINK where no link can be made.
int RenameNotReplacing(const std::string& fromHostPath, const std::string& toHostPath, bool exchange);
int MakeDirectory(const std::string& hostPath);  // EEXIST where the name is taken
void RemoveDirectoryQuietly(const std::string& hostPath) noexcept;
int HardLink(const std::string& existingHostPath, const std::string& newHostPath);
int Remove(const std::string& hostPath);  // ENOENT included
void RemoveQuietly(const std::string& hostPath) noexcept;
int SyncDirectory(const std::string& hostDirectory);  // 0 too where it may not be opened (no fault of the disk)
std::vector<std::string> ListDirectory(const std::string& hostDirectory);
int TakeReadLease(File& file);  // EAGAIN: a writer has it open; anything else: no lease to be had
bool LeaseIntact(File& file);
bool LocksSeenByEveryRun(const std::string& hostDirectory);
bool FileIdsStable(const std::string& hostDirectory);  // of a folder whose locks every run sees
// A failure of the host throws (`lock.failure` then tells it).
LockOutcome LockDirectory(const std::string& hostDirectory, std::string_view anchorFileName, DirectoryLock& lock);

// In files.cpp, for the hosts and the simulated file systems (errno values): a
// change the file system can't hold or this user may not make (FAT has no
// owners, modes or links: EPERM, ENOSYS or ENOTSUP through FUSE); a refused
// rename that replaces (HostCause::inUse: a program holds the file); a lock of
// the directory refused with `error` (a failure of the host throws).
bool CannotHold(int error);
IoError RenameFailure(int error, const std::string& fromHostPath, const std::string& toHostPath);
LockOutcome LockRefused(int error, const std::string& hostDirectory);

}  // namespace tarno::host::os
