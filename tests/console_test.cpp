// The console on this host: plain text versus ANSI colours on a terminal,
// the code page 437 glyphs, and text from files that never reaches the
// terminal raw.
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>

#include "host/code_page_437.hpp"
#include "host/console_output.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

// One character on the screen and the colours it was written in
// (text-screen numbers: foreground 0..15, background 0..7).
struct Cell {
    // The UTF-8 bytes of one character, so the number of cells in a line counts screen columns
    // even where a glyph takes three bytes.
    std::string glyph;
    int foreground;
    int background;
};

// What a terminal makes of the output: the lines of cells, whether the
// screen was cleared before any text, and the sequences it did not know.
struct Screen {
    // Starts with one empty line, so that lines.back() is valid before the first line end arrives;
    // Interpret drops a last line that stayed empty.
    std::vector<std::vector<Cell>> lines{{}};
    // Set by a clear that comes while no glyph has been written yet; line ends alone do not count
    // as text.
    bool clearedBeforeText = false;
    int clears = 0;
    // Whole sequences, escape byte included. A colour sequence with two numbers that are not known
    // is entered twice, once for each number.
    std::vector<std::string> unknown;
    int foreground = 7;  // the attributes in force after the last byte
    int background = 0;

    // Joins the glyphs and leaves the colours out; a line number past the end throws from at()
    // instead of reading outside the vector.
    std::string Text(std::size_t line) const {
        std::string text;
        for (const Cell& c : lines.at(line)) text += c.glyph;
        return text;
    }
};

// The text-screen colour of an ANSI colour offset 0..7 (black, red, green,
// yellow, blue, magenta, cyan, white).
constexpr int DosColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Takes the length from the high bits of the first byte: E2 & F0 is E0, so three bytes. Nothing is
// validated: a continuation byte such as 80 matches none of the patterns and falls through to 4.
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// A small ANSI terminal: colour (SGR) sequences, cursor home and erase
// display; the terminal's default colours are light gray on black.
Screen Interpret(std::string_view out) {
    Screen s;
    bool anyText = false;
    // The loop head does not advance i; each branch moves it past exactly what it consumed, a
    // whole sequence, a line end or a character of several bytes.
    for (std::size_t i = 0; i < out.size();) {
        const unsigned char b = static_cast<unsigned char>(out[i]);
        if (b == 0x1B) {
            std::size_t end = i + 1;
            // An escape byte without a '[' after it is kept as unknown together with the byte that
            // follows. At the very end of the output substr yields the escape byte alone, and i
            // passes the size, which ends the loop.
            if (end >= out.size() || out[end] != '[') {
                s.unknown.emplace_back(out.substr(i, 2));
                i += 2;
                continue;
            }
            ++end;
            while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == ';')) ++end;
            // For ESC [ 1 ; 3 1 m at i = 0, end stops at index 6: the parameters are the 4 bytes
            // "1;31", the whole sequence is 7 bytes, and reading goes on at index 7.
            const std::string params(out.substr(i + 2, end - i - 2));
            // A sequence cut off by the end of the output gets NUL as its final byte. That is
            // neither H, J nor m, so it lands among the unknown ones.
            const char final = end < out.size() ? out[end] : '\0';
            const std::string whole(out.substr(i, end - i + 1));
            i = end + 1;
            // Cursor home counts only without parameters. A move to a given row and column would
            // put text where this line-by-line model cannot, so it is reported as unknown.
            if (final == 'H' && params.empty()) continue;
            if (final == 'J' && params == "2") {
                ++s.clears;
                if (!anyText) s.clearedBeforeText = true;
                continue;
            }
            if (final != 'm') {
                s.unknown.push_back(whole);
                continue;
            }
            std::vector<int> numbers;
            std::size_t p = 0;
            // Runs at least once, so that the short form ESC [ m yields a single 0, the reset.
            // "1;31" gives 1 and 31; "1;" gives 1 and 0, since the empty parameter after the last
            // semicolon still satisfies p <= size.
            do {
                // Without a further semicolon find returns npos, which min turns into the end of
                // the string; the next p is then size + 1 and the loop stops.
                const std::size_t semi = std::min(params.find(';', p), params.size());
                numbers.push_back(semi == p ? 0 : std::stoi(params.substr(p, semi - p)));
                p = semi + 1;
            } while (p <= params.size());
            for (const int n : numbers) {
                if (n == 0) {
                    s.foreground = 7;
                    s.background = 0;
                } else if (n >= 30 && n <= 37) {
                    // ANSI and text-screen numbers swap red with blue and yellow with cyan: 34 is
                    // ANSI blue, offset 4, which the table turns into text-screen 1.
                    s.foreground = DosColourOfAnsi[n - 30];
                } else if (n >= 90 && n <= 97) {
                    // The bright range gives the text-screen colours 8 to 15: 93 becomes 8 + 6 =
                    // 14, yellow, and 90 becomes 8, dark gray.
                    s.foreground = 8 + DosColourOfAnsi[n - 90];
                } else if (n >= 40 && n <= 47) {
                    s.background = DosColourOfAnsi[n - 40];
                } else if (n == 39) {
                    s.foreground = 7;
                } else if (n == 49) {
                    s.background = 0;
                } else {
                    // Bold (1) ends up here too: a console that made its bright colours with bold
                    // instead of 90 to 97 would fail the checks that expect no unknown sequence.
                    s.unknown.push_back(whole);
                }
            }
            continue;
        }
        // Only LF starts a new line. A raw CR becomes a cell like a letter does, so ControlBytes
        // finds it afterwards in the text of the line.
        if (b == '\n') {
            s.lines.emplace_back();
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(b);
        s.lines.back().push_back({std::string(out.substr(i, length)), s.foreground, s.background});
        anyText = true;
        i += length;
    }
    // Output that ends in a line end has opened one line too many. Empty output leaves no lines at
    // all.
    if (s.lines.back().empty()) s.lines.pop_back();
    return s;
}

