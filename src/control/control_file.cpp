// ReadControlFile: TARNO.CTL from the current directory into the group table.
//
// Line ends are carriage return, carriage return + line feed, or a line feed
// alone (files edited on Unix hosts); Ctrl-Z ends the file. Every line is
// processed, the last one too, whether or not a line end follows it.
//
// The file is code page 437, byte for byte, unless it begins with a
// byte-order mark: EF BB BF for UTF-8 (read as code page 437 it would begin
// an error line: BF is no mode letter), FF FE for UTF-16 with the low byte of
// each unit first, FE FF for UTF-16 with the high byte first (what Windows
// Notepad saves as "Unicode" and "Unicode big endian"). Then the rest of it
// is in that form, and each line is read as the code page 437 line it stands
// for; a line that has no such form is an error line, shown whole as it was
// read. Without a mark nothing is guessed: a file that looks saved as UTF-16
// is read as code page 437 all the same, and the sysop is told.
//
// Every line that ends the run says on standard error where: its line
// number, counted as an editor counts (the first line is 1; the byte-order
// mark is no line), and the column of the character or field at fault,
// counted in characters of the line as read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "control/control_file.hpp"
#include "control/flags.hpp"
#include "control/unicode_line.hpp"
#include "gecho/setup_layout.hpp"
#include "host/code_page_437.hpp"
#include "host/files.hpp"
#include "host/text.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/folders.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr char EndOfFileMark = '\x1A';
constexpr std::size_t NumberFieldColumns = 5;
constexpr std::size_t ModeLetterColumn = 3;

enum class Encoding { Cp437, Utf8, Utf16LowByteFirst, Utf16HighByteFirst };

struct ByteOrderMark {
    std::string_view bytes;
    Encoding encoding;
};
// The UTF-8 mark first: its bytes begin with neither of the others.
constexpr std::array<ByteOrderMark, 3> ByteOrderMarks{{
    {"\xEF\xBB\xBF", Encoding::Utf8},
    {"\xFF\xFE", Encoding::Utf16LowByteFirst},
    {"\xFE\xFF", Encoding::Utf16HighByteFirst},
}};

// One line of the file in code page 437, cut to MaxLineLength characters.
// Only a line of a UTF-8 or UTF-16 file can fail to convert; its text is then
// the line as read.
struct ControlLine {
    std::string text;
    std::optional<UnconvertibleCharacter> fault;
    std::size_t number = 0;  // from 1
};

// One unit of the file's text: a byte, or in a UTF-16 file a 16-bit unit
// (`half` for a last byte that has no second one).
struct TextUnit {
    std::uint16_t value = 0;
    bool half = false;
};

// Reads the control file line by line through a buffer.
struct LineReader {
    host::File& file;
    std::array<Byte, 4096> buffer{};
    std::size_t filled = 0;
    std::size_t next = 0;
    bool ended = false;
    bool lastWasCarriageReturn = false;
    Encoding encoding = Encoding::Cp437;
    std::size_t lineNumber = 0;

    // Looks at the start of the file, before the first line: a byte-order
    // mark there tells the file's form and is no part of its first line.
    // Only the first bytes of the file count; the same bytes later in the
    // file are what they are in its code page.
    void ReadByteOrderMark() {
        filled = host::ReadUpTo(file, buffer);
        ended = filled == 0;
        for (const ByteOrderMark& mark : ByteOrderMarks) {
            if (filled >= mark.bytes.size() && std::equal(mark.bytes.begin(), mark.bytes.end(), buffer.begin(),
                                                          [](char m, Byte b) { return static_cast<Byte>(m) == b; })) {
                encoding = mark.encoding;
                next = mark.bytes.size();
                return;
            }
        }
    }

    // Whether the start of a file without a mark looks like UTF-16: a zero in
    // every other byte (the high byte of each character of a text in code
    // page 437's range), where a code page 437 text has none. Such a file is
    // still read as code page 437, byte for byte; only the sysop is told.
    bool LooksLikeUtf16WithoutMark() const {
        const std::size_t pairs = filled / 2;
        if (encoding != Encoding::Cp437 || pairs < 2) return false;
        std::array<std::size_t, 2> zeros{};
        for (std::size_t at = 0; at < pairs * 2; ++at) zeros[at % 2] += buffer[at] == 0 ? 1 : 0;
        // A character beyond code page 437's first 256 (a box, the euro)
        // has a high byte of its own: nearly every other byte is enough.
        const auto most = [&](std::size_t count) { return count * 4 >= pairs * 3; };
        const auto few = [&](std::size_t count) { return count * 4 <= pairs; };
        return (most(zeros[0]) && few(zeros[1])) || (most(zeros[1]) && few(zeros[0]));
    }

