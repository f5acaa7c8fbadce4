// Console operations used by every phase. Text is code page 437; all output
// of the system passes through here, in the current colours. Each write first
// looks for a pending interruption by the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/state.hpp"

namespace tarno {

enum Colour : int {
    Black = 0,
    Blue = 1,
    Red = 4,
    LightGray = 7,
    DarkGray = 8,
    LightCyan = 11,
    Yellow = 14,
};

void WriteText(std::string_view text);
void WriteNumber(std::uint32_t value);
void WriteChar(char c);
void EndLine();
void Say(std::string_view text);
// A line of UTF-8 text written as it is, in the default colours: what the run
// words in other characters than code page 437 (a warning that quotes a
// TARNO.CTL saved in another form).
void SayUtf8(std::string_view utf8);
void WriteAddress(const NetAddress& address);
void SetForeground(int colour);
void SetBackground(int colour);
void ClearScreen();

// Ends the run as an interruption when the user pressed Ctrl-C: "^C", a line
// end, exit code 255.
void CheckInterrupt();

// After the files are in place an interruption no longer changes the
// outcome, so it is not noticed any more.
void SetInterruptible(bool interruptible);

// Back to the colours the console has at start (and no line said yet).
void ResetConsoleColours();

// The last whole line said on the console, in UTF-8: the line that ended the
// run ("Done", a message, "^C"), for --log.
const std::string& LastLineSaid();

}  // namespace tarno
