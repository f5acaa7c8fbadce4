#include "host/console_output.hpp"

#include "host/code_page_437.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <vector>
#define TARNO_WRITE _write
#else
#include <unistd.h>
#define TARNO_WRITE ::write
#endif

#include <cerrno>

namespace tarno::host {

namespace {

// The ANSI colour numbers of the sixteen text-screen colours (the first eight
// are also the backgrounds).
constexpr std::array<int, 16> AnsiForeground{30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

#ifdef _WIN32
// A piece of a line for the Windows console: UTF-16 text in one attribute.
struct ScreenRun {
    WORD attributes = 0;
    std::wstring text;
};
#endif

struct ConsoleState {
    ConsoleMode mode = ConsoleMode::Plain;
    int descriptor = -1;  // -1: kept in memory
    std::string pending;  // output not yet written
    std::string memory;   // everything written, when kept in memory
    std::string errorMemory;  // standard error's lines, when kept in memory
    bool coloured = false;  // the last sequence sent left non-default colours set
    ConsoleAttribute shown{};
#ifdef _WIN32
    // When the descriptor is a Windows console, text goes to its screen
    // buffer through the console API instead of as bytes.
    HANDLE screen = nullptr;
    WORD startAttributes = 7;  // what the console showed at start: the default colours
    std::vector<ScreenRun> runs;  // the line not yet written
#endif
};

ConsoleState console;

// Writes all of `bytes` to a descriptor, as far as it takes them: a closed
// or broken stream loses the text, not the run.
void WriteToDescriptor(int descriptor, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto put = TARNO_WRITE(descriptor, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
}


bool IsDefault(ConsoleAttribute a) { return a.foreground == 7 && a.background == 0; }

void Emit() {
    if (console.descriptor < 0) {
        console.memory += console.pending;
    } else {
        WriteToDescriptor(console.descriptor, console.pending);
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

#ifdef _WIN32
// The Windows console, driven through its own API. Its colour attributes are
// the text screen's: blue, green, red and intensity in bits 0..3 of the
// foreground and bits 4..6 of the background, so a colour number is an
// attribute as it is. Text is written as UTF-16, which shows every code page
// 437 glyph whatever code page the console is set to.

WORD ScreenAttributes(ConsoleAttribute attribute) {
    if (console.mode != ConsoleMode::Terminal || IsDefault(attribute)) return console.startAttributes;
    return static_cast<WORD>((attribute.foreground & 15) | ((attribute.background & 7) << 4));
}

void AddToScreen(std::wstring_view text, ConsoleAttribute attribute) {
    const WORD attributes = ScreenAttributes(attribute);
    if (console.runs.empty() || console.runs.back().attributes != attributes) console.runs.push_back({attributes, {}});
    console.runs.back().text.append(text);
}

void EmitToScreen() {
    for (const ScreenRun& run : console.runs) {
        if (console.mode == ConsoleMode::Terminal) ::SetConsoleTextAttribute(console.screen, run.attributes);
        std::size_t done = 0;
        while (done < run.text.size()) {
            DWORD put = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(run.text.size() - done, 16384));
            if (!::WriteConsoleW(console.screen, run.text.data() + done, chunk, &put, nullptr) || put == 0) break;
            done += put;
        }
    }
    if (console.mode == ConsoleMode::Terminal && !console.runs.empty()) {
        ::SetConsoleTextAttribute(console.screen, console.startAttributes);
    }
    console.runs.clear();
}

// Clears the visible part of the screen buffer in the starting colours and
// puts the cursor at its top left corner, as the ANSI sequence does.
void ClearScreenBuffer() {
    EmitToScreen();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console.screen, &info)) return;
    const SHORT width = info.dwSize.X;
    for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
        DWORD written = 0;
        const COORD start{0, row};
        ::FillConsoleOutputCharacterW(console.screen, L' ', static_cast<DWORD>(width), start, &written);
        ::FillConsoleOutputAttribute(console.screen, console.startAttributes, static_cast<DWORD>(width), start, &written);
    }
    ::SetConsoleCursorPosition(console.screen, COORD{info.srWindow.Left, info.srWindow.Top});
}

// The console screen buffer behind a descriptor, or none.
HANDLE ScreenBehind(int descriptor) {
    const auto osHandle = ::_get_osfhandle(descriptor);
    if (osHandle == -1 || osHandle == -2) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    DWORD consoleMode = 0;
    if (!::GetConsoleMode(handle, &consoleMode)) return nullptr;
    return handle;
}
#endif

}  // namespace

void ConsoleToDescriptor(int descriptor, ConsoleMode mode) {
    console = ConsoleState{};
    console.mode = mode;
    console.descriptor = descriptor;
#ifdef _WIN32
    console.screen = ScreenBehind(descriptor);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console.screen != nullptr && ::GetConsoleScreenBufferInfo(console.screen, &info)) {
        console.startAttributes = info.wAttributes;
    }
#endif
}

