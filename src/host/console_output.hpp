// The console on this host: standard output, rendered as UTF-8.
//
// The program writes code page 437 text with a 16-colour foreground and an
// 8-colour background, the way it did on the DOS text screen. On a terminal
// the colours become ANSI colour sequences and clearing the screen is real.
// When standard output is not a terminal (or NO_COLOR is set, or TERM is
// "dumb") nothing but the text itself is written. Either way every byte is
// shown as its code page 437 glyph, control bytes included, so text taken
// from a file can never put an escape sequence on the terminal.
//
// On Windows, standard output that is a console is written through the
// console API instead: the colours as the console's own text attributes, the
// glyphs as UTF-16, clearing the visible screen. Redirected output there is
// the same UTF-8 as elsewhere, with CR LF line ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarno::host {

enum class ConsoleMode { Plain, Terminal };

struct ConsoleAttribute {
    int foreground = 7;  // 0..15
    int background = 0;  // 0..7
};

// Where console output goes: a file descriptor, or a text kept in memory
// (for running the program inside a test).
void ConsoleToDescriptor(int descriptor, ConsoleMode mode);
void ConsoleToMemory(ConsoleMode mode);
std::string TakeConsoleMemory();
// Test seam: the console kept in memory takes `bytes` more bytes of standard
// output, and then fails every write as the host would with `hostError`
// (ENOSPC: a full disk; EPIPE: a reader that went away). Until the console
// is pointed anywhere again.
void LimitConsoleMemoryForTesting(std::size_t bytes, int hostError);
// Test seam: the console kept in memory takes every byte, and its close then
// fails as the host's would with `hostError` (a file system that reports a
// lost write only when the file is closed). Until the console is pointed
// anywhere again.
void FailConsoleCloseForTesting(int hostError);

// The mode standard output calls for, from whether it is a terminal and from
// the NO_COLOR and TERM variables.
ConsoleMode ConsoleModeForStandardOutput();

void ConsoleWrite(std::string_view cp437, ConsoleAttribute attribute);
void ConsoleLineEnd();
void ConsoleClearScreen();
// Writes everything still held back. Console output is kept per line and
// written out at every line end, so this matters only at the end of a run.
void ConsoleFlush();

// A line of UTF-8 text written after all console output as it is, bypassing
// colours and the code page 437 rendering: the ASCII line of a checked stop,
// tarno-show's JSON.
void WriteStandardOutputLine(std::string_view utf8);

// A text of the host (a path, a command-line argument) in UTF-8, to be
// shown as the host spells it: on POSIX it is that already; on Windows it
// is in the ANSI code page.
std::string Utf8FromHostText(std::string_view hostText);

// A write to the console's descriptor that failed: the first one since the
// console was pointed there (a write, the flush at the end, or the close).
// The program goes on either way; tarno keeps going as it always did, while
// tarno-show asks after every line and stops at the first failure.
struct OutputFailure {
    int hostError = 0;        // errno (the C runtime's on Windows too)
    std::string reason;       // as the host words it: "No space left on device"
    bool closedPipe = false;  // the reader went away (EPIPE): it has all it wanted
};
bool ConsoleOutputFailed();
std::optional<OutputFailure> ConsoleOutputFailure();

// Whether a standard descriptor is open, asked before SecureStandardDescriptors
// puts the null device on a closed one.
bool DescriptorIsOpen(int descriptor);
// The console's descriptor was closed when the program started: its output
// fails as a write to a closed descriptor does (EBADF).
void ConsoleOutputWasClosed();
// A reader that closes its pipe makes a write fail (EPIPE) instead of
// ending the process (POSIX: SIGPIPE is ignored from here on).
void TakeClosedPipeAsFailedWrite();
// Writes everything still held back and closes the console's descriptor; a
// failure is remembered as a write's. Nothing is written after it.
void ConsoleClose();

// A line of UTF-8 text on standard error, written at once: what a sysop
// needs to act on a failure or a warning ("tarno: ..."), beside standard
// output's lines, which stay as they are. On a Windows console it goes
// through the console API (every character shown whatever the console's
// code page); redirected, it is UTF-8 as everywhere. Where the console is
// kept in memory, the lines are kept apart from standard output's.
void WriteStandardErrorLine(std::string_view utf8);
// The standard error lines kept in memory since the console was pointed
// there, or since the last call.
std::string TakeErrorMemory();

}  // namespace tarno::host
