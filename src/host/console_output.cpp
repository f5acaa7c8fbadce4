#include "host/console_output.hpp"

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

// Code page 437 as UTF-8: the glyphs of the DOS text screen, including those
// of the control bytes 0x00..0x1F and 0x7F.
constexpr std::array<std::string_view, 256> Cp437{{
    "\x20", "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5", "\xE2\x99\xA6", "\xE2\x99\xA3", "\xE2\x99\xA0", "\xE2\x80\xA2",  // 0x00
    "\xE2\x97\x98", "\xE2\x97\x8B", "\xE2\x97\x99", "\xE2\x99\x82", "\xE2\x99\x80", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x98\xBC",  // 0x08
    "\xE2\x96\xBA", "\xE2\x97\x84", "\xE2\x86\x95", "\xE2\x80\xBC", "\xC2\xB6", "\xC2\xA7", "\xE2\x96\xAC", "\xE2\x86\xA8",  // 0x10
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\xE2\x86\x90", "\xE2\x88\x9F", "\xE2\x86\x94", "\xE2\x96\xB2", "\xE2\x96\xBC",  // 0x18
    "\x20", "\x21", "\x22", "\x23", "\x24", "\x25", "\x26", "\x27",  // 0x20
    "\x28", "\x29", "\x2A", "\x2B", "\x2C", "\x2D", "\x2E", "\x2F",  // 0x28
    "\x30", "\x31", "\x32", "\x33", "\x34", "\x35", "\x36", "\x37",  // 0x30
    "\x38", "\x39", "\x3A", "\x3B", "\x3C", "\x3D", "\x3E", "\x3F",  // 0x38
    "\x40", "\x41", "\x42", "\x43", "\x44", "\x45", "\x46", "\x47",  // 0x40
    "\x48", "\x49", "\x4A", "\x4B", "\x4C", "\x4D", "\x4E", "\x4F",  // 0x48
    "\x50", "\x51", "\x52", "\x53", "\x54", "\x55", "\x56", "\x57",  // 0x50
    "\x58", "\x59", "\x5A", "\x5B", "\x5C", "\x5D", "\x5E", "\x5F",  // 0x58
    "\x60", "\x61", "\x62", "\x63", "\x64", "\x65", "\x66", "\x67",  // 0x60
    "\x68", "\x69", "\x6A", "\x6B", "\x6C", "\x6D", "\x6E", "\x6F",  // 0x68
    "\x70", "\x71", "\x72", "\x73", "\x74", "\x75", "\x76", "\x77",  // 0x70
    "\x78", "\x79", "\x7A", "\x7B", "\x7C", "\x7D", "\x7E", "\xE2\x8C\x82",  // 0x78
    "\xC3\x87", "\xC3\xBC", "\xC3\xA9", "\xC3\xA2", "\xC3\xA4", "\xC3\xA0", "\xC3\xA5", "\xC3\xA7",  // 0x80
    "\xC3\xAA", "\xC3\xAB", "\xC3\xA8", "\xC3\xAF", "\xC3\xAE", "\xC3\xAC", "\xC3\x84", "\xC3\x85",  // 0x88
    "\xC3\x89", "\xC3\xA6", "\xC3\x86", "\xC3\xB4", "\xC3\xB6", "\xC3\xB2", "\xC3\xBB", "\xC3\xB9",  // 0x90
    "\xC3\xBF", "\xC3\x96", "\xC3\x9C", "\xC2\xA2", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA7", "\xC6\x92",  // 0x98
    "\xC3\xA1", "\xC3\xAD", "\xC3\xB3", "\xC3\xBA", "\xC3\xB1", "\xC3\x91", "\xC2\xAA", "\xC2\xBA",  // 0xA0
    "\xC2\xBF", "\xE2\x8C\x90", "\xC2\xAC", "\xC2\xBD", "\xC2\xBC", "\xC2\xA1", "\xC2\xAB", "\xC2\xBB",  // 0xA8
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82", "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",  // 0xB0
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97", "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",  // 0xB8
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",  // 0xC0
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6", "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",  // 0xC8
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99", "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",  // 0xD0
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88", "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",  // 0xD8
    "\xCE\xB1", "\xC3\x9F", "\xCE\x93", "\xCF\x80", "\xCE\xA3", "\xCF\x83", "\xC2\xB5", "\xCF\x84",  // 0xE0
    "\xCE\xA6", "\xCE\x98", "\xCE\xA9", "\xCE\xB4", "\xE2\x88\x9E", "\xCF\x86", "\xCE\xB5", "\xE2\x88\xA9",  // 0xE8
    "\xE2\x89\xA1", "\xC2\xB1", "\xE2\x89\xA5", "\xE2\x89\xA4", "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7", "\xE2\x89\x88",  // 0xF0
    "\xC2\xB0", "\xE2\x88\x99", "\xC2\xB7", "\xE2\x88\x9A", "\xE2\x81\xBF", "\xC2\xB2", "\xE2\x96\xA0", "\xC2\xA0",  // 0xF8
}};

