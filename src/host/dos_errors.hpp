// The exit codes of file failures that the program does not test itself.
// A batch file on DOS saw the DOS error number (or the runtime's disk error
// code); the host's own error is mapped onto the number that means the same.
#pragma once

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

// Thrown by a file operation that fails where the phase does not test the
// result; the run ends with the code as a checked stop. `opening` marks the
// failure to open or create a file, which a phase may report as a message of
// its own instead.
struct IoError {
    int dosCode;
    bool opening = false;
};

[[noreturn]] void ThrowHostError(int hostError);

}  // namespace tarno::host
