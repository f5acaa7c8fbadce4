/*
 * Puts the host's console calls behind one shared colour and one switch for interruptions.
 * Numbers, characters and addresses all end in WriteText, which looks for an interruption and then
 * writes in the current colour. EndLine, SayUtf8 and ClearScreen make the same check themselves,
 * and a colour change affects only later writes.
 */
#include "run/console.hpp"

#include <string>

#include "host/console_output.hpp"
#include "host/interrupt.hpp"
#include "run/run.hpp"

namespace tarno {

namespace {
host::ConsoleAttribute current{};
bool interruptible = true;
}  // namespace

void CheckInterrupt() {
    if (!interruptible || !host::InterruptPending()) return;
    // Cleared before anything else, so that a write made while the run finishes does not come back
    // in here. For the same reason "^C" goes straight to the host and not through WriteText.
    host::ClearInterrupt();
    host::ConsoleWrite("^C", current);
    host::ConsoleLineEnd();
    Finish(FatalError);
}

void SetInterruptible(bool on) { interruptible = on; }

void ResetConsoleColours() { current = host::ConsoleAttribute{}; }

void WriteText(std::string_view text) {
    CheckInterrupt();
    host::ConsoleWrite(text, current);
}

void WriteNumber(std::uint32_t value) { WriteText(std::to_string(value)); }

void WriteChar(char c) { WriteText(std::string_view(&c, 1)); }

void EndLine() {
    CheckInterrupt();
    host::ConsoleLineEnd();
}

void Say(std::string_view text) {
    WriteText(text);
    EndLine();
}

void SayUtf8(std::string_view utf8) {
    CheckInterrupt();
    host::WriteStandardOutputLine(utf8);
}

void WriteAddress(const NetAddress& address) {
    WriteNumber(address.Zone);
    WriteText(":");
    WriteNumber(address.Net);
    WriteText("/");
    WriteNumber(address.Node);
}

// Values are masked, not refused: foreground 17 becomes 1, and DarkGray (8) as a background
// becomes 0, Black.
void SetForeground(int colour) { current.foreground = colour & 15; }
void SetBackground(int colour) { current.background = colour & 7; }

void ClearScreen() {
    CheckInterrupt();
    host::ConsoleClearScreen();
}

}  // namespace tarno
