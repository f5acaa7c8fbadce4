// What only the Windows host has: its system error codes and their DOS
// numbers, the file attributes a replaced ProBoard file keeps, and the
// console written through the console API (colour attributes, code page 437
// glyphs as UTF-16, clearing the screen).
#include <gtest/gtest.h>

#ifdef _WIN32

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/console_output.hpp"
#include "host/dos_errors.hpp"
#include "host/windows_errors.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/windows_console.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- errors

TEST(WindowsErrors, SystemErrorsMapOntoTheirDosNumbers) {
    struct Case {
        unsigned long systemError;  // the documented Windows code
        int dosCode;
    };
    const Case cases[] = {
        {2, 2},      // ERROR_FILE_NOT_FOUND
        {3, 3},      // ERROR_PATH_NOT_FOUND
        {15, 3},     // ERROR_INVALID_DRIVE
        {123, 3},    // ERROR_INVALID_NAME
        {206, 3},    // ERROR_FILENAME_EXCED_RANGE
        {4, 4},      // ERROR_TOO_MANY_OPEN_FILES
        {5, 5},      // ERROR_ACCESS_DENIED
        {32, 5},     // ERROR_SHARING_VIOLATION
        {33, 5},     // ERROR_LOCK_VIOLATION
        {80, 5},     // ERROR_FILE_EXISTS
        {6, 6},      // ERROR_INVALID_HANDLE
        {17, 17},    // ERROR_NOT_SAME_DEVICE
        {38, 100},   // ERROR_HANDLE_EOF
        {39, 101},   // ERROR_HANDLE_DISK_FULL
        {112, 101},  // ERROR_DISK_FULL
        {1295, 101}, // ERROR_DISK_QUOTA_EXCEEDED
        {19, 150},   // ERROR_WRITE_PROTECT
        {21, 152},   // ERROR_NOT_READY
        {25, 156},   // ERROR_SEEK
        {131, 156},  // ERROR_NEGATIVE_SEEK
        {31, 162},   // ERROR_GEN_FAILURE
        {23, 162},   // ERROR_CRC: a device error DOS programs could not tell apart either
        {1117, 162}, // ERROR_IO_DEVICE
        {87, 162},   // ERROR_INVALID_PARAMETER
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::DosErrorFromWindows(c.systemError), c.dosCode) << "Windows error " << c.systemError;
    }
}

TEST(WindowsErrors, NoSystemErrorTakesACodeThatMeansSomethingElse) {
    // The same numbers as on every other host, none of the program's own.
    const std::set<int> documented{2, 3, 4, 5, 6, 17, 100, 101, 150, 152, 156, 162};
    for (unsigned long e = 1; e < 16000; ++e) {
        const int code = host::DosErrorFromWindows(e);
        EXPECT_EQ(documented.count(code), 1u) << "Windows error " << e << " gives " << code;
    }
}

// ---------------------------------------------------------------- files

// Windows keeps hidden, system and the like in a file's attributes: a
// replaced ProBoard file keeps them, and is marked for the next backup.
TEST(WindowsFiles, StagedReplaceKeepsTheAttributes) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgGroups = Bytes(100, 0x41);
    setup.msgAreas = Bytes(300, 0x42);
    setup.WriteTo(scratch);
    const fs::path groups = scratch.Pb() / "MGROUPS.PB";
    const fs::path areas = scratch.Pb() / "MSGAREAS.PB";
    ASSERT_TRUE(SetFileAttributeBits(groups, HiddenAttribute));
    ASSERT_TRUE(SetFileAttributeBits(areas, HiddenAttribute | SystemAttribute));
    if ((FileAttributes(groups) & HiddenAttribute) == 0) GTEST_SKIP() << "this file system keeps no attributes";

    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(scratch.Read(groups).size(), 200u);  // replaced: two groups
    EXPECT_EQ(FileAttributes(groups) & (HiddenAttribute | SystemAttribute | ArchiveAttribute | ReadOnlyAttribute),
              HiddenAttribute | ArchiveAttribute);
    EXPECT_EQ(FileAttributes(areas) & (HiddenAttribute | SystemAttribute | ArchiveAttribute | ReadOnlyAttribute),
              HiddenAttribute | SystemAttribute | ArchiveAttribute);
}

