// TARNO.CTL: how the file is cut into lines, how a group line is taken apart
// column by column, the number fields and flag letters, and every way a line
// ends the run. Whole runs in process on the standard set-up with its control
// file replaced; the parsed groups are read from the group table afterwards
// (WriteGroups renumbers defined groups, so "defined" means Number != 0).
// A file that begins with the UTF-8 byte-order mark is held against the code
// page 437 file it stands for.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "control/control_file.hpp"
#include "control/flags.hpp"
#include "control/unicode_line.hpp"
#include "host/code_page_437.hpp"
#include "host/console_output.hpp"
#include "host/dos_errors.hpp"
#include "host/files.hpp"
#include "run/run.hpp"
#include "state/state.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The layout the columns in these tests rest on: group letter in column 1, mode letter in column
// 3, then three levels of five characters, each followed by flag letters that a "-" ends. Without
// flags the levels start in columns 5, 13 and 21 and the text in column 29.
const std::string LineA = "A O 00010 - 00010 - 00010 - Text";
const std::string LineB = "B R 00005 - 00005 - 00005 -";
const std::string LineC = "C U 00001 - 00002 - 00003 - Third";
// The last line when a group letter, a level or a flag is wrong, with exit code 201. A wrong mode
// letter gives an "Error in TARNO.CTL" line and exit code 255 instead.
const std::string StopLine = "Runtime error 201 at ReadControlFile.";

// Writes the standard set-up with this control text, and with another SETUP.GE content if one is
// given, then runs in this process. The parsed groups therefore stay in the global State, which
// the callers read after the return and before the next run.
RunResult RunWithControl(const Scratch& scratch, const std::string& control, const SetupFile* setup = nullptr) {
    StandardSetup standard = StandardSetup::Make();
    standard.control = control;
    if (setup != nullptr) standard.setup = *setup;
    standard.WriteTo(scratch);
    return RunInProcess(scratch.Work(), {}, scratch.Environment());
}

// Walks the table from A up, so the letters come in alphabetical order whatever their order in the
// file: B before A in the file still gives "AB".
std::string DefinedLetters() {
    std::string letters;
    for (std::size_t i = 0; i < GroupCount; ++i) {
        if (State.GroupTable[i].Number != 0) letters += static_cast<char>('A' + i);
    }
    return letters;
}

// Compares whole lines, so a longer line that merely contains the text does not count.
bool Mentions(const RunResult& result, const std::string& line) {
    const auto lines = result.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// These two add the line end to a single line; an argument with line ends inside gets one more
// only at its end.
std::string Lf(std::string line) { return line + "\n"; }
std::string CrLf(std::string line) { return line + "\r\n"; }

// Bit of a flag letter in the ProBoard flag set: A is bit 31 ... Z bit 6,
// 1 is bit 5 ... 6 bit 0.
constexpr AccessFlags LetterBit(int bit) { return AccessFlags{1} << bit; }

TEST(ControlFile, LinesOfTheFile) {
    const std::string longText = std::string(227, 'a');  // 28 + 227 = 255 characters kept
    struct Case {
        const char* name;
        std::string control;
        // The letters DefinedLetters should give. For a run that stops early these are the groups
        // read before the bad line.
        std::string defined;
        int exitCode;
        std::string lastLine;
    };
    // The error cases show what is left from column 3 on: " ;comment" has its semicolon in column
    // 2, so 'c' is taken for the mode letter and "comment" is shown. Four spaces leave two, and a
    // line of one or two characters leaves nothing between the brackets.
    const Case cases[] = {
        {"the only line, no line end", LineA, "A", 0, "Done"},
        {"the only line, CR LF", CrLf(LineA), "A", 0, "Done"},
        {"the only line, LF", Lf(LineA), "A", 0, "Done"},
        {"the only line, CR", LineA + "\r", "A", 0, "Done"},
        {"a comment, then the last line", ";comment\r\n" + LineA, "A", 0, "Done"},
        {"two comments after the last group line", CrLf(LineA) + ";one\r\n;two\r\n", "A", 0, "Done"},
        {"two comments, no line end at all", CrLf(LineA) + ";one\r\n;two", "A", 0, "Done"},
        {"B then A, nothing after", CrLf(LineB) + LineA, "AB", 0, "Done"},
        {"B then A, an empty line after", CrLf(LineB) + CrLf(LineA) + "\r\n", "AB", 0, "Done"},
        {"LF only", Lf(";head") + Lf(LineB) + Lf(LineA) + Lf(";tail"), "AB", 0, "Done"},
        {"CR only", ";head\r" + LineB + "\r" + LineA + "\r;tail\r", "AB", 0, "Done"},
        {"mixed line ends", CrLf(LineB) + Lf(LineA) + ";c\r" + CrLf(LineC), "ABC", 0, "Done"},
        {"LF CR is two line ends", LineB + "\n\r" + LineA, "AB", 0, "Done"},
        {"CR CR LF is two line ends", LineB + "\r\r\n" + LineA, "AB", 0, "Done"},
        {"empty lines anywhere", "\r\n\r\n" + CrLf(LineA) + "\r\n;c\r\n\r\n" + CrLf(LineB) + "\r\n\r\n", "AB", 0,
         "Done"},
        {"empty LF lines", "\n\n" + Lf(LineA) + "\n\n" + Lf(LineC) + "\n", "AC", 0, "Done"},
        {"a lone semicolon is a comment", ";\r\n" + CrLf(LineA), "A", 0, "Done"},
        {"an empty file", "", "", 0, "Done"},
        {"only empty lines", "\r\n\n\r", "", 0, "Done"},
        {"only comments", ";one\r\n;two", "", 0, "Done"},
        {"Ctrl-Z ends the file", CrLf(LineA) + "\x1A" + CrLf(LineB), "A", 0, "Done"},
        {"Ctrl-Z right after a line", LineA + "\x1A\r\n" + CrLf(LineB), "A", 0, "Done"},
        {"Ctrl-Z first", "\x1A" + CrLf(LineA), "", 0, "Done"},
        {"a long line is cut, its rest skipped", CrLf("A O 00010 - 00010 - 00010 - " + longText + LineB) + LineC, "AC",
         0, "Done"},
        {"one character", "X", "", 255, "Error in TARNO.CTL ()"},
        {"one character and a line end", "X\r\n", "", 255, "Error in TARNO.CTL ()"},
        {"two characters", "XO", "", 255, "Error in TARNO.CTL ()"},
        {"two characters after a group", CrLf(LineA) + "A \r\n" + CrLf(LineB), "A", 255, "Error in TARNO.CTL ()"},
        {"a line of spaces", "    ", "", 255, "Error in TARNO.CTL (  )"},
        {"only column 1 makes a comment", " ;comment", "", 255, "Error in TARNO.CTL (comment)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const RunResult result = RunWithControl(scratch, c.control);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // Stops here on an empty list, for which back() would be undefined.
        ASSERT_FALSE(result.Steps().empty());
        EXPECT_EQ(result.Steps().back(), c.lastLine);
        EXPECT_EQ(DefinedLetters(), c.defined);
        // An error line ends the run before the group file is written.
        if (c.exitCode != 0) {
            EXPECT_FALSE(Mentions(result, "Writing MGROUPS.PB"));
        }
    }
}

TEST(ControlFile, CutLineKeepsItsFirst255Characters) {
    Scratch scratch;
    const std::string head = "A O 00010 - 00010 - 00010 - ";
    // The head has 28 characters and the run of 'a' 226, so 'b' is character 255 and stays, while
    // 'c' is number 256 and goes with the rest. LineB after it shows that the skipped part does
    // not become a line of its own.
    const std::string text = std::string(226, 'a') + "bc" + std::string(40, 'd');
    RunWithControl(scratch, CrLf(head + text) + LineB);
    // Index 0 is group A. The table is expected to hold all 227 characters that fit in the line.
    EXPECT_EQ(State.GroupTable[0].Text, std::string(226, 'a') + "b");
    EXPECT_EQ(DefinedLetters(), "AB");
}

TEST(ControlFile, CtrlZInsideALineEndsItThere) {
    Scratch scratch;
    // Ctrl-Z ends the file and not just the line, so the "xt" behind it and the whole of LineB
    // stay unread.
    RunWithControl(scratch, "A O 00010 - 00010 - 00010 - Te\x1Axt\r\n" + CrLf(LineB));
    EXPECT_EQ(DefinedLetters(), "A");
    EXPECT_EQ(State.GroupTable[0].Text, "Te");
}

// ---------------------------------------------------------------- UTF-8 files

const std::string Utf8Mark = "\xEF\xBB\xBF";
// Has 28 characters, so whatever a test appends begins in column 29, the first column of the group
// text.
const std::string Head = "A O 00010 - 00010 - 00010 - ";

// Repeats whole strings, not bytes: a two-byte character repeated 300 times is 600 bytes but 300
// characters, which is the difference the cut tests need.
std::string Repeated(std::string_view text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Code page 437 bytes as the console shows them.
std::string Glyphs(std::string_view cp437) {
    std::string shown;
    // The cast comes first because a signed char above 7F would otherwise be negative before it is
    // turned into a table position.
    for (const char c : cp437) shown += host::Cp437Glyph(static_cast<unsigned char>(c));
    return shown;
}

// A line of a UTF-8 file that does not convert is an error line showing the
// whole line. The code page 437 line with the same error line: two columns,
// then the text where the mode letter would stand (none of the texts here
// begins with a mode letter).
std::string ErrorLineShowing(std::string_view cp437) { return "  " + std::string(cp437); }

// All that a run leaves behind.
struct Left {
    RunResult result;
    // Empty when the run ended before the group file was written, so two runs that both stopped
    // early still compare equal.
    std::optional<Bytes> groups;  // MGROUPS.PB
    Bytes areas;                  // MSGAREAS.PB
    // The text of each table entry in table order, whether or not its group is defined, so a text
    // left in an undefined entry would show as a difference.
    std::vector<std::string> texts;
    std::string defined;
};

// The code points of a UTF-8 text; none when its bytes are not UTF-8 (an
// overlong form, a surrogate, a sequence cut short ...).
std::optional<std::u32string> CodePoints(std::string_view utf8) {
    // The smallest code point each length may carry, indexed by the length. C1 81 decodes to 0x41,
    // below the 0x80 that two bytes need, and so is overlong.
    constexpr std::array<char32_t, 5> Least{0, 0, 0x80, 0x800, 0x10000};
    std::u32string points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto first = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = first < 0x80                    ? 1
                                   : first >= 0xC0 && first < 0xE0 ? 2
                                   : first >= 0xE0 && first < 0xF0 ? 3
                                   : first >= 0xF0 && first < 0xF8 ? 4
                                                                   : 0;
        // Length 0 covers the bytes that cannot begin a character, 80 to BF and F8 to FF. The
        // second test keeps the inner loop from reading past a sequence cut off by the end.
        if (length == 0 || i + length > utf8.size()) return std::nullopt;
        // Masks off the length bits of the first byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four. Each continuation byte then adds six bits.
        char32_t point = length == 1 ? first : first & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3Fu);
        }
        // Only after all bits are joined can the value be judged: too small for its length, a
        // surrogate, or beyond U+10FFFF.
        if (point < Least[length] || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF) return std::nullopt;
        points += point;
        i += length;
    }
    return points;
}