// The Unicode code point of a glyph. All of them lie in the Basic
// Multilingual Plane, as one-, two- or three-byte UTF-8.
constexpr char32_t CodePointOf(std::string_view utf8) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    if (utf8.size() == 1) return b(0);
    if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

struct GlyphByte {
    char32_t codePoint = 0;
    unsigned char byte = 0;
};

// The way back from a glyph to its byte: the table above in code point order.
// Byte 00 is left out; it shows as a space, and the space is byte 20.
constexpr std::array<GlyphByte, 255> Cp437ByCodePoint() {
    std::array<GlyphByte, 255> glyphs{};
    for (std::size_t byte = 1; byte < Cp437.size(); ++byte) {
        glyphs[byte - 1] = {CodePointOf(Cp437[byte]), static_cast<unsigned char>(byte)};
    }
    std::sort(glyphs.begin(), glyphs.end(), [](GlyphByte a, GlyphByte b) { return a.codePoint < b.codePoint; });
    return glyphs;
}
constexpr std::array<GlyphByte, 255> Cp437Bytes = Cp437ByCodePoint();

// No two bytes share a glyph, so the way back is unambiguous.
constexpr bool EveryGlyphOnce() {
    for (std::size_t i = 1; i < Cp437Bytes.size(); ++i) {
        if (Cp437Bytes[i - 1].codePoint == Cp437Bytes[i].codePoint) return false;
    }
    return true;
}
static_assert(EveryGlyphOnce(), "two code page 437 bytes with one glyph");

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

bool IsDefault(ConsoleAttribute a) { return a.foreground == 7 && a.background == 0; }

void Emit() {
    if (console.descriptor < 0) {
        console.memory += console.pending;
    } else {
        std::size_t done = 0;
        while (done < console.pending.size()) {
            const auto put = TARNO_WRITE(console.descriptor, console.pending.data() + done,
                                         static_cast<unsigned>(console.pending.size() - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;  // a closed or broken standard output loses the text, not the run
            done += static_cast<std::size_t>(put);
        }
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

// Each glyph as its one UTF-16 unit (all lie in the Basic Multilingual Plane).
constexpr std::array<wchar_t, 256> Cp437AsUtf16() {
    std::array<wchar_t, 256> wide{};
    std::size_t next = 0;
    for (const std::string_view glyph : Cp437) wide[next++] = static_cast<wchar_t>(CodePointOf(glyph));
    return wide;
}
constexpr std::array<wchar_t, 256> Cp437Utf16 = Cp437AsUtf16();
static_assert(Cp437Utf16[0xDB] == 0x2588 && Cp437Utf16[0xF9] == 0x2219 && Cp437Utf16[0x01] == 0x263A);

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

std::string_view Cp437Glyph(unsigned char byte) { return Cp437[byte]; }

std::optional<unsigned char> Cp437ByteOf(char32_t codePoint) {
    const auto at = std::lower_bound(Cp437Bytes.begin(), Cp437Bytes.end(), codePoint,
                                     [](GlyphByte glyph, char32_t wanted) { return glyph.codePoint < wanted; });
    if (at == Cp437Bytes.end() || at->codePoint != codePoint) return std::nullopt;
    return at->byte;
}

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
        for (const char c : cp437) wide += Cp437Utf16[static_cast<unsigned char>(c)];
        AddToScreen(wide, attribute);
        return;
    }
#endif
    SelectColours(attribute);
    for (const char c : cp437) console.pending += Cp437[static_cast<unsigned char>(c)];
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

void WriteStandardOutputLine(std::string_view utf8) {
    ConsoleFlush();
#ifdef _WIN32
    if (console.screen != nullptr) {
        std::wstring wide;
        if (!utf8.empty()) {
            const int size = static_cast<int>(utf8.size());
            wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)));
            ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
        }
        AddToScreen(wide + L"\r\n", ConsoleAttribute{});
        EmitToScreen();
        return;
    }
#endif
    console.pending.append(utf8);
    console.pending += '\n';
    Emit();
}

}  // namespace tarno::host