// The read-only attribute binds every user, administrators included, so a
// read-only MGROUPS.PB is "Unable to open" for anyone and stays as it was.
// tarno asks for the attribute itself (the file is only opened for
// reading), so this holds under wine run by root too, where an open for
// writing would pass.
TEST(WindowsFiles, ReadOnlyGroupFileIsUnableToOpen) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgGroups = Bytes(100, 0x41);
    setup.WriteTo(scratch);
    const fs::path groups = scratch.Pb() / "MGROUPS.PB";
    ASSERT_TRUE(SetFileAttributeBits(groups, ReadOnlyAttribute));
    const auto before = scratch.Snapshot(scratch.Pb());
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255) << result.output;
    ASSERT_FALSE(result.Steps().empty());
    EXPECT_EQ(result.Steps().back(), "Unable to open MGROUPS.PB");
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// ---------------------------------------------------------------- console

// These need a console that keeps a screen buffer. Wine gives one only when
// it runs on a terminal: the Windows build runs them once more that way
// (with TARNO_REQUIRE_CONSOLE set, so that they can't skip there).
std::optional<ScratchScreen> ScreenOrSkipReason(std::string& reason) {
    auto screen = OpenScratchScreen();
    if (!screen) reason = "no console screen buffer in this process (wine without a terminal)";
    return screen;
}

#define TARNO_NEED_SCREEN(screen)                                                                 \
    std::string skipReason;                                                                       \
    auto screen = ScreenOrSkipReason(skipReason);                                                 \
    if (!screen) {                                                                                \
        if (std::getenv("TARNO_REQUIRE_CONSOLE") != nullptr) FAIL() << skipReason;                \
        GTEST_SKIP() << skipReason;                                                               \
    }

// Attributes as the text screen has them: foreground in bits 0..3,
// background in bits 4..6.
constexpr std::uint16_t Attribute(int foreground, int background) {
    return static_cast<std::uint16_t>(foreground | (background << 4));
}

struct ConsoleReset {
    ~ConsoleReset() { host::ConsoleToMemory(host::ConsoleMode::Plain); }
};

TEST(WindowsConsole, ColoursBecomeTheConsolesAttributes) {
    TARNO_NEED_SCREEN(screen);
    ConsoleReset reset;
    host::ConsoleToDescriptor(screen->descriptor, host::ConsoleMode::Terminal);
    host::ConsoleWrite("Yel", {14, 0});
    host::ConsoleWrite("\xDB\xDB", {4, 0});
    host::ConsoleWrite(" tag ", {8, 7});
    host::ConsoleWrite("plain", {7, 0});  // the console's own colours
    host::ConsoleLineEnd();
    host::ConsoleWrite("next", {11, 1});
    host::ConsoleFlush();

    const std::vector<std::pair<std::wstring, std::uint16_t>> expected{
        {L"Yel", Attribute(14, 0)},
        {L"\u2588\u2588", Attribute(4, 0)},
        {L" tag ", Attribute(8, 7)},
        {L"plain", screen->startAttributes},
    };
    int column = 0;
    for (const auto& [text, attributes] : expected) {
        const auto cells = ReadScreen(*screen, 0, column, static_cast<int>(text.size()));
        for (std::size_t i = 0; i < text.size(); ++i) {
            EXPECT_EQ(cells[i].glyph, text[i]) << "column " << column + static_cast<int>(i);
            EXPECT_EQ(cells[i].attributes, attributes) << "column " << column + static_cast<int>(i);
        }
        column += static_cast<int>(text.size());
    }
    // The line end starts the next line; the rest of the first is untouched.
    const auto rest = ReadScreen(*screen, 0, column, 1);
    EXPECT_EQ(rest[0].glyph, L' ');
    const auto next = ReadScreen(*screen, 1, 0, 4);
    EXPECT_EQ(std::wstring({next[0].glyph, next[1].glyph, next[2].glyph, next[3].glyph}), L"next");
    EXPECT_EQ(next[0].attributes, Attribute(11, 1));
}

