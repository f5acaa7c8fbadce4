/*
 * Sends text to the host console in the current colours and gathers the code page 437 pieces of
 * the unfinished line beside it. When the line ends they are turned into UTF-8 and become the last
 * line said. Writing looks for Ctrl-C first, so a write may end the run instead of returning.
 */
#include "run/console.hpp"

#include <string>

#include "host/code_page_437.hpp"
#include "host/console_output.hpp"
#include "host/interrupt.hpp"
#include "run/run.hpp"

namespace tarno {

namespace {
host::ConsoleAttribute current{};
bool interruptible = true;
std::string lineSoFar;  // code page 437, since the last line end
std::string lastLine;   // UTF-8

void Written(std::string_view text) { lineSoFar += text; }

void LineEnded() {
    lastLine = host::Utf8FromCp437(lineSoFar);
    lineSoFar.clear();
}
}  // namespace

// Uses the host calls directly, since WriteText and EndLine would come back here. The mark joins
// text already on the line: after "12" the last line said is "12^C".
void CheckInterrupt() {
    if (!interruptible || !host::InterruptPending()) return;
    host::ClearInterrupt();
    host::ConsoleWrite("^C", current);
    host::ConsoleLineEnd();
    Written("^C");
    LineEnded();
    Finish(FatalError);
}

void SetInterruptible(bool on) { interruptible = on; }

void ResetConsoleColours() {
    current = host::ConsoleAttribute{};
    lineSoFar.clear();
    lastLine.clear();
}

const std::string& LastLineSaid() { return lastLine; }

void WriteText(std::string_view text) {
    CheckInterrupt();
    host::ConsoleWrite(text, current);
    Written(text);
}

void WriteNumber(std::uint32_t value) { WriteText(std::to_string(value)); }

void WriteChar(char c) { WriteText(std::string_view(&c, 1)); }

void EndLine() {
    CheckInterrupt();
    host::ConsoleLineEnd();
    LineEnded();
}

void Say(std::string_view text) {
    WriteText(text);
    EndLine();
}

// Leaves lineSoFar alone, so text begun with WriteText still waits for its EndLine.
void SayUtf8(std::string_view utf8) {
    CheckInterrupt();
    host::WriteStandardOutputLine(utf8);
    lastLine = utf8;
}

void WriteAddress(const NetAddress& address) {
    WriteNumber(address.Zone);
    WriteText(":");
    WriteNumber(address.Net);
    WriteText("/");
    WriteNumber(address.Node);
}

void SetForeground(int colour) { current.foreground = colour & 15; }
// Three bits are kept: 14 (Yellow) becomes background 6.
void SetBackground(int colour) { current.background = colour & 7; }

void ClearScreen() {
    CheckInterrupt();
    host::ConsoleClearScreen();
}

}  // namespace tarno