// Every byte below 0x20 other than the line end, and 0x7F.
std::vector<int> ControlBytes(std::string_view text) {
    std::vector<int> found;
    for (const char c : text) {
        // Where char is signed, a byte from 80 up would compare as negative and count as below
        // 0x20; the cast keeps the bytes of UTF-8 glyphs out of the result.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7F) found.push_back(b);
    }
    return found;
}

// Puts a line end after every line, the last one included, so the result equals the plain output
// only if that output ends in a line end as well.
std::string PlainText(const Screen& s) {
    std::string text;
    for (std::size_t i = 0; i < s.lines.size(); ++i) text += s.Text(i) + "\n";
    return text;
}

// ---------------------------------------------------------------- modes

TEST(PlainConsole, NoEscapeByteAndNoClearScreen) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment(), host::ConsoleMode::Plain);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    // CR is among the bytes looked for, so this also demands that lines end in a bare LF.
    EXPECT_EQ(ControlBytes(result.output), std::vector<int>{});
    EXPECT_EQ(result.output.rfind("GEcho 1.10", 0), 0u) << "the banner is the first thing written";
}

TEST(TerminalConsole, ClearsTheScreenThenShowsTheBannerInColour) {
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    // The plain run on the same files is the reference for the text, so the wording of the whole
    // output need not be repeated here.
    const RunResult plain = RunInProcess(scratch.Work(), {}, scratch.Environment(), host::ConsoleMode::Plain);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment(), host::ConsoleMode::Terminal);
    EXPECT_EQ(result.exitCode, 0);
    const Screen s = Interpret(result.output);
    EXPECT_TRUE(s.clearedBeforeText);
    EXPECT_EQ(s.clears, 1);
    EXPECT_EQ(s.unknown, std::vector<std::string>{});
    // The same text as in plain mode, only coloured.
    EXPECT_EQ(PlainText(s), plain.output);
    ASSERT_GT(s.lines.size(), 3u);

    struct Span {
        std::size_t line, from, to;  // columns [from, to)
        int foreground, background;
        const char* what;
    };
    const Span spans[] = {
        {0, 0, 70, 14, 0, "title: yellow"},
        {0, 70, 79, 4, 0, "blocks: red"},
        {1, 0, 70, 11, 0, "notice: light cyan"},
        {1, 70, 79, 8, 7, "tag: dark gray on light gray"},
        {2, 0, 79, 1, 0, "line 3: blue on black"},
    };
    for (const Span& span : spans) {
        // The spans reach up to column 79, so the exact width is settled before any cell is
        // indexed.
        ASSERT_EQ(s.lines[span.line].size(), 79u);
        for (std::size_t col = span.from; col < span.to; ++col) {
            const Cell& c = s.lines[span.line][col];
            EXPECT_EQ(c.foreground, span.foreground) << span.what << ", column " << col;
            EXPECT_EQ(c.background, span.background) << span.what << ", column " << col;
        }
    }
    // Everything after the banner is light gray on black, and the terminal
    // is left in its default colours.
    for (std::size_t line = 3; line < s.lines.size(); ++line) {
        for (const Cell& c : s.lines[line]) {
            EXPECT_EQ(c.foreground, 7) << "line " << line;
            EXPECT_EQ(c.background, 0) << "line " << line;
        }
    }
    // Checks the attributes rather than the cells: a colour switched on after the last character
    // would show in no cell but would tint whatever the shell prints next.
    EXPECT_EQ(s.foreground, 7);
    EXPECT_EQ(s.background, 0);
}

