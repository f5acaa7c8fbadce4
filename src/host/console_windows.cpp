// The console's system calls on Windows hosts. Redirected output is bytes on
// a descriptor (the C runtime's text mode writes CR LF). A console is driven
// through its own API as a screen: its colour attributes are the text
// screen's (blue, green, red and intensity in bits 0..3 of the foreground,
// bits 4..6 of the background, so a colour number is an attribute as it is),
// and text is written as UTF-16, which shows every code page 437 glyph
// whatever code page the console is set to.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/code_page_437.hpp"
#include "host/console_screen.hpp"

namespace tarno::host {

namespace {

// A piece of a line for the console: UTF-16 text in one attribute.
struct ScreenRun {
    WORD attributes = 0;
    std::wstring text;
};

struct Screen {
    HANDLE handle = nullptr;
    ConsoleMode mode = ConsoleMode::Plain;
    WORD startAttributes = 7;     // what the console showed at start: the default colours
    std::vector<ScreenRun> runs;  // the line not yet written
};

Screen screen;

// The console screen buffer behind a descriptor, or none.
HANDLE ConsoleHandleBehind(int descriptor) {
    const auto osHandle = ::_get_osfhandle(descriptor);
    if (osHandle == -1 || osHandle == -2) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    DWORD consoleMode = 0;
    if (!::GetConsoleMode(handle, &consoleMode)) return nullptr;
    return handle;
}

std::wstring WideFromUtf8(std::string_view utf8) {
    std::wstring wide;
    if (utf8.empty()) return wide;
    const int size = static_cast<int>(utf8.size());
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

bool IsDefault(ConsoleAttribute a) { return a.foreground == 7 && a.background == 0; }

WORD ScreenAttributes(ConsoleAttribute attribute) {
    if (screen.mode != ConsoleMode::Terminal || IsDefault(attribute)) return screen.startAttributes;
    return static_cast<WORD>((attribute.foreground & 15) | ((attribute.background & 7) << 4));
}

void AddToScreen(std::wstring_view text, ConsoleAttribute attribute) {
    const WORD attributes = ScreenAttributes(attribute);
    if (screen.runs.empty() || screen.runs.back().attributes != attributes) screen.runs.push_back({attributes, {}});
    screen.runs.back().text.append(text);
}

// The host's words for a system error code.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        message.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr, nullptr);
    }
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

// Writes all of `text`; false when the console refused it.
bool WriteWide(HANDLE handle, std::wstring_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 16384));
        if (!::WriteConsoleW(handle, text.data() + done, chunk, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

}  // namespace

long WriteToDescriptorOnce(int descriptor, std::string_view bytes) {
    return static_cast<long>(::_write(descriptor, bytes.data(), static_cast<unsigned>(bytes.size())));
}

std::string Utf8FromHostText(std::string_view hostText) {
    if (hostText.empty()) return {};
    const int size = static_cast<int>(hostText.size());
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_ACP, 0, hostText.data(), size, nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, hostText.data(), size, wide.data(), static_cast<int>(wide.size()));
    const int wideSize = static_cast<int>(wide.size());
    std::string utf8(static_cast<std::size_t>(
                         ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr)),
                     '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                          nullptr);
    return utf8;
}

int CloseDescriptor(int descriptor) { return ::_close(descriptor); }

// Windows has no such signal: a write into a closed pipe fails.
void IgnoreClosedPipeSignal() {}

bool DescriptorIsOpen(int descriptor) { return ::_get_osfhandle(descriptor) >= 0; }

// Only a real console counts (_isatty is true for NUL and any other
// character device).
bool IsTerminal(int descriptor) { return ScreenBehind(descriptor); }

bool ScreenBehind(int descriptor) { return ConsoleHandleBehind(descriptor) != nullptr; }

void AttachScreen(int descriptor, ConsoleMode mode) {
    screen = Screen{};
    screen.handle = ConsoleHandleBehind(descriptor);
    screen.mode = mode;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen.handle != nullptr && ::GetConsoleScreenBufferInfo(screen.handle, &info)) {
        screen.startAttributes = info.wAttributes;
    }
}

void DetachScreen() { screen = Screen{}; }

void ScreenWrite(std::string_view cp437, ConsoleAttribute attribute) {
    std::wstring wide;
    for (const char c : cp437) wide += static_cast<wchar_t>(Cp437CodePoint(static_cast<unsigned char>(c)));
    AddToScreen(wide, attribute);
}

void ScreenFlush() {
    for (const ScreenRun& run : screen.runs) {
        if (screen.mode == ConsoleMode::Terminal) ::SetConsoleTextAttribute(screen.handle, run.attributes);
        if (!WriteWide(screen.handle, run.text)) {
            const DWORD error = ::GetLastError();
            NoteScreenFailure(EIO, SystemMessage(error));
        }
    }
    if (screen.mode == ConsoleMode::Terminal && !screen.runs.empty()) {
        ::SetConsoleTextAttribute(screen.handle, screen.startAttributes);
    }
    screen.runs.clear();
}

void ScreenLineEnd() {
    AddToScreen(L"\r\n", ConsoleAttribute{});
    ScreenFlush();
}

void ScreenWriteUtf8Line(std::string_view utf8) {
    AddToScreen(WideFromUtf8(utf8) + L"\r\n", ConsoleAttribute{});
    ScreenFlush();
}

// Clears the visible part of the screen buffer in the starting colours and
// puts the cursor at its top left corner, as the ANSI sequence does.
void ScreenClear() {
    ScreenFlush();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen.handle, &info)) return;
    const SHORT width = info.dwSize.X;
    for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
        DWORD written = 0;
        const COORD start{0, row};
        ::FillConsoleOutputCharacterW(screen.handle, L' ', static_cast<DWORD>(width), start, &written);
        ::FillConsoleOutputAttribute(screen.handle, screen.startAttributes, static_cast<DWORD>(width), start, &written);
    }
    ::SetConsoleCursorPosition(screen.handle, COORD{info.srWindow.Left, info.srWindow.Top});
}

void ScreenWriteErrorLine(std::string_view utf8) {
    if (const HANDLE handle = ConsoleHandleBehind(2); handle != nullptr)
        WriteWide(handle, WideFromUtf8(utf8) + L"\r\n");
}

}  // namespace tarno::host
