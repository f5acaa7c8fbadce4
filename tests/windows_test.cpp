// What only the Windows host has: its system error codes and their DOS
// numbers, the file attributes a replaced ProBoard file keeps, the sharing
// of open files and what another program's sharing turns away, renames that
// wait for a moment's holder, the directory sync, what tells one process
// from another for TARNO.LCK, and the console written through the console
// API (colour attributes, code page 437 glyphs as UTF-16, clearing the
// screen).
#include <gtest/gtest.h>

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/console_output.hpp"
#include "host/dos_errors.hpp"
#include "host/files.hpp"
#include "host/process.hpp"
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

// A board whose MGROUPS.PB and MSGAREAS.PB are there already, and differ
// from what a run writes.
void WriteBoardWithProBoardFiles(const Scratch& scratch) {
    StandardSetup setup = StandardSetup::Make();
    setup.msgGroups = Bytes(100, 0x41);
    setup.msgAreas = Bytes(300, 0x42);
    setup.WriteTo(scratch);
}

// A run that met `name` as a file it may not replace.
void ExpectUnableToOpen(const RunResult& result, const std::string& name) {
    EXPECT_EQ(result.exitCode, 255) << result.output;
    ASSERT_FALSE(result.Steps().empty());
    EXPECT_EQ(result.Steps().back(), "Unable to open " + name);
}

// Windows keeps hidden, system and the like in a file's attributes: a
// replaced ProBoard file keeps them, and is marked for the next backup.
TEST(WindowsFiles, StagedReplaceKeepsTheAttributes) {
    Scratch scratch;
    WriteBoardWithProBoardFiles(scratch);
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
// tarno asks for the attribute itself, so this holds under wine run by root
// too, where an open for writing passes.
TEST(WindowsFiles, ReadOnlyGroupFileIsUnableToOpen) {
    Scratch scratch;
    WriteBoardWithProBoardFiles(scratch);
    const fs::path groups = scratch.Pb() / "MGROUPS.PB";
    ASSERT_TRUE(SetFileAttributeBits(groups, ReadOnlyAttribute));
    const auto before = scratch.Snapshot(scratch.Pb());
    ExpectUnableToOpen(RunInProcess(scratch.Work(), {}, scratch.Environment()), "MGROUPS.PB");
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// A file another program holds open without letting it be deleted (as most
// programs open files) can't be renamed over while it is held: the run meets
// that at the step that meets the file, "Unable to open", before anything
// changes, and takes nothing from that program's sharing (it may read and
// write the file all along). Once the program lets go, a run replaces it.
TEST(WindowsFiles, FileHeldWithoutSharingItsDeletionIsUnableToOpen) {
    for (const std::string name : {"MGROUPS.PB", "MSGAREAS.PB"}) {
        SCOPED_TRACE(name);
        Scratch scratch;
        WriteBoardWithProBoardFiles(scratch);
        const fs::path held = scratch.Pb() / name;
        const auto before = scratch.Snapshot(scratch.Pb());
        const HANDLE holder =
            ::CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        DWORD written = 0;
        const BOOL wrote = ::WriteFile(holder, "S", 1, &written, nullptr);
        ::CloseHandle(holder);
        ExpectUnableToOpen(result, name);
        EXPECT_NE(result.errors.find(name + ": CreateFile: "), std::string::npos) << result.errors;
        EXPECT_TRUE(wrote) << "the holder could no longer write its file";
        Bytes saved = before.at(name);
        saved[0] = 'S';
        auto expected = before;
        expected[name] = saved;
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), expected);
        EXPECT_EQ(RunInProcess(scratch.Work(), {}, scratch.Environment()).exitCode, 0);
    }
}