// ---------------------------------------------------------------- code page 437

struct GlyphCase {
    unsigned char byte;
    const char* utf8;
};

// Includes the bytes a terminal would act on, such as 07, 0A, 0D and 1B: as screen characters they
// have glyphs of their own and must come out as those.
TEST(Cp437, GlyphsOfTheScreenCharacters) {
    const GlyphCase cases[] = {
        {0xDB, "\xE2\x96\x88"},  // full block U+2588
        {0xF9, "\xE2\x88\x99"},  // bullet operator U+2219
        {0x01, "\xE2\x98\xBA"},  // U+263A
        {0x07, "\xE2\x80\xA2"},  // U+2022
        {0x0A, "\xE2\x97\x99"},  // U+25D9
        {0x0D, "\xE2\x99\xAA"},  // U+266A
        {0x1B, "\xE2\x86\x90"},  // U+2190
        {0x7F, "\xE2\x8C\x82"},  // U+2302
        {0x41, "A"},
        {0x80, "\xC3\x87"},      // U+00C7
        {0xE1, "\xC3\x9F"},      // U+00DF
        {0xFF, "\xC2\xA0"},      // U+00A0
    };
    for (const GlyphCase& c : cases) EXPECT_EQ(host::Cp437Glyph(c.byte), c.utf8) << "byte " << int(c.byte);
}

TEST(Cp437, EveryByteIsOneCharacterAndNoControl) {
    std::set<std::string> seen;
    // An int counter, because an unsigned char would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        const std::string_view glyph = host::Cp437Glyph(static_cast<unsigned char>(b));
        ASSERT_FALSE(glyph.empty()) << b;
        // The length announced by the first byte must be the whole size, which rules out a second
        // character after the first.
        EXPECT_EQ(Utf8Length(static_cast<unsigned char>(glyph[0])), glyph.size()) << b;
        EXPECT_EQ(ControlBytes(glyph), std::vector<int>{}) << b;
        // Without this exception the space, byte 20, would fail as a duplicate of the blank
        // already entered for byte 00.
        if (b != 0x00) {  // NUL shows blank, like the space
            EXPECT_TRUE(seen.insert(std::string(glyph)).second) << "byte " << b << " shares a glyph";
        }
    }
}

// The way back from a character to its byte, as a UTF-8 TARNO.CTL is read: a
// glyph of the console names its byte (the space byte 20, not 00), a
// character without one names none (beta: byte E1 is the sharp s).
TEST(Cp437, CharactersLeadBackToTheirBytes) {
    struct Case {
        char32_t codePoint;
        std::optional<unsigned char> byte;
    };
    // The control characters themselves lead nowhere, although their bytes have glyphs: U+007F
    // names no byte, while U+2302, the glyph shown for byte 7F, does.
    const Case cases[] = {
        {0x2588, 0xDB}, {0x2219, 0xF9}, {0x263A, 0x01}, {0x2022, 0x07}, {0x25D9, 0x0A}, {0x2302, 0x7F},
        {U'A', 0x41},   {U' ', 0x20},   {0x00C7, 0x80}, {0x00DF, 0xE1}, {0x00A0, 0xFF}, {0x03B2, std::nullopt},
        {0x0000, std::nullopt}, {0x0009, std::nullopt}, {0x007F, std::nullopt}, {0x20AC, std::nullopt},
        {0xFEFF, std::nullopt}, {0x1F600, std::nullopt}, {0x110000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::Cp437ByteOf(c.codePoint), c.byte) << "U+" << std::hex << std::uint32_t(c.codePoint);
    }
}

// ---------------------------------------------------------------- text from files

struct HostileTextCase {
    // Becomes the last part of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // Edits the standard set-up before it is written to disk, so the text reaches the program
    // through its own file reading.
    std::function<void(StandardSetup&)> change;
    std::string line;  // the line as it must be shown
};
// Found by GoogleTest through the argument's namespace; failure messages then show the name and
// not the bytes of the structure.
void PrintTo(const HostileTextCase& c, std::ostream* os) { *os << c.name; }

class HostileText : public ::testing::TestWithParam<HostileTextCase> {};