void ConsoleToMemory(ConsoleMode mode) {
    console = ConsoleState{};
    console.mode = mode;
}

std::string TakeConsoleMemory() {
    ConsoleFlush();
    return std::exchange(console.memory, std::string());
}

ConsoleMode ConsoleModeForStandardOutput() {
#ifdef _WIN32
    // Only a real console counts (_isatty is true for NUL and any other
    // character device).
    if (ScreenBehind(1) == nullptr) return ConsoleMode::Plain;
#else
    if (!::isatty(1)) return ConsoleMode::Plain;
#endif
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') return ConsoleMode::Plain;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return ConsoleMode::Plain;
    return ConsoleMode::Terminal;
}

void ConsoleWrite(std::string_view cp437, ConsoleAttribute attribute) {
    if (cp437.empty()) return;
#ifdef _WIN32
    if (console.screen != nullptr) {
        std::wstring wide;
        for (const char c : cp437) wide += static_cast<wchar_t>(Cp437CodePoint(static_cast<unsigned char>(c)));
        AddToScreen(wide, attribute);
        return;
    }
#endif
    SelectColours(attribute);
    for (const char c : cp437) console.pending += Cp437Glyph(static_cast<unsigned char>(c));
}

void ConsoleLineEnd() {
    // Colours are reset before the line end so that a scrolling terminal does
    // not paint the new line in the old background.
#ifdef _WIN32
    if (console.screen != nullptr) {
        AddToScreen(L"\r\n", ConsoleAttribute{});
        EmitToScreen();
        return;
    }
#endif
    SelectColours(ConsoleAttribute{});
    // A descriptor in text mode (the Windows C runtime's default) writes the
    // line end as CR LF, as text files there have it.
    console.pending += '\n';
    Emit();
}

void ConsoleClearScreen() {
    if (console.mode != ConsoleMode::Terminal) return;
#ifdef _WIN32
    if (console.screen != nullptr) {
        ClearScreenBuffer();
        return;
    }
#endif
    SelectColours(ConsoleAttribute{});
    console.pending += "\x1b[H\x1b[2J";
}

void ConsoleFlush() {
#ifdef _WIN32
    if (console.screen != nullptr) {
        EmitToScreen();
        return;
    }
#endif
    SelectColours(ConsoleAttribute{});
    Emit();
}

namespace {

#ifdef _WIN32
std::wstring WideFromUtf8(std::string_view utf8) {
    std::wstring wide;
    if (utf8.empty()) return wide;
    const int size = static_cast<int>(utf8.size());
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}
#endif

}  // namespace

void WriteStandardErrorLine(std::string_view utf8) {
    if (console.descriptor < 0) {
        console.errorMemory.append(utf8);
        console.errorMemory += '\n';
        return;
    }
#ifdef _WIN32
    if (const HANDLE screen = ScreenBehind(2); screen != nullptr) {
        const std::wstring wide = WideFromUtf8(utf8) + L"\r\n";
        DWORD put = 0;
        ::WriteConsoleW(screen, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr);
        return;
    }
#endif
    std::string line(utf8);
    line += '\n';
    WriteToDescriptor(2, line);
}

std::string TakeErrorMemory() { return std::exchange(console.errorMemory, std::string()); }

void WriteStandardOutputLine(std::string_view utf8) {
    ConsoleFlush();
#ifdef _WIN32
    if (console.screen != nullptr) {
        AddToScreen(WideFromUtf8(utf8) + L"\r\n", ConsoleAttribute{});
        EmitToScreen();
        return;
    }
#endif
    console.pending.append(utf8);
    console.pending += '\n';
    Emit();
}

}  // namespace tarno::host
