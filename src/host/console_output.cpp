// The console on every host: the colours as ANSI sequences on a terminal,
// every byte as its code page 437 glyph, output held per line, and the
// in-memory console of the tests. The system calls behind it, and the
// Windows console screen, are in console_posix.cpp and console_windows.cpp.
#include "host/console_output.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/code_page_437.hpp"
#include "host/console_screen.hpp"

namespace tarno::host {

namespace {

// The ANSI colour numbers of the sixteen text-screen colours (the first eight
// are also the backgrounds).
constexpr std::array<int, 16> AnsiForeground{30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

struct ConsoleState {
    ConsoleMode mode = ConsoleMode::Plain;
    int descriptor = -1;      // -1: kept in memory
    bool screen = false;      // a console screen is behind the descriptor (Windows)
    std::string pending;      // output not yet written
    std::string memory;       // everything written, when kept in memory
    std::string errorMemory;  // standard error's lines, when kept in memory
    bool coloured = false;    // the last sequence sent left non-default colours set
    ConsoleAttribute shown{};
    bool closed = false;                    // the descriptor is closed: nothing more is written
    std::optional<OutputFailure> failure;   // the first write that failed
    std::optional<std::size_t> memoryLeft;  // test seam: what memory still takes
    int memoryFullError = 0;
    int memoryCloseError = 0;  // test seam: how the close of memory fails
};

ConsoleState console;

void NoteFailure(int hostError) {
    if (console.failure) return;
    console.failure = OutputFailure{hostError, std::strerror(hostError), hostError == EPIPE};
}

// Writes all of `bytes` to a descriptor, as far as it takes them: a closed
// or broken stream loses the text, not the run. Returns the host's error of
// a write that failed, or 0.
int WriteToDescriptor(int descriptor, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long put = WriteToDescriptorOnce(descriptor, bytes.substr(done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

bool IsDefault(ConsoleAttribute a) { return a.foreground == 7 && a.background == 0; }

void Emit() {
    if (console.descriptor < 0 && console.memoryLeft) {
        const std::size_t taken = std::min(*console.memoryLeft, console.pending.size());
        console.memory.append(console.pending, 0, taken);
        *console.memoryLeft -= taken;
        if (taken < console.pending.size()) NoteFailure(console.memoryFullError);
    } else if (console.descriptor < 0) {
        console.memory += console.pending;
    } else if (!console.closed) {
        if (const int error = WriteToDescriptor(console.descriptor, console.pending); error != 0) NoteFailure(error);
    }
    console.pending.clear();
}

void SelectColours(ConsoleAttribute attribute) {
    if (console.mode != ConsoleMode::Terminal) return;
    if (IsDefault(attribute)) {
        if (console.coloured) console.pending += "\x1b[0m";
        console.coloured = false;
        return;
    }
    if (console.coloured && console.shown.foreground == attribute.foreground &&
        console.shown.background == attribute.background) {
        return;
    }
    console.pending += "\x1b[0;" + std::to_string(AnsiForeground[static_cast<std::size_t>(attribute.foreground & 15)]) +
                       ";" + std::to_string(40 + (AnsiForeground[static_cast<std::size_t>(attribute.background & 7)] - 30)) + "m";
    console.coloured = true;
    console.shown = attribute;
}

}  // namespace

void ConsoleToDescriptor(int descriptor, ConsoleMode mode) {
    DetachScreen();
    console = ConsoleState{};
    console.mode = mode;
    console.descriptor = descriptor;
    console.screen = ScreenBehind(descriptor);
    if (console.screen) AttachScreen(descriptor, mode);
}

void ConsoleToMemory(ConsoleMode mode) {
    DetachScreen();
    console = ConsoleState{};
    console.mode = mode;
}

void LimitConsoleMemoryForTesting(std::size_t bytes, int hostError) {
    console.memoryLeft = bytes;
    console.memoryFullError = hostError;
}

void FailConsoleCloseForTesting(int hostError) { console.memoryCloseError = hostError; }

std::string TakeConsoleMemory() {
    ConsoleFlush();
    return std::exchange(console.memory, std::string());
}

ConsoleMode ConsoleModeForStandardOutput() {
    if (!IsTerminal(1)) return ConsoleMode::Plain;
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') return ConsoleMode::Plain;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return ConsoleMode::Plain;
    return ConsoleMode::Terminal;
}

void ConsoleWrite(std::string_view cp437, ConsoleAttribute attribute) {
    if (cp437.empty()) return;
    if (console.screen) {
        ScreenWrite(cp437, attribute);
        return;
    }
    SelectColours(attribute);
    for (const char c : cp437) console.pending += Cp437Glyph(static_cast<unsigned char>(c));
}

void ConsoleLineEnd() {
    if (console.screen) {
        ScreenLineEnd();
        return;
    }
    // Colours are reset before the line end so that a scrolling terminal does
    // not paint the new line in the old background.
    SelectColours(ConsoleAttribute{});
    // A descriptor in text mode (the Windows C runtime's default) writes the
    // line end as CR LF, as text files there have it.
    console.pending += '\n';
    Emit();
}

void ConsoleClearScreen() {
    if (console.mode != ConsoleMode::Terminal) return;
    if (console.screen) {
        ScreenClear();
        return;
    }
    SelectColours(ConsoleAttribute{});
    console.pending += "\x1b[H\x1b[2J";
}

void ConsoleFlush() {
    if (console.screen) {
        ScreenFlush();
        return;
    }
    SelectColours(ConsoleAttribute{});
    Emit();
}

void WriteStandardOutputLine(std::string_view utf8) {
    ConsoleFlush();
    if (console.screen) {
        ScreenWriteUtf8Line(utf8);
        return;
    }
    console.pending.append(utf8);
    console.pending += '\n';
    Emit();
}

void WriteStandardErrorLine(std::string_view utf8) {
    if (console.descriptor < 0) {
        console.errorMemory.append(utf8);
        console.errorMemory += '\n';
        return;
    }
    if (ScreenBehind(2)) {
        ScreenWriteErrorLine(utf8);
        return;
    }
    std::string line(utf8);
    line += '\n';
    WriteToDescriptor(2, line);
}

std::string TakeErrorMemory() { return std::exchange(console.errorMemory, std::string()); }

bool ConsoleOutputFailed() { return console.failure.has_value(); }

std::optional<OutputFailure> ConsoleOutputFailure() { return console.failure; }

void ConsoleOutputWasClosed() { NoteFailure(EBADF); }

void TakeClosedPipeAsFailedWrite() { IgnoreClosedPipeSignal(); }

void NoteScreenFailure(int hostError, std::string reason) {
    if (!console.failure) console.failure = OutputFailure{hostError, std::move(reason), false};
}

void ConsoleClose() {
    ConsoleFlush();
    if (console.closed) return;
    if (console.descriptor < 0) {
        if (console.memoryCloseError != 0) NoteFailure(console.memoryCloseError);
        return;
    }
    console.closed = true;
    if (CloseDescriptor(console.descriptor) != 0 && errno != EINTR) NoteFailure(errno);
}

}  // namespace tarno::host