    // The next byte of the file, or -1 at its end.
    int NextByte() {
        if (ended) return -1;
        if (next == filled) {
            filled = host::ReadUpTo(file, buffer);
            next = 0;
            if (filled == 0) {
                ended = true;
                return -1;
            }
        }
        return buffer[next++];
    }

    // The next unit of text, or none at the end of the file (or at Ctrl-Z).
    std::optional<TextUnit> NextUnit() {
        const int first = NextByte();
        if (first < 0) return std::nullopt;
        TextUnit unit{static_cast<std::uint16_t>(first), false};
        if (encoding == Encoding::Utf16LowByteFirst || encoding == Encoding::Utf16HighByteFirst) {
            const int second = NextByte();
            if (second < 0) return TextUnit{unit.value, true};
            unit.value = encoding == Encoding::Utf16LowByteFirst ? static_cast<std::uint16_t>(first | (second << 8))
                                                                 : static_cast<std::uint16_t>((first << 8) | second);
        }
        if (!unit.half && unit.value == static_cast<Byte>(EndOfFileMark)) {
            ended = true;
            return std::nullopt;
        }
        return unit;
    }

    // The next line, cut to its first 255 characters; none at the end of the file.
    std::optional<ControlLine> NextLine() {
        ControlLine line;
        Cp437FromUnicode unicode;
        bool any = false;
        for (;;) {
            const auto unit = NextUnit();
            if (!unit) {
                if (!any) return std::nullopt;
                break;
            }
            if (!unit->half && unit->value == '\n' && lastWasCarriageReturn) {  // the second half of CR LF
                lastWasCarriageReturn = false;
                continue;
            }
            lastWasCarriageReturn = !unit->half && unit->value == '\r';
            if (!unit->half && (unit->value == '\r' || unit->value == '\n')) break;
            any = true;
            switch (encoding) {
                case Encoding::Cp437:
                    if (line.text.size() < MaxLineLength) line.text += static_cast<char>(unit->value);
                    break;
                case Encoding::Utf8: unicode.AddUtf8Byte(static_cast<Byte>(unit->value)); break;
                case Encoding::Utf16LowByteFirst:
                case Encoding::Utf16HighByteFirst:
                    if (unit->half) {
                        unicode.AddHalfUtf16Unit(static_cast<Byte>(unit->value));
                    } else {
                        unicode.AddUtf16Unit(unit->value);
                    }
                    break;
            }
        }
        if (encoding != Encoding::Cp437) {
            unicode.End();
            line.text = std::move(unicode.text);
            line.fault = std::move(unicode.fault);
        }
        line.number = ++lineNumber;
        return line;
    }
};

// What is left of a group line as it is taken apart from the front, and
// where that rest begins on the line.
struct LineRest {
    std::string text;
    std::size_t lineNumber = 0;
    std::size_t column = 1;  // of the first character of `text`

    // Removes the first `count` characters (all of them when fewer are left).
    void RemoveFront(std::size_t count) {
        count = std::min(count, text.size());
        text.erase(0, count);
        column += count;
    }
};

// Where on the file's line something is wrong, and what: the cause told
// after the line that ends the run.
std::string At(std::size_t lineNumber, std::size_t column, std::string_view utf8) {
    return "TARNO.CTL line " + std::to_string(lineNumber) + ", column " + std::to_string(column) + ": " +
           std::string(utf8);
}