TEST_P(HostileText, NeverReachesTheTerminalRaw) {
    for (const auto mode : {host::ConsoleMode::Plain, host::ConsoleMode::Terminal}) {
        HostSeamsReset reset;
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        GetParam().change(setup);
        setup.WriteTo(scratch);
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment(), mode);
        const Screen s = Interpret(result.output);
        // Plain output can be searched byte by byte. Terminal output contains escape sequences of
        // its own, so there a raw ESC [ 2 J from a file would show up as a second clear.
        if (mode == host::ConsoleMode::Plain) {
            EXPECT_EQ(ControlBytes(result.output), std::vector<int>{});
        } else {
            EXPECT_EQ(s.clears, 1);
            EXPECT_EQ(s.unknown, std::vector<std::string>{});
        }
        std::vector<int> inText;
        bool shown = false;
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
            const auto bad = ControlBytes(s.Text(i));
            inText.insert(inText.end(), bad.begin(), bad.end());
            // A raw colour sequence from a file would be swallowed by Interpret as a known one; it
            // is caught here, because its characters would then be missing from the expected line.
            shown = shown || s.Text(i) == GetParam().line;
        }
        EXPECT_EQ(inText, std::vector<int>{});
        EXPECT_TRUE(shown) << result.output;
    }
}

// The sysop name holds LF and CR and must still come out as one line. The control line is built
// with its length, 14, because a plain literal would end at the NUL inside it; that NUL shows as a
// space.
INSTANTIATE_TEST_SUITE_P(
    Console, HostileText,
    ::testing::Values(
        HostileTextCase{"SysopName",
                        [](StandardSetup& s) { s.setup.sysop = "\x1b[2J\x1b[31mEvil\x07\x01\x08\x09\x0a\x0d\x7f!"; },
                        "Sysop      : \xE2\x86\x90[2J\xE2\x86\x90[31mEvil\xE2\x80\xA2\xE2\x98\xBA\xE2\x97\x98"
                        "\xE2\x97\x8B\xE2\x97\x99\xE2\x99\xAA\xE2\x8C\x82!"},
        HostileTextCase{"ControlLineInError",
                        [](StandardSetup& s) { s.control = std::string("A X\x1b[31m\x01\x7f\x00.\r\n", 14); },
                        "Error in TARNO.CTL (X\xE2\x86\x90[31m\xE2\x98\xBA\xE2\x8C\x82 .)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- choosing the mode

struct ModeCase {
    const char* name;
    bool terminal;                   // standard output is a terminal
    // An empty optional removes the variable for the child; an empty string sets it to nothing,
    // which is a case of its own.
    std::optional<std::string> noColor;
    std::optional<std::string> term;
    host::ConsoleMode expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeForStandardOutput : public ::testing::TestWithParam<ModeCase> {};

// Runs the choice in a child whose standard output is a pseudo-terminal or a
// pipe, with the case's NO_COLOR and TERM.
TEST_P(ModeForStandardOutput, FromTerminalNoColorAndTerm) {
#ifdef _WIN32
    GTEST_SKIP() << "forks a child on a pseudo-terminal; the Windows console's choice is in WindowsConsole.*";
#else
    const ModeCase& c = GetParam();
    // The end the child gets as its standard output; the parent keeps the opposite end in other
    // until the child is done.
    int target = -1;
    int other = -1;
    if (c.terminal) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals here";
        target = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        other = master;
        if (target < 0) GTEST_SKIP() << "no pseudo-terminals here";
    } else {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        target = fds[1];
        other = fds[0];
    }
    // A separate process, because both descriptor 1 and the environment are changed for the case;
    // the test program keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (c.noColor) ::setenv("NO_COLOR", c.noColor->c_str(), 1); else ::unsetenv("NO_COLOR");
        if (c.term) ::setenv("TERM", c.term->c_str(), 1); else ::unsetenv("TERM");
        ::dup2(target, 1);
        ::_exit(host::ConsoleModeForStandardOutput() == host::ConsoleMode::Terminal ? 10 : 20);
    }
    // The answer travels as an exit code, 10 for Terminal and 20 for anything else, as standard
    // output is the very thing under test.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(target);
    ::close(other);
    // A child killed by a signal has no exit code, so the value may be read only after this holds.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.expected == host::ConsoleMode::Terminal ? 10 : 20);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Console, ModeForStandardOutput,
    ::testing::Values(ModeCase{"Terminal", true, std::nullopt, "xterm", host::ConsoleMode::Terminal},
                      ModeCase{"TerminalWithoutTerm", true, std::nullopt, std::nullopt, host::ConsoleMode::Terminal},
                      ModeCase{"EmptyNoColorIsUnset", true, "", "xterm", host::ConsoleMode::Terminal},
                      ModeCase{"NoColor", true, "1", "xterm", host::ConsoleMode::Plain},
                      ModeCase{"DumbTerminal", true, std::nullopt, "dumb", host::ConsoleMode::Plain},
                      ModeCase{"Pipe", false, std::nullopt, "xterm", host::ConsoleMode::Plain}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarno::fixture
