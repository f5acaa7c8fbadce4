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
