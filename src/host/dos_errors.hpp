// The exit codes of file failures that the program does not test itself.
// A batch file on DOS saw the DOS error number (or the runtime's disk error
// code); the host's own error is mapped onto the number that means the same.
// Beside the number, a failure keeps its cause for the sysop: the file, what
// was done with it, and the host's own words for what went wrong.
#pragma once

#include <string>
#include <string_view>

namespace tarno::host {

// DOS error numbers and disk error codes used as exit codes. No two meanings
// share a number.
enum DosError : int {
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    NotSameDevice = 17,
    DiskReadError = 100,   // a read delivered fewer bytes than requested
    DiskWriteError = 101,  // a write could not be completed (disk full included)
    WriteProtected = 150,
    DriveNotReady = 152,
    SeekError = 156,
    GeneralFailure = 162,  // a device error that can't be told apart from others
};

// Maps a C library error number (errno, on every host) onto its DOS error
// number.
int DosErrorFromHost(int hostError);

// Why an operation failed, set once where the failure is thrown.
struct HostCause {
    std::string path;       // the file as the host spells it ("" where there is none)
    std::string operation;  // what was done: "open", "fsync", "rename" ... ("" where not known)
    std::string reason;     // the host's words (strerror; FormatMessage on Windows), or the program's
    // The host refused because another program, here or on another machine,
    // holds the file open (a sharing violation): it may succeed once that
    // program has closed it.
    bool inUse = false;

    bool Known() const { return !reason.empty(); }
    // "<path>: <operation>: <reason>", leaving out what is not known.
    std::string Described() const;
};

// Thrown by a file operation that fails where the phase does not test the
// result; the run ends with the code as a checked stop. `opening` marks the
// failure to open or create a file, which a phase may report as a message of
// its own instead.
struct IoError {
    int dosCode;
    bool opening = false;
    HostCause cause{};
};

// The host's words for a C library error number.
std::string HostReason(int hostError);

// Throws the IoError of a host error number, with its cause.
[[noreturn]] void ThrowHostError(int hostError, std::string_view operation = {}, std::string_view path = {});

}  // namespace tarno::host