// 16-bit units as the bytes of a file, the low byte first or the high byte
// first.
std::string Utf16Bytes(std::u16string_view units, bool lowByteFirst) {
    std::string bytes;
    for (const char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        // The letter A, unit 0041, becomes 41 00 with the low byte first and 00 41 with the high
        // byte first.
        bytes += lowByteFirst ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// A UTF-8 text saved as UTF-16 (without a mark); none when it is no UTF-8.
std::optional<std::string> Utf16(std::string_view utf8, bool lowByteFirst) {
    const auto points = CodePoints(utf8);
    // One bad sequence anywhere makes the whole text unusable here, even if it sits in a comment
    // or after Ctrl-Z.
    if (!points) return std::nullopt;
    std::u16string units;
    for (const char32_t point : *points) {
        if (point < 0x10000) {
            units += static_cast<char16_t>(point);
        } else {
            // Splits the 20 bits above 0x10000 into two halves of ten. U+1F600 leaves 0xF600: the
            // upper bits, 0x3D, give D83D and the lower ones, 0x200, give DE00.
            units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return Utf16Bytes(units, lowByteFirst);
}

// The same character, U+FEFF, in the two byte orders; which byte comes first tells the reader the
// order of all units that follow.
const std::string Utf16LowFirstMark = "\xFF\xFE";
const std::string Utf16HighFirstMark = "\xFE\xFF";

Left RunLeaving(const std::string& control) {
    Scratch scratch;
    // A braced list is evaluated from left to right, so the run is over before DefinedLetters
    // looks at the table. In a parenthesised call the order would be open and the letters could be
    // those of an earlier run.
    Left left{RunWithControl(scratch, control), {}, {}, {}, DefinedLetters()};
    // A run stopped by an error line leaves no group file to read, hence the test before reading.
    // Everything is copied into the result, because the next run works on the same global table.
    if (fs::exists(scratch.Pb() / "MGROUPS.PB")) left.groups = scratch.Read(scratch.Pb() / "MGROUPS.PB");
    left.areas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    for (const GroupEntry& group : State.GroupTable) left.texts.push_back(group.Text);
    return left;
}

// The same standard output, exit code, files and groups.
void ExpectTheSameRun(const Left& read, const Left& expected) {
    // Standard error is left out on purpose: for a line that does not convert it names the
    // character, while the code page 437 line compared with it fails on its mode letter, so the
    // two messages differ although the output is the same.
    EXPECT_EQ(read.result.output, expected.result.output);
    EXPECT_EQ(read.result.exitCode, expected.result.exitCode);
    EXPECT_EQ(read.groups, expected.groups);
    EXPECT_EQ(read.areas, expected.areas);
    EXPECT_EQ(read.texts, expected.texts);
    EXPECT_EQ(read.defined, expected.defined);
}

// A file saved as UTF-8 or UTF-16 (in either byte order) with its
// byte-order mark reads as the code page 437 file it stands for; a line that
// does not convert is the same error line whichever form it was saved in.
TEST(ControlFile, UnicodeFileIsReadAsTheCodePage437FileItStandsFor) {
    const std::string cafe = "Caf\xC3\xA9";  // e acute: C3 A9 in UTF-8, 82 in code page 437
    struct Case {
        const char* name;
        std::string utf8;  // after the mark
        std::string cp437;
        std::string lastLine;
    };
    const Case cases[] = {
        {"ASCII", CrLf(LineA) + CrLf(LineB) + LineC, CrLf(LineA) + CrLf(LineB) + LineC, "Done"},
        {"accented text", CrLf(Head + cafe + " Z\xC3\xBCrich") + LineC, CrLf(Head + "Caf\x82 Z\x81rich") + LineC,
         "Done"},
        {"box drawing, Greek, symbols",
         CrLf(Head + "\xE2\x95\x94\xE2\x95\x90 \xCE\xB1\xC3\x9F\xCF\x80 \xC2\xB0\xC2\xBD\xE2\x88\x9A"),
         CrLf(Head + "\xC9\xCD \xE0\xE1\xE3 \xF8\xAB\xFB"), "Done"},
        {"a no-break space is byte FF",
         CrLf(Head + "A\xC2\xA0"
                     "B"),
         CrLf(Head + "A\xFF"
                     "B"),
         "Done"},
        {"the 35-character text cut counts code page 437 characters", CrLf(Head + Repeated("\xC3\xA9", 40)),
         CrLf(Head + Repeated("\x82", 40)), "Done"},
        {"the 255-character line cut counts code page 437 characters", CrLf("A X " + Repeated("\xC3\xA9", 300)),
         CrLf("A X " + Repeated("\x82", 300)), "Error in TARNO.CTL (X " + Repeated("\xC3\xA9", 251) + ")"},
        {"a mode letter error shows the converted rest", CrLf("A o 00010 - " + cafe), CrLf("A o 00010 - Caf\x82"),
         "Error in TARNO.CTL (o 00010 - Caf\xC3\xA9)"},
        {"the mark alone", "", "", "Done"},
        {"the mark, then a comment line", CrLf("; groups") + CrLf(LineA) + LineB,
         CrLf("; groups") + CrLf(LineA) + LineB, "Done"},
        {"a comment may hold anything", CrLf("; \xE2\x82\xAC \xE2\x98\xBA \xC3 \xFF\t") + CrLf(LineA) + LineB,
         CrLf(";") + CrLf(LineA) + LineB, "Done"},
        {"the mark, then an empty line", "\r\n" + CrLf(LineA), "\r\n" + CrLf(LineA), "Done"},
        {"LF line ends", Lf(";c") + Lf(LineB) + Lf(Head + cafe), Lf(";c") + Lf(LineB) + Lf(Head + "Caf\x82"), "Done"},
        {"Ctrl-Z still ends the file", CrLf(LineA) + "\x1A" + CrLf(Head + "\xFF broken"), CrLf(LineA), "Done"},
        {"Ctrl-Z right after the mark", "\x1A" + CrLf(LineA), "", "Done"},
        {"a fault in the skipped rest of a long line", CrLf(Head + std::string(227, 'a') + "\xFF") + LineB,
         CrLf(Head + std::string(227, 'a')) + LineB, "Done"},
        // Lines that do not convert.
        {"a character outside code page 437", CrLf(LineC) + CrLf(Head + "5 \xE2\x82\xAC") + LineB,
         CrLf(LineC) + CrLf(ErrorLineShowing(Head + "5 \xE2\x82\xAC")) + LineB,
         "Error in TARNO.CTL (" + Glyphs(Head + "5 \xE2\x82\xAC") + ")"},
        {"a character code page 437 has only for a control byte", CrLf(Head + "smile \xE2\x98\xBA"),
         CrLf(ErrorLineShowing(Head + "smile \x01")), "Error in TARNO.CTL (" + Head + "smile \xE2\x98\xBA)"},
        // A tab is text, the byte 09 that a code page 437 file holds as it is.
        {"a tab in the group text", CrLf(Head + "a\tb") + LineB, CrLf(Head + "a\tb") + LineB, "Done"},
        {"a tab between the fields", CrLf("A\tO\t00010 - 00010 - 00010 -\tText") + LineB,
         CrLf("A\tO\t00010 - 00010 - 00010 -\tText") + LineB, "Done"},
        {"a control character", CrLf(Head + "a\ab"), CrLf(ErrorLineShowing(Head + "a\ab")),
         "Error in TARNO.CTL (" + Glyphs(Head + "a\ab") + ")"},
        {"broken UTF-8: a byte that begins no character", CrLf(Head + "Caf\xA9"),
         CrLf(ErrorLineShowing(Head + "Caf\xA9")), "Error in TARNO.CTL (" + Glyphs(Head + "Caf\xA9") + ")"},
        {"broken UTF-8: cut short by the line end", CrLf(Head + "Caf\xC3") + LineB,
         CrLf(ErrorLineShowing(Head + "Caf\xC3")) + LineB, "Error in TARNO.CTL (" + Glyphs(Head + "Caf\xC3") + ")"},
        {"broken UTF-8: an overlong form", CrLf(Head + "\xC0\xAF"), CrLf(ErrorLineShowing(Head + "\xC0\xAF")),
         "Error in TARNO.CTL (" + Glyphs(Head + "\xC0\xAF") + ")"},
        {"a second mark is a character code page 437 lacks", Utf8Mark + CrLf(LineA),
         CrLf(ErrorLineShowing(Utf8Mark + LineA)), "Error in TARNO.CTL (" + Glyphs(Utf8Mark + LineA) + ")"},
        {"a mark on a later line too", CrLf(LineC) + Utf8Mark + CrLf(LineA),
         CrLf(LineC) + CrLf(ErrorLineShowing(Utf8Mark + LineA)),
         "Error in TARNO.CTL (" + Glyphs(Utf8Mark + LineA) + ")"},
        {"a character beyond the Basic Multilingual Plane", CrLf(Head + "smile \xF0\x9F\x98\x80"),
         CrLf(ErrorLineShowing(Head + "smile \xF0\x9F\x98\x80")),
         "Error in TARNO.CTL (" + Glyphs(Head + "smile \xF0\x9F\x98\x80") + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Left utf8 = RunLeaving(Utf8Mark + c.utf8);
        const Left cp437 = RunLeaving(c.cp437);
        ASSERT_FALSE(utf8.result.Lines().empty());
        EXPECT_EQ(utf8.result.Lines().back(), c.lastLine);
        EXPECT_EQ(utf8.result.exitCode, c.lastLine == "Done" ? 0 : 255);
        ExpectTheSameRun(utf8, cp437);
        // The same text as UTF-16 (bytes that are no UTF-8 have no UTF-16
        // form to be saved in), down to what standard error says of a line.
        for (const bool lowByteFirst : {true, false}) {
            SCOPED_TRACE(lowByteFirst ? "UTF-16, low byte first" : "UTF-16, high byte first");
            const auto utf16 = Utf16(c.utf8, lowByteFirst);
            if (!utf16) continue;
            const Left read = RunLeaving((lowByteFirst ? Utf16LowFirstMark : Utf16HighFirstMark) + *utf16);
            ExpectTheSameRun(read, utf8);
            EXPECT_EQ(read.result.errors, utf8.result.errors);
        }
    }
}

// Without the mark as its first three bytes a file is code page 437, whatever
// it holds: UTF-8 is taken byte for byte, and so are the bytes of the mark.
TEST(ControlFile, WithoutTheMarkAtItsStartAFileIsCodePage437) {
    struct Case {
        const char* name;
        std::string control;
        std::string lastLine;
        // The text expected in entry A, which stays empty when the run stops before that group is
        // filled.
        std::string textA;
    };
    // On a later line the mark is three ordinary characters, so its third byte, BF, stands in
    // column 3 and is shown as the wrong mode letter. Of a mark cut to two bytes nothing is left
    // in column 3: the A of the group line itself stands there.
    const Case cases[] = {
        {"UTF-8 bytes", CrLf(Head + "Caf\xC3\xA9 \xE2\x82\xAC") + LineB, "Done", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"the mark inside a line", CrLf(Head + Utf8Mark) + LineB, "Done", Utf8Mark},
        {"the mark on a later line", CrLf(LineB) + Utf8Mark + CrLf(LineA),
         "Error in TARNO.CTL (\xE2\x94\x90" + LineA + ")", ""},
        {"the mark cut short", "\xEF\xBB" + CrLf(LineA), "Error in TARNO.CTL (" + LineA + ")", ""},
        // UTF-16 is not guessed: A, NUL, space, NUL ... is a line whose mode
        // letter would be a space.
        {"UTF-16 without its mark", *Utf16(CrLf(LineA), true),
         "Error in TARNO.CTL (" + Glyphs(Utf16(LineA, true)->substr(2)) + ")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const RunResult result = RunWithControl(scratch, c.control);
        ASSERT_FALSE(result.Lines().empty());
        EXPECT_EQ(result.Lines().back(), c.lastLine);
        EXPECT_EQ(State.GroupTable[0].Text, c.textA);
    }
}

// Every byte's glyph on the console, read back from a UTF-8 line, is that
// byte; it converts when the byte is in the printable range.
TEST(ControlFile, Utf8ReadsBackEveryGlyph) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        // A new converter for each byte, since both its text and its fault build up over a line.
        Cp437FromUnicode line;
        for (const char c : host::Cp437Glyph(byte)) line.AddUtf8Byte(static_cast<Byte>(c));
        line.End();
        const bool printable = byte >= 0x20 && byte != 0x7F;
        // The byte is in the text even when the character counts as a fault: the glyph of byte 01
        // gives "\x01" and a fault as well. Byte 00 alone comes back as another byte, 20, because
        // the two share a glyph.
        EXPECT_EQ(line.text, std::string(1, static_cast<char>(byte == 0 ? 0x20 : byte))) << "byte " << b;
        EXPECT_EQ(!line.fault.has_value(), printable || byte == 0) << "byte " << b;  // 00 shows as the space
    }
}

TEST(ControlFile, Utf8Decoding) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string text;  // code page 437: the line, or as it was read when it does not convert
        bool converts;
    };
    // What does not decode stays as it was read, while the characters around it still convert: E2
    // C3 A9 gives the stray E2 and then 82 for the accented letter. The limit of 255 counts
    // characters kept, so of E2 82 AC after 254 letters only the E2 fits, and the line still has a
    // fault; FF as character 256 causes none.
    const Case cases[] = {
        {"ASCII", "A O - x", "A O - x", true},
        {"two-byte characters", "\xC3\x87\xC3\xBC", "\x80\x81", true},
        {"three-byte characters", "\xE2\x96\x88\xE2\x88\x99", "\xDB\xF9", true},
        {"a character outside code page 437 is its own bytes", "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC" "b", false},
        {"a four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"NUL", std::string("a\0b", 3), std::string("a\0b", 3), false},
        {"DEL", "a\x7F", "a\x7F", false},
        {"the glyph of byte 7F", "a\xE2\x8C\x82", "a\x7F", false},
        {"a stray continuation byte", "a\x80" "b", "a\x80" "b", false},
        {"a sequence cut short by an ASCII byte", "\xE2\x82" "A", "\xE2\x82" "A", false},
        {"a sequence cut short by another one", "\xE2\xC3\xA9", "\xE2\x82", false},
        {"a sequence cut short by the end", "ab\xE2\x96", "ab\xE2\x96", false},
        {"an overlong two-byte form", "\xC1\x81", "\xC1\x81", false},
        {"an overlong three-byte form", "\xE0\x81\x81", "\xE0\x81\x81", false},
        {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80", false},
        {"a byte that is never UTF-8", "\xFF\xFE", "\xFF\xFE", false},
        {"cut to 255 code page 437 characters", Repeated("\xC3\xA9", 300), std::string(255, '\x82'), true},
        {"a fault in the skipped rest", std::string(255, 'a') + "\xFF", std::string(255, 'a'), true},
        {"a fault cut by the 255th character", std::string(254, 'a') + "\xE2\x82\xAC", std::string(254, 'a') + "\xE2",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cp437FromUnicode line;
        for (const char b : c.utf8) line.AddUtf8Byte(static_cast<Byte>(b));
        // The end of the line has to be announced: in "ab" E2 96 the last sequence is still
        // waiting for its third byte and only here turns out to be cut short.
        line.End();
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(!line.fault.has_value(), c.converts);
    }
}

// A group as the table should hold it. The modes O, R, U and L are the numbers 0 to 3; levels and
// flags stand in the order read, write, sysop.
struct Expected {
    char letter;
    std::uint8_t mode;
    std::array<std::uint16_t, 3> levels;
    std::array<AccessFlags, 3> flags;
    std::string text;
};

void ExpectGroup(const Expected& g) {
    // The letter must be an upper-case A to Z here, as it is turned into a table index; a line
    // that begins with 'a' is therefore expected under 'A'.
    const GroupEntry& e = State.GroupTable[static_cast<std::size_t>(g.letter - 'A')];
    EXPECT_NE(e.Number, 0);
    EXPECT_EQ(e.Mode, g.mode);
    for (std::size_t k = 0; k < 3; ++k) {
        // The table counts levels and flags from 1, the expected arrays from 0.
        EXPECT_EQ(e.Level[k + 1], g.levels[k]) << "level " << k + 1;
        EXPECT_EQ(e.Flags[k + 1], g.flags[k]) << "flags " << k + 1;
    }
    EXPECT_EQ(e.Text, g.text);
}

TEST(ControlFile, FieldsOfAGroupLine) {
    // All 32 flags. Without the six digit bits, 0x3F, it is the value of the letters A to Z.
    const AccessFlags all = 0xFFFFFFFF;
    struct Case {
        std::string line;
        Expected group;
    };
    // A level is exactly five characters, one separator follows, then the flags run to the next
    // "-", and one more character is skipped. In "ExOx00010x-x00020" that makes 00010, no flags
    // and 00020. Padding may stand before a number but not after it: "   10" is 10 and "10   " is
    // 0.
    const Case cases[] = {
        {"A O 00010 - 00010 X- 00100 - Echo areas", {'A', 0, {10, 10, 100}, {0, LetterBit(8), 0}, "Echo areas"}},
        {"B R 00005 AB- 00010 1- 65535 Z6- -",
         {'B', 1, {5, 10, 65535}, {LetterBit(31) | LetterBit(30), LetterBit(5), LetterBit(6) | LetterBit(0)}, ""}},
        {"a U 00001 - 00002 - 00003 - lower-case letter", {'A', 2, {1, 2, 3}, {0, 0, 0}, "lower-case letter"}},
        {"z L 00001 - 00002 - 00003 - last letter", {'Z', 3, {1, 2, 3}, {0, 0, 0}, "last letter"}},
        // Number fields.
        {"C O    10 -    10 - $0010 - x", {'C', 0, {10, 10, 16}, {0, 0, 0}, "x"}},
        {"C O 10    - 00010 - 0010  - x", {'C', 0, {0, 10, 0}, {0, 0, 0}, "x"}},
        {"C O +0010 - $ffff - $FFFF - x", {'C', 0, {10, 65535, 65535}, {0, 0, 0}, "x"}},
        {"C O $abcd - $0000 - 00000 - x", {'C', 0, {0xABCD, 0, 0}, {0, 0, 0}, "x"}},
        {"C O $     - +     - -     - x", {'C', 0, {0, 0, 0}, {0, 0, 0}, "x"}},
        {"C O       - -0000 - +$010 - x", {'C', 0, {0, 0, 16}, {0, 0, 0}, "x"}},
        {"C O 0x010 - 1e3   - 1 0   - x", {'C', 0, {0, 0, 0}, {0, 0, 0}, "x"}},
        // Flag letters.
        {"D O 00010 AZ- 00010 123456- 00010 ABCDEFGHIJKLMNOPQRSTUVWXYZ- all",
         {'D', 0, {10, 10, 10}, {LetterBit(31) | LetterBit(6), 0x3F, all & ~AccessFlags{0x3F}}, "all"}},
        {"D O 00010 AAA- 00010 66- 00010 ZZ1Z- repeated",
         {'D', 0, {10, 10, 10}, {LetterBit(31), LetterBit(0), LetterBit(6) | LetterBit(5)}, "repeated"}},
        {"D O 00010 654321ZYX- 00010 - 00010 - reversed",
         {'D', 0, {10, 10, 10}, {0x3F | LetterBit(6) | LetterBit(7) | LetterBit(8), 0, 0}, "reversed"}},
        // Separators are any character; the one after each "-" is consumed whatever it is.
        {"ExOx00010x-x00020x-x00030x-xText", {'E', 0, {10, 20, 30}, {0, 0, 0}, "Text"}},
        {"E O 00010 -X00020 -X00030 -XText", {'E', 0, {10, 20, 30}, {0, 0, 0}, "Text"}},
        // The group text.
        {"F O 00010 - 00010 - 00010 -  Two  spaces ", {'F', 0, {10, 10, 10}, {0, 0, 0}, " Two  spaces "}},
        {"F O 00010 - 00010 - 00010 -  -", {'F', 0, {10, 10, 10}, {0, 0, 0}, " -"}},
        {"F O 00010 - 00010 - 00010 - --", {'F', 0, {10, 10, 10}, {0, 0, 0}, "--"}},
        {"F O 00010 - 00010 - 00010 - ", {'F', 0, {10, 10, 10}, {0, 0, 0}, ""}},
        {"F O 00010 - 00010 - 00010 - \x8E\x99 \xE1", {'F', 0, {10, 10, 10}, {0, 0, 0}, "\x8E\x99 \xE1"}},
        // Lines that end early: the fields that are not there are empty.
        {"G O 00010 - 00020 - 30", {'G', 0, {10, 20, 30}, {0, 0, 0}, ""}},
        {"G R", {'G', 1, {0, 0, 0}, {0, 0, 0}, ""}},
        {"G L ", {'G', 3, {0, 0, 0}, {0, 0, 0}, ""}},
        // Flag letters without a "-" after them are no flags.
        {"H O 00010 AB", {'H', 0, {10, 0, 0}, {0, 0, 0}, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Scratch scratch;
        const RunResult result = RunWithControl(scratch, CrLf(c.line));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // Also proves that the line defined no second group.
        EXPECT_EQ(DefinedLetters(), std::string(1, c.group.letter));
        ExpectGroup(c.group);
    }
}

// Each line that ends the run, and what standard error says of it: the
// line, the column of what is wrong, and what belongs there.
TEST(ControlFile, LinesThatEndTheRun) {
    const std::string at = "tarno: TARNO.CTL line 2, column ";
    const std::string mode = " is not a mode letter (O, R, U or L, upper case)\n";
    const std::string group = " is not a group letter (A-Z)\n";
    const std::string level = " level (0 to 65535)\n";
    const std::string flag = " is not a flag letter (A-Z, 1-6, ended by '-')\n";
    // A space or a digit among the flags is most likely a level one column
    // off: where the level and its flags belong.
    auto shifted = [](const std::string& level, int column) {
        return " is not a flag letter (A-Z, 1-6, ended by '-'); the " + level + " level takes columns " +
               std::to_string(column) + " to " + std::to_string(column + 4) + " and its flags begin at column " +
               std::to_string(column + 6) + "\n";
    };
    struct Case {
        std::string line;
        int exitCode;
        std::string lastLine;
        std::string errors;
    };
    const Case cases[] = {
        // Mode letters are upper case only; the rest of the line is shown from the mode letter on.
        {"A o 00010 - 00010 - 00010 - Text", 255, "Error in TARNO.CTL (o 00010 - 00010 - 00010 - Text)",
         at + "3: 'o'" + mode},
        {"A X 00010 - 00010 - 00010 - Text", 255, "Error in TARNO.CTL (X 00010 - 00010 - 00010 - Text)",
         at + "3: 'X'" + mode},
        {"A  O 00010", 255, "Error in TARNO.CTL ( O 00010)", at + "3: a space" + mode},
        {"AO 00010", 255, "Error in TARNO.CTL ( 00010)", at + "3: a space" + mode},
        {"1 o 00010", 255, "Error in TARNO.CTL (o 00010)",
         at + "3: 'o'" + mode},  // the mode is checked before the letter
        {"A \x01", 255, "Error in TARNO.CTL (\xE2\x98\xBA)", at + "3: byte 01" + mode},
        {"A ", 255, "Error in TARNO.CTL ()", at + "3: the line ends before its mode letter (O, R, U or L)\n"},
        // A group letter outside A..Z with a valid mode.
        {"1 O 00010 - 00010 - 00010 - x", 201, StopLine, at + "1: '1'" + group},
        {"@ O 00010 - 00010 - 00010 - x", 201, StopLine, at + "1: '@'" + group},
        {"[ O 00010 - 00010 - 00010 - x", 201, StopLine, at + "1: '['" + group},
        {"  O 00010 - 00010 - 00010 - x", 201, StopLine, at + "1: a space" + group},
        {"\x84 O 00010 - 00010 - 00010 - x", 201, StopLine, at + "1: '\xC3\xA4'" + group},
        // Levels outside 0..65535.
        {"A O -0001 - 00010 - 00010 - x", 201, StopLine, at + "5: '-0001' is not a read" + level},
        {"A O 00010 - 65536 - 00010 - x", 201, StopLine, at + "13: '65536' is not a write" + level},
        {"A O 00010 - 00010 - 99999 - x", 201, StopLine, at + "21: '99999' is not a sysop" + level},
        {"A O -$001 - 00010 - 00010 - x", 201, StopLine, at + "5: '-$001' is not a read" + level},
        {"A O 00010 AB- 00010 XY- 70000 - x", 201, StopLine, at + "25: '70000' is not a sysop" + level},
        // Characters that name no flag.
        {"B R 00005 AB - 00010 1- 65535 Z6- -", 201, StopLine, at + "13: a space" + shifted("read", 5)},
        {"A O 00010 ab- 00010 - 00010 - x", 201, StopLine, at + "11: 'a'" + flag},
        {"A O 00010 - 00010 0- 00010 - x", 201, StopLine, at + "19: '0'" + shifted("write", 13)},
        {"A O 00010 - 00010 - 00010 7- x", 201, StopLine, at + "27: '7'" + shifted("sysop", 21)},
        {"A O 00010 9- 00010 - 00010 - x", 201, StopLine, at + "11: '9'" + shifted("read", 5)},
        {"A O 00010 :- 00010 - 00010 - x", 201, StopLine, at + "11: ':'" + flag},
        {"A O 00010 @- 00010 - 00010 - x", 201, StopLine, at + "11: '@'" + flag},
        {"A O 00010 AB 00020 - 00030 - x", 201, StopLine,
         at + "13: a space" + shifted("read", 5)},  // the flags run on to the next "-"
        // A level of four digits, or one space too many before a level.
        {"A O 0010 - 00010 - 00100 - x", 201, StopLine, at + "11: a space" + shifted("read", 5)},
        {"A O 00010 -  00010 - 00100 - x", 201, StopLine, at + "19: a space" + shifted("write", 13)},
        {"A O 00010 - 00010 - 000100 - x", 201, StopLine, at + "27: a space" + shifted("sysop", 21)},
        {"A O 00010 \xFF- 00010 - 00010 - x", 201, StopLine, at + "11: byte FF" + flag},
        {"A \xFF 00010", 255, "Error in TARNO.CTL (\xC2\xA0 00010)", at + "3: byte FF" + mode},
        // Only the group letter: there is no mode letter in column 3.
        {"A", 255, "Error in TARNO.CTL ()", at + "3: the line ends before its mode letter (O, R, U or L)\n"},
        {"A O 00010 - 00010 XYZ\x09- 00010 - x", 201, StopLine, at + "22: byte 09" + flag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Scratch scratch;
        const RunResult result = RunWithControl(scratch, CrLf(LineC) + CrLf(c.line) + CrLf(LineB));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        ASSERT_FALSE(result.Lines().empty());
        EXPECT_EQ(result.Lines().back(), c.lastLine);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_FALSE(Mentions(result, "Writing MGROUPS.PB"));
        EXPECT_NE(State.GroupTable[2].Number, 0) << "the group read before the stop stays in the table";
        EXPECT_EQ(State.GroupTable[1].Number, 0) << "no line after the stop is read";
    }
}

// Lines are numbered as an editor numbers them: from 1, each CR LF, CR or
// LF ending one, empty lines and comments counted, a byte-order mark no
// line of its own; columns count the characters of the line as read.
TEST(ControlFile, ErrorsNameTheLineAsAnEditorCountsIt) {
    const std::string bad = "A O 00010 - 00010 x- 00010 - Text";
    const std::string badAfterCafe = "A O 00010 - 00010 - 00010 - Caf\xC3\xA9 \xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string control;
        std::string errors;
    };
    const std::string flag = ": 'x' is not a flag letter (A-Z, 1-6, ended by '-')\n";
    const std::string euro =
        ": '\xE2\x82\xAC' (U+20AC) is not in code page 437; TARNO.CTL holds only printable code page 437 characters\n";
    const Case cases[] = {
        {"the first line", CrLf(bad), "tarno: TARNO.CTL line 1, column 19" + flag},
        {"after CR LF lines", CrLf(";one") + CrLf(LineA) + CrLf(bad), "tarno: TARNO.CTL line 3, column 19" + flag},
        {"after LF lines", Lf(";one") + Lf("") + Lf(LineA) + Lf(bad), "tarno: TARNO.CTL line 4, column 19" + flag},
        {"after CR lines", ";one\r\r" + LineA + "\r" + bad, "tarno: TARNO.CTL line 4, column 19" + flag},
        {"LF CR is two line ends", LineA + "\n\r" + bad, "tarno: TARNO.CTL line 3, column 19" + flag},
        {"CR LF LF holds an empty line", CrLf(LineA) + "\n" + bad, "tarno: TARNO.CTL line 3, column 19" + flag},
        {"after empty lines and comments", "\r\n\r\n;c\r\n\r\n" + bad, "tarno: TARNO.CTL line 5, column 19" + flag},
        {"after a long line's skipped rest", CrLf(";" + std::string(400, 'x')) + bad,
         "tarno: TARNO.CTL line 2, column 19" + flag},
        {"after the UTF-8 mark", Utf8Mark + CrLf(";c") + bad, "tarno: TARNO.CTL line 2, column 19" + flag},
        {"after the UTF-16 mark", Utf16LowFirstMark + *Utf16(CrLf(";c") + bad, true),
         "tarno: TARNO.CTL line 2, column 19" + flag},
        {"characters, not bytes, in UTF-8", Utf8Mark + CrLf(";c") + badAfterCafe,
         "tarno: TARNO.CTL line 2, column 34" + euro},
        {"characters, not units, in UTF-16", Utf16HighFirstMark + *Utf16(CrLf(";c") + badAfterCafe, false),
         "tarno: TARNO.CTL line 2, column 34" + euro},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        EXPECT_EQ(RunWithControl(scratch, c.control).errors, c.errors);
    }
}

// A line of a UTF-8 or UTF-16 file that does not convert: standard error
// names the first character that keeps it from code page 437, and why.
TEST(ControlFile, UnconvertibleCharacterIsNamed) {
    const std::string only = "; TARNO.CTL holds only printable code page 437 characters\n";
    const std::string utf16Pair =
        " is half of a UTF-16 pair without its other half (the file begins with a UTF-16 byte-order mark)\n";
    struct Case {
        const char* name;
        std::string control;
        std::string errors;
    };
    const Case cases[] = {
        {"a control character", Utf8Mark + Head + "a\ab",
         "tarno: TARNO.CTL line 1, column 30: U+0007 is a control character" + only},
        {"a glyph of a control byte", Utf8Mark + Head + "\xE2\x98\xBA",
         "tarno: TARNO.CTL line 1, column 29: '\xE2\x98\xBA' (U+263A) is in code page 437 only as the control byte 01" +
             only},
        {"a character beyond the Basic Multilingual Plane", Utf16LowFirstMark + *Utf16(Head + "\xF0\x9F\x98\x80", true),
         "tarno: TARNO.CTL line 1, column 29: '\xF0\x9F\x98\x80' (U+1F600) is not in code page 437" + only},
        {"a byte that begins no UTF-8 character", Utf8Mark + Head + "Caf\xA9",
         "tarno: TARNO.CTL line 1, column 32: A9 is not UTF-8 (the file begins with the UTF-8 byte-order mark)\n"},
        {"UTF-8 cut short", Utf8Mark + Head + "\xE2\x82",
         "tarno: TARNO.CTL line 1, column 29: E2 82 is not UTF-8 (the file begins with the UTF-8 byte-order mark)\n"},
        // A surrogate has no UTF-8 form: its bytes are no character at all,
        // not one that code page 437 lacks.
        {"a surrogate written as UTF-8", Utf8Mark + Head + "\xED\xA0\x80",
         "tarno: TARNO.CTL line 1, column 29: ED is not UTF-8 (the file begins with the UTF-8 byte-order mark)\n"},
        {"a first half of a UTF-16 pair before no second half",
         Utf16LowFirstMark + *Utf16(Head, true) + Utf16Bytes(u"\xD83D\xE000", true),
         "tarno: TARNO.CTL line 1, column 29: D83D" + utf16Pair},
        {"a lone second half", Utf16HighFirstMark + *Utf16(Head, false) + Utf16Bytes(u"\xDE00", false),
         "tarno: TARNO.CTL line 1, column 29: DE00" + utf16Pair},
        {"a first half at the end of the line",
         Utf16LowFirstMark + *Utf16(Head, true) + Utf16Bytes(u"\xD83D\r\n", true),
         "tarno: TARNO.CTL line 1, column 29: D83D" + utf16Pair},
        {"a file of an odd size", Utf16LowFirstMark + *Utf16(Head + "ab", true) + "c",
         "tarno: TARNO.CTL line 1, column 31: the file ends in half a UTF-16 character\n"},
        // The first half of a pair is the first fault, before the odd byte.
        {"a first half of a pair, then an odd last byte",
         Utf16LowFirstMark + *Utf16(Head, true) + Utf16Bytes(u"\xD83D", true) + "c",
         "tarno: TARNO.CTL line 1, column 29: D83D" + utf16Pair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const RunResult result = RunWithControl(scratch, c.control);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.LastLine().rfind("Error in TARNO.CTL (", 0), 0u) << result.output;
        EXPECT_EQ(result.errors, c.errors);
    }
}

TEST(ControlFile, RepeatedLetterOverwrites) {
    Scratch scratch;
    // The second line for A gives no flags for its first level, so the X of the first line must be
    // gone and not merged with the new flags.
    RunWithControl(scratch,
                   CrLf("A O 00010 X- 00020 - 00030 - First") + CrLf("a R 00001 - 00002 Y- 00003 - -") +
                       CrLf("B O 00010 - 00010 - 00010 - -"));
    // "-" keeps the text an earlier line gave; everything else is the later line's.
    ExpectGroup({'A', 1, {1, 2, 3}, {0, LetterBit(7), 0}, "First"});
    // With no earlier line for B the "-" has nothing to keep, and the text is empty.
    ExpectGroup({'B', 0, {10, 10, 10}, {0, 0, 0}, ""});

    // The same repetition with a real text in the later line, which then replaces the earlier,
    // longer one completely.
    Scratch again;
    RunWithControl(again, CrLf("A O 00010 X- 00020 - 00030 - First text") + CrLf("A U 00004 - 00005 - 00006 - Two"));
    ExpectGroup({'A', 2, {4, 5, 6}, {0, 0, 0}, "Two"});
}

TEST(ControlFile, SetupNameFromTheSystemFile) {
    SetupFile setup = StandardSetup::Make().setup;
    // The position in the list is the group letter counted from A: 0 is A, 25 is Z.
    setup.groupNames[0] = "National areas";
    // Fills its entry to the last byte, so a reader that looks only for a NUL would run on into
    // "Next entry".
    setup.groupNames[1] = "ABCDEFGHIJKLMNOPQRSTU";  // 21 bytes, no NUL in its entry
    setup.groupNames[2] = "Next entry";
    setup.groupNames[3] = "Twenty characters 20";
    setup.groupNames[25] = "Zulu";
    Scratch scratch;
    // C is left out although it has a name in the set-up, and E is included although this test
    // gives it none.
    RunWithControl(scratch,
                   CrLf("z O 00010 - 00010 - 00010 - -") + CrLf("A O 00010 - 00010 - 00010 - -") +
                       CrLf("B O 00010 - 00010 - 00010 - -") + CrLf("D O 00010 - 00010 - 00010 - -") +
                       CrLf("E O 00010 - 00010 - 00010 - -"),
                   &setup);
    EXPECT_EQ(DefinedLetters(), "ABDEZ");
    auto name = [](char letter) {
        // Takes all bytes of the field, NULs included, so that bytes left over behind a short name
        // are seen.
        const auto& bytes = State.GroupTable[static_cast<std::size_t>(letter - 'A')].SetupName;
        return std::string(bytes.begin(), bytes.end());
    };
    const auto padded = [](std::string text) {
        // The field is 23 bytes: a name of 21 characters is followed by two NULs, one of 20 by
        // three.
        text.resize(23, '\0');
        return text;
    };
    EXPECT_EQ(name('A'), padded("National areas"));
    EXPECT_EQ(name('B'), padded("ABCDEFGHIJKLMNOPQRSTU"));  // cut at its own entry: 21 characters, then NULs
    EXPECT_EQ(name('D'), padded("Twenty characters 20"));
    EXPECT_EQ(name('E'), padded(""));
    EXPECT_EQ(name('Z'), padded("Zulu"));
    EXPECT_EQ(name('C'), padded("")) << "a group not in the control file gets no name";
}

TEST(ControlFile, NamesOfTheControlFile) {
    for (const char* fileName : {"tarno.ctl", "TARNO.CTL", "Tarno.Ctl"}) {
        SCOPED_TRACE(fileName);
        Scratch scratch;
        StandardSetup standard = StandardSetup::Make();
        standard.WriteTo(scratch);
        // The standard file has to go first; otherwise, where names are case-sensitive, two
        // control files would lie side by side and the run could read the wrong one.
        fs::remove(scratch.Work() / "TARNO.CTL");
        scratch.Write(scratch.Work() / fileName, CrLf(LineC));
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(DefinedLetters(), "C");
    }
}

TEST(ControlFile, MissingControlFile) {
    // Only the current folder counts: copies beside SETUP.GE or in the ProBoard folder are not read.
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    fs::remove(scratch.Work() / "TARNO.CTL");
    // The copies hold a valid group line, so a run that picked one up would go on and succeed
    // instead of stopping.
    scratch.Write(scratch.Ge() / "TARNO.CTL", CrLf(LineA));
    scratch.Write(scratch.Pb() / "TARNO.CTL", CrLf(LineA));
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255);
    const std::vector<std::string> tail{"Reading TARNO.CTL", "Unable to open TARNO.CTL!"};
    const auto steps = result.Steps();
    // Guards the step back by two from the end just below.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()), tail);

    Scratch folder;  // a folder of that name is no file
    StandardSetup::Make().WriteTo(folder);
    fs::remove(folder.Work() / "TARNO.CTL");
    // An entry of the right name exists here, so a mere test for existence would not be enough to
    // pass.
    fs::create_directory(folder.Work() / "TARNO.CTL");
    const RunResult second = RunInProcess(folder.Work(), {}, folder.Environment());
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_EQ(second.Steps().back(), "Unable to open TARNO.CTL!");
}

// The control file is closed once read, and a close that fails ends the run
// as a read that fails does: the checked stop with the host's error, before
// the group file is written, and its cause on standard error.
TEST(ControlFile, FailingCloseEndsTheRunAsAFailingRead) {
    const HostSeamsReset reset;
    Scratch clean;
    StandardSetup::Make().WriteTo(clean);
    const auto trace = TraceOperations([&] { RunInProcess(clean.Work(), {}, clean.Environment()); });
    std::vector<long> reads, closes;
    for (long at = 1; at <= static_cast<long>(trace.size()); ++at) {
        const TracedOperation& op = trace[static_cast<std::size_t>(at - 1)];
        if (op.procedure != "ReadControlFile") continue;
        if (op.kind == host::FileOperation::Read) reads.push_back(at);
        if (op.kind == host::FileOperation::Close) closes.push_back(at);
    }
    ASSERT_FALSE(reads.empty());
    ASSERT_EQ(closes.size(), 1u) << "TARNO.CTL is closed once, and the close is checked";
    EXPECT_GT(closes.front(), reads.back());
    std::vector<RunResult> ends;
    for (const long failAt : {reads.back(), closes.front()}) {
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        host::InjectFault({.failAt = failAt, .hostError = EIO});
        ends.push_back(RunInProcess(scratch.Work(), {}, scratch.Environment()));
        host::InjectFault({});
        const RunResult& end = ends.back();
        EXPECT_EQ(end.exitCode, 162) << end.output;
        EXPECT_EQ(end.LastLine(), "Runtime error 162 at ReadControlFile.");
        EXPECT_FALSE(Mentions(end, "Writing MGROUPS.PB"));
        ASSERT_EQ(end.Facts().size(), 1u) << end.errors;
        EXPECT_TRUE(end.Facts().front().ends_with(": " + host::HostReason(EIO))) << end.errors;
        EXPECT_FALSE(fs::exists(scratch.Pb() / "MGROUPS.PB"));
    }
    EXPECT_EQ(ends[1].output, ends[0].output);
}

// The control file is a text file and only read: one the user may only read
// is fine, one the user may not read is unopenable.
TEST(ControlFile, PermissionsOfTheControlFile) {
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const fs::perms perms : {readOnly, fs::perms::none}) {
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        OpenScratchToOthers(scratch);
        // Set after the folder was opened to other users, so that this mode is the one the run
        // meets.
        fs::permissions(scratch.Work() / "TARNO.CTL", perms);
        // Runs under an ordinary user, because a superuser may read a file whatever its permission
        // bits say and the second case would then prove nothing.
        const auto result = RunInProcessUnprivileged(scratch.Work(), scratch.Environment());
        if (!result) GTEST_SKIP() << "no unprivileged user to run as";
        const auto steps = result->Steps();
        const auto at = std::find(steps.begin(), steps.end(), "Reading TARNO.CTL");
        ASSERT_NE(at, steps.end()) << result->output;
        // The step after "Reading TARNO.CTL" is looked at next, so it has to exist.
        ASSERT_NE(at + 1, steps.end()) << result->output;
        if (perms == readOnly) {
            // Going on to the group file means that the control file was opened and read without
            // asking for write access.
            EXPECT_EQ(at[1], "Writing MGROUPS.PB") << result->output;
        } else {
            EXPECT_EQ(at[1], "Unable to open TARNO.CTL!");
            EXPECT_EQ(result->exitCode, 255);
        }
    }
}

// One character out of place makes the whole field 0 instead of the part read so far: "1 0" is 0,
// not 1. Spaces may come first, but not a tab; then one sign, then "$" for hexadecimal, in that
// order, so "-$001" is -1 and "$-10" is 0.
TEST(ControlFile, NumberField) {
    struct Case {
        std::string field;
        // Wider than a level and signed: 65536 and -1 come back unchanged, and it is the reading
        // of a group line that refuses them.
        std::int32_t value;
    };
    const Case cases[] = {
        {"00010", 10}, {"   10", 10}, {"10   ", 0},  {"$0010", 16},    {"$ffff", 65535}, {"$FFFF", 65535},
        {"$abcd", 0xABCD}, {"-0001", -1}, {"+0010", 10}, {"65535", 65535}, {"65536", 65536}, {"99999", 99999},
        {"-9999", -9999}, {"-$001", -1}, {"+$010", 16},  {" $010", 16},    {"  +10", 10},    {"-0000", 0},
        {"00000", 0},     {"", 0},       {"     ", 0},   {"+", 0},         {"-", 0},         {"$", 0},
        {"+$", 0},        {"+ 10", 0},   {"$$10", 0},    {"$-10", 0},      {"--001", 0},     {"1 0", 0},
        {"0x010", 0},     {"1e3", 0},    {"$00G0", 0},   {"12", 12},       {"7", 7},         {"\t10", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberField(c.field), c.value) << "'" << c.field << "'";
    }
}

TEST(ControlFile, FlagLetters) {
    for (int i = 0; i < 26; ++i) {
        const char letter = static_cast<char>('A' + i);
        // Counts down from the top bit: A is 31, Z is 31 - 25 = 6.
        EXPECT_EQ(FlagsFromLetters(std::string(1, letter)), LetterBit(31 - i)) << letter;
    }
    for (int i = 0; i < 6; ++i) {
        const char digit = static_cast<char>('1' + i);
        // The digits continue below the letters: 1 is bit 5 and 6 is bit 0, so the 26 letters and
        // 6 digits together fill all 32 bits.
        EXPECT_EQ(FlagsFromLetters(std::string(1, digit)), LetterBit(5 - i)) << digit;
    }
    EXPECT_EQ(FlagsFromLetters(""), 0u);
    // Bits are set, not added, so a repeated letter changes nothing.
    EXPECT_EQ(FlagsFromLetters("AA"), LetterBit(31));
    EXPECT_EQ(FlagsFromLetters("6Z6Z"), LetterBit(0) | LetterBit(6));
    EXPECT_EQ(FlagsFromLetters("ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"), 0xFFFFFFFFu);
}

TEST(ControlFile, CharactersThatNameNoFlag) {
    // Contains the neighbours of the valid ranges, such as '@' and '[' around the letters and '0'
    // and '7' around the digits. The NUL is built with a length, since as a plain literal it would
    // be the empty string, which is valid and gives 0. In "AB " the good letters do not save the
    // bad one.
    const std::string bad[] = {" ", "0", "7", "8", "9", ":", ";", "<", "=", ">", "?", "@", "[", "a", "z", "-",
                               "\t", std::string(1, '\0'), "\x80", "\xFF", "AB ", "A?B", "abc"};
    for (const std::string& text : bad) {
        try {
            FlagsFromLetters(text);
            // Reached only if the call returned. The failure is recorded and the loop goes on, so
            // one run lists all texts that were accepted.
            ADD_FAILURE() << "no stop for '" << text << "'";
        } catch (const RunEnd& end) {
            // The same code that a bad flag in a control file gives as the exit code of the run.
            EXPECT_EQ(end.code, 201) << "'" << text << "'";
            EXPECT_TRUE(end.checkedStop) << "'" << text << "'";
        }
    }
}

}  // namespace
}  // namespace tarno::fixture
