/*
 * Gives console tests a private screen buffer to write into and read back cell by cell, so the
 * test process's visible console stays untouched. OpenScratchScreen makes the buffer and wraps it
 * in a C runtime descriptor; code under test writes through that descriptor, while the reading and
 * filling helpers go to the console API through the raw handle. Both refer to one buffer, which
 * the ScratchScreen owns and closes once. Two small helpers at the end get and set file
 * attributes.
 */
#include "support/windows_console.hpp"

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <utility>

namespace tarno::fixture {

namespace {
HANDLE Win(const ScratchScreen& screen) { return reinterpret_cast<HANDLE>(screen.handle); }
}  // namespace

// The source is left with handle 0 and descriptor -1, the values its destructor takes as nothing
// to close, so the buffer is not closed twice.
ScratchScreen::ScratchScreen(ScratchScreen&& other) noexcept
    : handle(std::exchange(other.handle, 0)),
      descriptor(std::exchange(other.descriptor, -1)),
      startAttributes(other.startAttributes) {}

ScratchScreen::~ScratchScreen() {
    // Closing the descriptor closes the handle with it.
    if (descriptor >= 0) {
        ::_close(descriptor);
    } else if (handle != 0) {
        ::CloseHandle(Win(*this));
    }
}

std::optional<ScratchScreen> OpenScratchScreen() {
    const HANDLE buffer = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE) return std::nullopt;
    ScratchScreen screen;
    screen.handle = reinterpret_cast<std::intptr_t>(buffer);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // From here an early return also releases the buffer: descriptor is still -1, so the
    // destructor closes the raw handle.
    if (!::GetConsoleScreenBufferInfo(buffer, &info) || info.dwSize.X < 80) return std::nullopt;
    // Something that is not the DOS default, so that "the colours at start"
    // can be told from light gray on black.
    screen.startAttributes = 0x1F;
    ::SetConsoleTextAttribute(buffer, screen.startAttributes);
    screen.descriptor = ::_open_osfhandle(screen.handle, _O_WRONLY | _O_BINARY);
    if (screen.descriptor < 0) return std::nullopt;
    return screen;
}

// Cells the console doesn't deliver, such as those past the buffer's end, stay 0 in both fields,
// because the vectors start zeroed and the calls' results aren't checked.
std::vector<ScreenCell> ReadScreen(const ScratchScreen& screen, int row, int column, int count) {
    std::vector<wchar_t> glyphs(static_cast<std::size_t>(count));
    std::vector<WORD> attributes(static_cast<std::size_t>(count));
    DWORD got = 0;
    const COORD at{static_cast<SHORT>(column), static_cast<SHORT>(row)};
    ::ReadConsoleOutputCharacterW(Win(screen), glyphs.data(), static_cast<DWORD>(count), at, &got);
    ::ReadConsoleOutputAttribute(Win(screen), attributes.data(), static_cast<DWORD>(count), at, &got);
    std::vector<ScreenCell> cells(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = {glyphs[i], attributes[i]};
    return cells;
}

ScreenState StateOf(const ScratchScreen& screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(Win(screen), &info);
    return {info.dwCursorPosition.X, info.dwCursorPosition.Y, info.srWindow.Top, info.srWindow.Bottom, info.dwSize.X};
}

// Leaves the cursor two rows below the window's top: with the top at 0, text starts on row 2 and
// rows 0 and 1 keep the fill.
void FillScreen(const ScratchScreen& screen, wchar_t glyph, std::uint16_t attributes) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(Win(screen), &info);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD written = 0;
    ::FillConsoleOutputCharacterW(Win(screen), glyph, cells, COORD{0, 0}, &written);
    ::FillConsoleOutputAttribute(Win(screen), attributes, cells, COORD{0, 0}, &written);
    ::SetConsoleCursorPosition(Win(screen), COORD{0, static_cast<SHORT>(info.srWindow.Top + 2)});
}

std::uint32_t FileAttributes(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

// Replaces the settable attributes as a set rather than adding to them: passing only
// HiddenAttribute also clears read-only, system and archive.
bool SetFileAttributeBits(const std::filesystem::path& file, std::uint32_t attributes) {
    return ::SetFileAttributesW(file.c_str(), attributes) != 0;
}

}  // namespace tarno::fixture

#endif