TEST(WindowsConsole, CodePage437GlyphsWhateverTheConsolesCodePage) {
    TARNO_NEED_SCREEN(screen);
    ConsoleReset reset;
    host::ConsoleToDescriptor(screen->descriptor, host::ConsoleMode::Plain);
    const std::vector<std::pair<unsigned char, wchar_t>> glyphs{
        {0x01, 0x263A}, {0x1B, 0x2190}, {0x0D, 0x266A}, {0x0A, 0x25D9}, {0x7F, 0x2302}, {0x80, 0x00C7},
        {0xB0, 0x2591}, {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xF9, 0x2219}, {0xFF, 0x00A0},
    };
    std::string text;
    for (const auto& [byte, glyph] : glyphs) text += static_cast<char>(byte);
    host::ConsoleWrite(text, {7, 0});
    host::ConsoleLineEnd();
    const auto cells = ReadScreen(*screen, 0, 0, static_cast<int>(glyphs.size()));
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned>(cells[i].glyph), static_cast<unsigned>(glyphs[i].second))
            << "byte " << static_cast<unsigned>(glyphs[i].first);
    }
    EXPECT_EQ(StateOf(*screen).cursorRow, 1);  // one line: control bytes are glyphs, not line ends
}

TEST(WindowsConsole, ClearScreenBlanksTheWindowInTheStartingColours) {
    TARNO_NEED_SCREEN(screen);
    ConsoleReset reset;
    FillScreen(*screen, L'x', Attribute(14, 4));
    host::ConsoleToDescriptor(screen->descriptor, host::ConsoleMode::Terminal);
    host::ConsoleClearScreen();
    host::ConsoleFlush();
    const ScreenState state = StateOf(*screen);
    EXPECT_EQ(state.cursorColumn, 0);
    EXPECT_EQ(state.cursorRow, state.windowTop);
    for (const int row : {state.windowTop, state.windowBottom}) {
        for (const ScreenCell& cell : ReadScreen(*screen, row, 0, state.width)) {
            ASSERT_EQ(cell.glyph, L' ') << "row " << row;
            ASSERT_EQ(cell.attributes, screen->startAttributes) << "row " << row;
        }
    }
}

TEST(WindowsConsole, PlainModeWritesNoColourAndDoesNotClear) {
    TARNO_NEED_SCREEN(screen);
    ConsoleReset reset;
    FillScreen(*screen, L'x', screen->startAttributes);
    const int row = StateOf(*screen).cursorRow;
    host::ConsoleToDescriptor(screen->descriptor, host::ConsoleMode::Plain);
    host::ConsoleClearScreen();
    host::ConsoleWrite("Y\xDB", {14, 4});
    host::ConsoleLineEnd();
    host::WriteStandardOutputLine("Runtime error 002 at Run.");
    const auto cells = ReadScreen(*screen, row, 0, 3);
    EXPECT_EQ(cells[0].glyph, L'Y');
    EXPECT_EQ(cells[1].glyph, L'\u2588');
    EXPECT_EQ(cells[0].attributes, screen->startAttributes);
    EXPECT_EQ(cells[1].attributes, screen->startAttributes);
    EXPECT_EQ(cells[2].glyph, L'x');  // the line ends; the rest of it was not cleared
    const std::wstring stop = L"Runtime error 002 at Run.";
    const auto line = ReadScreen(*screen, row + 1, 0, static_cast<int>(stop.size()));
    std::wstring shown;
    for (const ScreenCell& cell : line) shown += cell.glyph;
    EXPECT_EQ(shown, stop);
    EXPECT_EQ(ReadScreen(*screen, 0, 0, 1)[0].glyph, L'x');  // no clearing
}

}  // namespace
}  // namespace tarno::fixture

#endif
