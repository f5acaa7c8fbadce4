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
//
// Opening is tested by the phases (an unopenable file is a message of their
// own), so the open functions return an empty optional. Every other operation
// throws IoError with the DOS error number when the host reports a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/bytes.hpp"
#include "host/dos_errors.hpp"

namespace tarno::host {

// An open file. Closing through Close() reports failures; the destructor
// closes silently (the run is already ending then).
class File {
public:
    File() = default;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    File& operator=(File&& other) noexcept;
    ~File();

    bool IsOpen() const { return handle_ != -1; }
    std::intptr_t Handle() const { return handle_; }
    void Close();

private:
    std::intptr_t handle_ = -1;
};

// The host path of `dosDirectory` + `fileName`, with backslashes turned into the
// host's separator. No case matching.
std::string HostPath(std::string_view dosDirectory, std::string_view fileName);

// The host path of the existing file that `fileName` names in `dosDirectory`
// under the case rules above, or an empty optional when there is none.
std::optional<std::string> FindExisting(std::string_view dosDirectory, std::string_view fileName);

// What a DOS path (backslash or slash separating its parts, used as given,
// with no case matching) names on the host: nothing reachable, a directory,
// or something else (a file, a device).
enum class PathKind { Missing, Directory, Other };
PathKind KindOfPath(std::string_view dosPath);

// An existing binary file, opened for reading and writing (so a file that
// can't be written counts as unopenable, as on DOS).
std::optional<File> OpenBinary(std::string_view dosDirectory, std::string_view fileName);

// An existing text file, opened for reading only.
std::optional<File> OpenForReading(std::string_view dosDirectory, std::string_view fileName);

// Reads until `buffer` is full or the file ends; returns the bytes read.
std::size_t ReadUpTo(File& file, std::span<Byte> buffer);
// Reads exactly buffer.size() bytes; fewer is the disk read error (100).
void ReadExact(File& file, std::span<Byte> buffer);
// Reads at a position without moving the file position; returns the bytes read.
std::size_t ReadAt(File& file, std::uint64_t offset, std::span<Byte> buffer);
// Writes all of `data`; a short write is the disk write error (101).
void WriteAll(File& file, std::span<const Byte> data);
void Seek(File& file, std::uint64_t offset);
std::uint64_t FileSize(File& file);
void Truncate(File& file, std::uint64_t size);
// Puts written data on the disk.
void Flush(File& file);

// Test seam: make the Nth file operation from now on (1-based: opens,
// creations, reads, writes, seeks, size queries, truncations, flushes,
// permission copies, renames, removals, closes) fail as the host would with
// `hostError`, or, with `interruptInstead`, let it succeed but act as if the user
// pressed Ctrl-C at that moment. failAt 0 switches it off.
struct FaultPlan {
    long failAt = 0;
    int hostError = 0;
    bool interruptInstead = false;
};
void InjectFault(FaultPlan plan);
long FileOperationsSoFar();

enum class FileOperation {
    Open, Create, Read, Write, Seek, Size, Truncate, Flush, Permissions, Rename, Remove, Close,
    Other,  // a host operation not told apart
};

// Test seam: called for every counted file operation, with the file name
// where the operation names one (opens, creations, renames, removals).
using FileOperationObserver = void (*)(FileOperation operation, std::string_view path);
void ObserveFileOperations(FileOperationObserver observer);

// Internal to the host layer: counts one operation and returns the host error
// to fail it with, or 0.
int CountFileOperation(FileOperation operation = FileOperation::Other, std::string_view path = {});

}  // namespace tarno::host

namespace tarno::host {

// Primitives for staged writing (see staged_file.hpp). Paths are host paths.

// Creates a new file that must not exist yet, for reading and writing, with
// the host's default permission bits for new files. Empty when the name is
// taken; other failures throw.
std::optional<File> CreateExclusive(const std::string& hostPath);
// Checks, without creating anything, that CreateExclusive(hostPath) could
// create the file: the name's parts are no longer than the host allows, and
// its directory exists, is a directory and lets this process create files in
// it. Throws IoError with the error that creating the file would give.
void CheckCreatable(const std::string& hostPath);
// Gives an open file the permission bits of the file at `modelHostPath`.
void CopyPermissions(File& file, const std::string& modelHostPath);
// Replaces `toHostPath` by `fromHostPath` in one step.
void RenameReplacing(const std::string& fromHostPath, const std::string& toHostPath);
// Removes a file; a file that is already gone is no failure.
void RemoveFile(const std::string& hostPath);
// Removes a file without reporting anything (cleanup while a run ends).
void RemoveQuietly(const std::string& hostPath) noexcept;
// A text that makes temporary names of this process unique.
std::string ProcessTag();

}  // namespace tarno::host
