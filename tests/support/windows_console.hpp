// Windows only: a console screen buffer of the test process's own, to check
// what the console output wrote into it, and the file attributes that
// Windows keeps instead of permission bits.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno::fixture {

// One character cell: the UTF-16 character and the colour attribute
// (foreground in bits 0..3, background in bits 4..6).
struct ScreenCell {
    wchar_t glyph = 0;
    std::uint16_t attributes = 0;
};

// A fresh screen buffer, with a C runtime descriptor that writes to it.
struct ScratchScreen {
    std::intptr_t handle = 0;
    int descriptor = -1;
    std::uint16_t startAttributes = 0;
    ScratchScreen() = default;
    ScratchScreen(const ScratchScreen&) = delete;
    ScratchScreen& operator=(const ScratchScreen&) = delete;
    ScratchScreen(ScratchScreen&& other) noexcept;
    ~ScratchScreen();
};

// Empty when this process has no console that keeps a screen buffer (wine
// without a terminal has none).
std::optional<ScratchScreen> OpenScratchScreen();

// `count` cells from column `column` of row `row`.
std::vector<ScreenCell> ReadScreen(const ScratchScreen& screen, int row, int column, int count);
// The cursor position (column, row) and the rows shown in the window.
struct ScreenState {
    int cursorColumn = 0, cursorRow = 0, windowTop = 0, windowBottom = 0, width = 0;
};
ScreenState StateOf(const ScratchScreen& screen);
// Fills the whole buffer with one character in one attribute.
void FillScreen(const ScratchScreen& screen, wchar_t glyph, std::uint16_t attributes);

// The file attribute bits of a file (0 when it can't be asked).
std::uint32_t FileAttributes(const std::filesystem::path& file);
bool SetFileAttributeBits(const std::filesystem::path& file, std::uint32_t attributes);

// Windows' attribute bits, as the file system stores them.
constexpr std::uint32_t ReadOnlyAttribute = 0x1;
constexpr std::uint32_t HiddenAttribute = 0x2;
constexpr std::uint32_t SystemAttribute = 0x4;
constexpr std::uint32_t ArchiveAttribute = 0x20;

}  // namespace tarno::fixture

#endif