// Rights that deny this user writing the file are "Unable to open" too, as a
// file without write permission is on POSIX.
TEST(WindowsFiles, FileWhoseRightsDenyWritingIsUnableToOpen) {
    Scratch scratch;
    WriteBoardWithProBoardFiles(scratch);
    const fs::path areas = scratch.Pb() / "MSGAREAS.PB";
    // Writing the data denied to everyone, all else allowed.
    PSECURITY_DESCRIPTOR denying = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x6;;;WD)(A;;FA;;;WD)", SDDL_REVISION_1,
                                                                       &denying, nullptr));
    const BOOL set = ::SetFileSecurityW(areas.c_str(), DACL_SECURITY_INFORMATION, denying);
    ::LocalFree(denying);
    if (!set) GTEST_SKIP() << "this file system keeps no access rights";
    DWORD needed = 0;
    ::GetFileSecurityW(areas.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> kept(needed);
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (needed == 0 || !::GetFileSecurityW(areas.c_str(), DACL_SECURITY_INFORMATION, kept.data(), needed, &needed) ||
        !::GetSecurityDescriptorDacl(kept.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr ||
        dacl->AceCount != 2) {
        GTEST_SKIP() << "this file system does not keep the rights set";
    }
    const auto before = scratch.Snapshot(scratch.Pb());
    ExpectUnableToOpen(RunInProcess(scratch.Work(), {}, scratch.Environment()), "MSGAREAS.PB");
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// Every file tarno opens lets other programs rename and delete it meanwhile,
// as a run renames its own journal while it writes it.
TEST(WindowsFiles, OpenFilesMayBeRenamedAndDeleted) {
    Scratch scratch;
    const std::string path = (scratch.Pb() / "MSGAREAS.PB").string();
    const std::vector<std::pair<const char*, std::function<std::optional<host::File>()>>> opens{
        {"opened for reading", [&] { return std::move(host::OpenPathForReading(path).file); }},
        {"opened to be replaced", [&] { return std::move(host::OpenPathToReplace(path).file); }},
        {"created",
         [&] {
             fs::remove(path);
             return host::CreateExclusive(path);
         }},
    };
    for (const auto& [how, open] : opens) {
        SCOPED_TRACE(how);
        scratch.Write(path, "old");
        std::optional<host::File> file = open();
        ASSERT_TRUE(file && file->IsOpen());
        const std::wstring moved = fs::path(path + ".MOVED").wstring();
        EXPECT_TRUE(::MoveFileExW(fs::path(path).c_str(), moved.c_str(), 0)) << ::GetLastError();
        EXPECT_TRUE(::DeleteFileW(moved.c_str())) << ::GetLastError();
    }
}

// A program that holds a file for a moment (a virus scanner, an indexer)
// only delays a rename of it; one that keeps holding it fails the rename,
// after about two seconds, with both files where they were.
TEST(WindowsFiles, RenameWaitsForAMomentsHolder) {
    Scratch scratch;
    const fs::path incoming = scratch.Pb() / "NEW.TMP";
    const fs::path target = scratch.Pb() / "MSGAREAS.PB";
    const auto hold = [&] {
        return ::CreateFileW(incoming.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    scratch.Write(target, "old");
    scratch.Write(incoming, "new");
    HANDLE holder = hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread letGo([holder] {
        ::Sleep(300);
        ::CloseHandle(holder);
    });
    EXPECT_NO_THROW(host::RenameReplacing(incoming.string(), target.string()));
    letGo.join();
    EXPECT_EQ(scratch.Read(target), Bytes({'n', 'e', 'w'}));

    scratch.Write(incoming, "newer");
    holder = hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    try {
        host::RenameReplacing(incoming.string(), target.string());
        ADD_FAILURE() << "renamed while held";
    } catch (const host::IoError& failure) {
        EXPECT_EQ(failure.dosCode, 5);
        EXPECT_EQ(failure.cause.operation, "MoveFileEx");
    }
    ::CloseHandle(holder);
    EXPECT_EQ(scratch.Read(target), Bytes({'n', 'e', 'w'}));
    EXPECT_EQ(scratch.Read(incoming), Bytes({'n', 'e', 'w', 'e', 'r'}));
}

// The directory is synced by the host itself (FlushFileBuffers on it), so a
// directory that is not there fails the sync; one that is, passes.
TEST(WindowsFiles, DirectorySyncReachesTheHost) {
    Scratch scratch;
    EXPECT_NO_THROW(host::SyncDirectory(scratch.Pb().string() + "\\"));
    try {
        host::SyncDirectory((scratch.Root() / "nowhere").string() + "\\");
        ADD_FAILURE() << "a missing directory was synced";
    } catch (const host::IoError& failure) {
        EXPECT_TRUE(failure.dosCode == 2 || failure.dosCode == 3) << failure.dosCode;
        EXPECT_EQ(failure.cause.operation, "CreateFile");
    }
}

// ---------------------------------------------------------------- processes

// What TARNO.LCK names of its run: the machine's MachineGuid, the process and
// its creation time, which tells the process from a later one given its
// number. A process that is gone, or has another start, runs no more.
TEST(WindowsProcess, IdentityTellsOneProcessFromAnother) {
    const host::ProcessIdentity self = host::ThisProcess();
    EXPECT_EQ(self.host, ThisHostName());
    EXPECT_EQ(self.machine, OnThisMachine().machine);
    EXPECT_FALSE(self.machine.empty()) << "no MachineGuid in the registry";
    EXPECT_EQ(std::to_string(self.process), ThisProcessNumber());
    EXPECT_EQ(std::to_string(self.started), ProcessStart(static_cast<long>(self.process)));
    EXPECT_EQ(host::RunningProcessStart(self.process), self.started);

    IdleProcess other;
    const std::uint64_t number = std::stoull(other.number);
    const auto running = host::RunningProcessStart(number);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(std::to_string(*running), other.started);
    EXPECT_NE(*running, self.started);
    other.End();
    // (Should Windows have given the number again already, its start differs.)
    const auto ended = host::RunningProcessStart(number);
    EXPECT_TRUE(!ended || std::to_string(*ended) != other.started);
    EXPECT_FALSE(host::RunningProcessStart(0).has_value());
    EXPECT_FALSE(host::RunningProcessStart(std::uint64_t{1} << 32).has_value());

    // This process started after the machine did.
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    const auto startedSince1970 = static_cast<std::int64_t>(self.started / 10'000'000) - SecondsFrom1601To1970;
    EXPECT_GT(host::BootTime(), 0);
    EXPECT_LE(host::BootTime(), startedSince1970 + 1);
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
