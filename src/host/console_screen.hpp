// The host's side of the console (internal to the host layer): the system
// calls behind console_output.cpp, which holds everything else once.
//
// Output is bytes on a descriptor everywhere. A Windows console is driven
// through its own API instead, as a "screen": its colours as the console's
// text attributes, its glyphs as UTF-16. Where the host has no such screen
// (POSIX), ScreenBehind is always false and the other Screen functions are
// never called.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/console_output.hpp"

namespace tarno::host {

// Writes as much of `bytes` as the descriptor takes in one call: the count,
// or -1 with errno set (EINTR included; the caller tries again).
long WriteToDescriptorOnce(int descriptor, std::string_view bytes);

// Closes a descriptor: 0, or -1 with errno set.
int CloseDescriptor(int descriptor);

// Ignores the signal of a write into a pipe nobody reads (where there is
// one).
void IgnoreClosedPipeSignal();

// Remembers a failure of the screen behind standard output, worded by the
// host (console_output.cpp keeps the first failure of either kind).
void NoteScreenFailure(int hostError, std::string reason);

// Whether a descriptor is a terminal that shows colours and clears.
bool IsTerminal(int descriptor);

// Whether a console screen is behind the descriptor.
bool ScreenBehind(int descriptor);

// Standard output becomes the screen behind `descriptor` (colours only in
// the Terminal mode); its colours at this moment are the defaults it goes
// back to. Detaching forgets the screen.
void AttachScreen(int descriptor, ConsoleMode mode);
void DetachScreen();
// Text in code page 437, held until the line ends.
void ScreenWrite(std::string_view cp437, ConsoleAttribute attribute);
// A line of UTF-8, written as it is.
void ScreenWriteUtf8Line(std::string_view utf8);
void ScreenLineEnd();
void ScreenClear();
void ScreenFlush();
// A line of UTF-8 on the screen behind standard error.
void ScreenWriteErrorLine(std::string_view utf8);

}  // namespace tarno::host