// A character of the file as a sysop reads it: 'x', a space, or the byte of
// one that shows no glyph of its own.
std::string CharacterWords(char c) {
    const auto byte = static_cast<Byte>(c);
    if (byte == ' ') return "a space";
    if (byte < 0x20 || byte == 0x7F || byte == 0xFF) {
        constexpr std::string_view HexDigits = "0123456789ABCDEF";
        return std::string("byte ") + HexDigits[byte >> 4] + HexDigits[byte & 0xF];
    }
    return "'" + host::Utf8FromCp437(std::string_view(&c, 1)) + "'";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void ErrorLine(std::string_view rest, std::string_view cause) {
    WriteText("Error in TARNO.CTL (");
    WriteText(rest);
    WriteText(")");
    EndLine();
    Tell(cause);
    Finish(FatalError);
}

void SetSetupName(GroupEntry& group, std::size_t index) {
    const std::span<const Byte> entry =
        std::span<const Byte>(State.SetupImage).subspan(SetupLayout::GroupName(index), SetupLayout::GroupNameSize);
    const std::string_view name = FieldText(entry);  // a name without a NUL ends with its entry
    group.SetupName.fill(0);
    std::copy(name.begin(), name.end(), group.SetupName.begin());
}

// The three level fields of a group line, and what level 0 lets every
// caller do in the group's areas.
struct LevelField {
    std::string_view name;
    std::string_view atZero;
};
constexpr std::array<LevelField, 4> LevelFields{{
    {"", ""},
    {"read", "every caller may read"},
    {"write", "every caller may write in"},
    {"sysop", "every caller is sysop of"},
}};

// A level field that holds no number is read as 0, which opens the group's
// areas to every caller: said with what the field holds.
std::optional<std::string> LevelReadAsZero(const LineRest& rest, std::string_view field, std::size_t k, char letter) {
    if (field.empty() || !NumberIn(field)) {
        // (A line that ends before the field is said where it ends.)
        const std::string found = field.empty()
                                      ? "the line ends before its " + std::string(LevelFields[k].name) + " level"
                                      : "'" + host::Utf8FromCp437(field) + "' is not a " +
                                            std::string(LevelFields[k].name) + " level (five columns, such as 00010)";
        return At(rest.lineNumber, rest.column,
                  found + ": read as 0, so " + std::string(LevelFields[k].atZero) + " the areas of group " +
                      std::string(1, letter));
    }
    return std::nullopt;
}

// Where a level and its flags belong, for a character in the flags that a
// level one column off puts there (a digit, a space): the columns the level
// takes and where its flags begin.
std::string LevelColumns(std::size_t levelColumn, std::size_t k) {
    return "; the " + std::string(LevelFields[k].name) + " level takes columns " + std::to_string(levelColumn) +
           " to " + std::to_string(levelColumn + NumberFieldColumns - 1) + " and its flags begin at column " +
           std::to_string(levelColumn + NumberFieldColumns + 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TextReadAs(std::string_view text) {
    if (text.empty()) return "the line gives no group text";
    return "the group text is read as \"" + host::Utf8FromCp437(text) + "\"";
}

std::uint8_t ModeOf(const LineRest& rest) {
    if (rest.text.empty()) {
        ErrorLine(rest.text,
                  At(rest.lineNumber, ModeLetterColumn, "the line ends before its mode letter (O, R, U or L)"));
    }
    switch (rest.text[0]) {
        case 'O': return 0;
        case 'R': return 1;
        case 'U': return 2;
        case 'L': return 3;
        default: break;
    }
    ErrorLine(rest.text, At(rest.lineNumber, rest.column,
                            CharacterWords(rest.text[0]) + " is not a mode letter (O, R, U or L, upper case)"));
}

// A code page 437 text from a code page 437 file that reads as UTF-8 was
// most likely saved as UTF-8 without the mark: it would reach the board as
// "Caf├⌐", not "Café".
void WarnOfUtf8WithoutMark(const ControlLine& line, const std::string& text) {
    Cp437FromUnicode meant;
    for (const char byte : text) meant.AddUtf8Byte(static_cast<Byte>(byte));
    meant.End();
    Warn("TARNO.CTL line " + std::to_string(line.number) +
         " looks saved as UTF-8 without the byte-order mark: its group text \"" + host::Utf8FromCp437(meant.text) +
         "\" is read as code page 437, \"" + host::Utf8FromCp437(text) +
         "\"; save TARNO.CTL as UTF-8 with BOM, or in code page 437 (as a DOS editor does)");
}

}  // namespace

std::optional<std::int32_t> NumberIn(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    const bool hex = i < field.size() && field[i] == '$';
    if (hex) ++i;
    if (i == field.size()) return std::nullopt;
    std::int32_t value = 0;
    for (; i < field.size(); ++i) {
        const int digit = hex ? HexDigit(field[i]) : (field[i] >= '0' && field[i] <= '9' ? field[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
    }
    return negative ? -value : value;
}

std::int32_t NumberField(std::string_view field) { return NumberIn(field).value_or(0); }

GroupLine ProcessGroupLine(std::string line, std::size_t lineNumber) {
    const char given = line.empty() ? '\0' : line[0];
    LineRest rest{std::move(line), lineNumber, 1};
    const char letter = host::AsciiUpper(given);
    rest.RemoveFront(2);
    const std::uint8_t mode = ModeOf(rest);
    if (letter < 'A' || letter > 'Z') {
        CheckedStop(RangeError, At(lineNumber, 1, CharacterWords(given) + " is not a group letter (A-Z)"));
    }
    GroupEntry& group = GroupFor(letter);
    group.Mode = mode;
    rest.RemoveFront(2);

    GroupLine read;
    // The character the column after the sysop flags' "-" takes, where it is
    // no blank (the first one after the flags, when no "-" ends them): a
    // group text that begins there loses its first letter.
    std::optional<std::pair<std::size_t, char>> lostFromText;
    bool sysopFlagsEnded = true;
    for (std::size_t k = 1; k <= 3; ++k) {
        const std::string_view field = std::string_view(rest.text).substr(0, NumberFieldColumns);
        const std::int32_t level = NumberField(field);
        if (level < 0 || level > 65535) {
            CheckedStop(RangeError, At(lineNumber, rest.column,
                                       "'" + host::Utf8FromCp437(field) + "' is not a " +
                                           std::string(LevelFields[k].name) + " level (0 to 65535)"));
        }
        if (auto zero = LevelReadAsZero(rest, field, k, letter)) read.warnings.push_back(std::move(*zero));
        group.Level[k] = static_cast<std::uint16_t>(level);
        const std::size_t levelColumn = rest.column;
        rest.RemoveFront(NumberFieldColumns + 1);

        const std::size_t dash = rest.text.find('-');
        const std::size_t p = dash == std::string::npos ? 0 : dash + 1;  // 1-based, 0 for none
        const std::string_view letters = std::string_view(rest.text).substr(0, p > 0 ? p - 1 : 0);
        if (const auto bad = FirstNonFlagCharacter(letters)) {
            const char c = letters[*bad];
            const bool shifted = c == ' ' || (c >= '0' && c <= '9');
            CheckedStop(RangeError, At(lineNumber, rest.column + *bad,
                                       CharacterWords(c) + " is not a flag letter (A-Z, 1-6, ended by '-')" +
                                           (shifted ? LevelColumns(levelColumn, k) : std::string())));
        }
        group.Flags[k] = FlagsFromLetters(letters);
        if (k == 3 && p < rest.text.size() && !IsBlank(rest.text[p])) {
            lostFromText = std::pair{rest.column + p, rest.text[p]};
            sysopFlagsEnded = dash != std::string::npos;
        }
        rest.RemoveFront(p + 1);
    }

    SetSetupName(group, static_cast<std::size_t>(letter - 'A'));
    group.Number = 1;
    group.ControlLine = lineNumber;
    if (lostFromText) {
        const auto [column, lost] = *lostFromText;
        const std::string taken = CharacterWords(lost) + " is taken for the column after them, and ";
        read.warnings.push_back(
            At(lineNumber, column,
               (sysopFlagsEnded ? "the group text begins right after the sysop flags' '-', a column early: " + taken
                                : "no '-' ends the sysop flags: " + taken) +
                   TextReadAs(rest.text == "-" ? "" : rest.text)));
    }
    if (!rest.text.empty() && rest.text.front() == ' ' && rest.text.find_first_not_of(' ') != std::string::npos) {
        read.warnings.push_back(
            At(lineNumber, rest.column, "the group text begins a column late, with a space: " + TextReadAs(rest.text)));
    }
    if (rest.text == "-") return read;
    group.Text = rest.text;
    read.text = std::move(rest.text);
    return read;
}

namespace {

constexpr std::string_view Utf16WithoutMark =
    "TARNO.CTL looks saved as UTF-16 without a byte-order mark (every other byte is zero): it is read as code page "
    "437; save it as UTF-16 with its mark (Notepad's \"Unicode\"), as UTF-8 with BOM, or in code page 437 (as a DOS "
    "editor does)";

void ReadGroupLines(LineReader& reader) {
    bool warnedOfUtf8 = false;
    while (auto line = reader.NextLine()) {
        // A comment reaches neither a file nor the console, so it may hold
        // anything, in a UTF-8 or UTF-16 file too.
        if (line->text.empty() || line->text.front() == ';') continue;
        if (line->fault) {
            ErrorLine(line->text, At(line->number, line->fault->column, Described(*line->fault)));
        }
        // The warnings of a line are given once it has gone through: a line
        // that ends the run says what is wrong with it instead.
        const GroupLine group = ProcessGroupLine(line->text, line->number);
        for (const std::string& warning : group.warnings) Warn(warning);
        if (reader.encoding == Encoding::Cp437 && !warnedOfUtf8 && group.text && LooksLikeUtf8(*group.text)) {
            WarnOfUtf8WithoutMark(*line, *group.text);
            warnedOfUtf8 = true;
        }
    }
}

}  // namespace

void ReadControlFile() {
    Say("Reading TARNO.CTL");
    auto file = host::OpenForReading("", "tarno.ctl");
    if (!file) FailUnableToOpen("Unable to open TARNO.CTL!", "tarno.ctl", "", "", file.failure.Described());
    State.GroupTable = {};
    LineReader reader{*file};
    reader.ReadByteOrderMark();
    const bool utf16WithoutMark = reader.LooksLikeUtf16WithoutMark();
    try {
        ReadGroupLines(reader);
    } catch (RunEnd& end) {
        // Read as code page 437, such a file ends the run at its first line,
        // with words that don't say why.
        if (utf16WithoutMark) end.notes.emplace_back(Utf16WithoutMark);
        throw;
    }
    if (utf16WithoutMark) Warn(Utf16WithoutMark);
    file->Close();
}

}  // namespace tarno
