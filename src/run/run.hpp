// The run: start-up, the fixed sequence of phases, and every way it ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Exit codes of the program (the DOS runtime's codes, kept for batch files).
enum ExitCode : int {
    Success = 0,
    ChangesPending = 1,     // --check: a real run would change MGROUPS.PB or MSGAREAS.PB
    FatalError = 255,       // a message line: missing variable, unopenable file, short read ...
    OutOfMemory = 254,      // "Insufficient memory"
    FormatMismatch = 251,   // wrong revision or record size
    RangeError = 201,       // a value outside the range of the field that receives it
    HeapExhausted = 203,    // no memory left for area records
    ArithmeticOverflow = 215,
};

// The exit codes of the refusals of an unattended run, which change nothing:
// no run without their options ends with them, nor is either a DOS error
// number.
enum RefusalCode : int {
    StrictWarning = 253,      // --strict: the run had a warning
    ChangeCapExceeded = 252,  // --max-changes: more records of MSGAREAS.PB would change
};

// The environment as the run sees it: the value of a variable, if set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

// The whole program: banner, environment, optional "clear", the six phases,
// "Done"; or, for the options --help and --version, only their text (see
// run/options.hpp). With --dry-run every phase runs as in a real run, and
// instead of putting the files in place the run tells what that would
// change. Returns the exit code. Console output goes wherever the host
// console was pointed; the state is reset first, so runs can follow each
// other in one process.
int Run(const std::vector<std::string>& arguments, const EnvironmentLookup& environment);

// Ends the run after Say(message).
[[noreturn]] void Fail(std::string_view message, int code);
// The same, and then the cause (UTF-8) on standard error ("tarno: ..."),
// and after it each of `notes`.
[[noreturn]] void Fail(std::string_view message, int code, std::string_view cause,
                       const std::vector<std::string>& notes = {});
// Fail(message, 255) for `fileName` in `dosDirectory` (the folder of the
// variable `variable`; "" for the current folder), which could not be opened
// ("Unable to open AKA.PRO"). Standard error says why: the file is not in
// its folder, or `cause`, the host's reason (a folder that is not there was
// told when the run began).
[[noreturn]] void FailUnableToOpen(std::string_view message, std::string_view fileName, std::string_view dosDirectory,
                                   std::string_view variable, std::string_view cause);
// Ends the run without a message.
[[noreturn]] void Finish(int code);
// Ends the run at once as a checked stop: after all console output, the line
// "Runtime error NNN at <procedure>." goes to standard output, and then the
// cause, where one is given (UTF-8), to standard error.
[[noreturn]] void CheckedStop(int code, std::string cause = {});

// How a run ends before "Done"; thrown by Fail, Finish and CheckedStop and
// caught by Run.
struct RunEnd {
    int code;
    bool checkedStop;
    std::string cause = {};               // said on standard error after a checked stop's line
    std::vector<std::string> notes = {};  // said after the cause
};

// The procedure now running, named in the line of a checked stop.
extern std::string_view CurrentProcedure;

}  // namespace tarno
