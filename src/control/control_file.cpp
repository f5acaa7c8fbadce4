// ReadControlFile: TARNO.CTL from the current directory into the group table.
//
// Line ends are carriage return, carriage return + line feed, or a line feed
// alone (files edited on Unix hosts); Ctrl-Z ends the file. Every line is
// processed, the last one too, whether or not a line end follows it.
//
// The file is code page 437, byte for byte, unless its first three bytes are
// the UTF-8 byte-order mark EF BB BF (read as code page 437 they would begin
// an error line: BF is no mode letter). Then the rest of it is UTF-8, and each
// line is read as the code page 437 line it stands for; a line that has no
// such form is an error line, shown whole as it was read.
#include <algorithm>
#include <array>
#include <cstdint>

#include "control/control_file.hpp"
#include "control/flags.hpp"
#include "control/unicode_line.hpp"
#include "gecho/setup_layout.hpp"
#include "host/files.hpp"
#include "host/text.hpp"
#include "run/console.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr char EndOfFileMark = '\x1A';
constexpr std::array<Byte, 3> Utf8ByteOrderMark{0xEF, 0xBB, 0xBF};
constexpr std::size_t NumberFieldColumns = 5;

// One line of the file in code page 437, cut to MaxLineLength characters.
// Only a line of a UTF-8 file can fail to convert; its text is then the line
// as read.
struct ControlLine {
    std::string text;
    bool converts = true;
};

// Reads the control file line by line through a buffer.
struct LineReader {
    host::File& file;
    std::array<Byte, 4096> buffer{};
    std::size_t filled = 0;
    std::size_t next = 0;
    bool ended = false;
    bool lastWasCarriageReturn = false;
    bool utf8 = false;

    // Looks at the start of the file, before the first line: a UTF-8
    // byte-order mark there makes the file UTF-8 and is no part of its first
    // line. Only these three bytes count; the same bytes later in the file are
    // what they are in its code page.
    void ReadByteOrderMark() {
        filled = host::ReadUpTo(file, buffer);
        ended = filled == 0;
        utf8 = filled >= Utf8ByteOrderMark.size() &&
               std::equal(Utf8ByteOrderMark.begin(), Utf8ByteOrderMark.end(), buffer.begin());
        if (utf8) next = Utf8ByteOrderMark.size();
    }

    // The next byte, or -1 at the end of the file (or at Ctrl-Z).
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
        const Byte b = buffer[next++];
        if (b == static_cast<Byte>(EndOfFileMark)) {
            ended = true;
            return -1;
        }
        return b;
    }

    // The next line, cut to its first 255 characters; none at the end of the file.
    std::optional<ControlLine> NextLine() {
        ControlLine line;
        Cp437FromUnicode utf8Line;
        bool any = false;
        for (;;) {
            const int b = NextByte();
            if (b < 0) {
                if (!any) return std::nullopt;
                break;
            }
            if (b == '\n' && lastWasCarriageReturn) {  // the second half of CR LF
                lastWasCarriageReturn = false;
                continue;
            }
            lastWasCarriageReturn = (b == '\r');
            if (b == '\r' || b == '\n') break;
            any = true;
            if (utf8) {
                utf8Line.AddUtf8Byte(static_cast<Byte>(b));
            } else if (line.text.size() < MaxLineLength) {
                line.text += static_cast<char>(b);
            }
        }
        if (utf8) {
            utf8Line.End();
            line = {std::move(utf8Line.text), utf8Line.converts};
        }
        return line;
    }
};

// Removes the first `count` characters (all of them when fewer are left).
void RemoveFront(std::string& line, std::size_t count) { line.erase(0, std::min(count, line.size())); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void ErrorLine(std::string_view rest) {
    WriteText("Error in TARNO.CTL (");
    WriteText(rest);
    WriteText(")");
    EndLine();
    Finish(FatalError);
}

void SetSetupName(GroupEntry& group, std::size_t index) {
    const std::span<const Byte> entry =
        std::span<const Byte>(State.SetupImage).subspan(SetupLayout::GroupName(index), SetupLayout::GroupNameSize);
    const std::string_view name = FieldText(entry);  // a name without a NUL ends with its entry
    group.SetupName.fill(0);
    std::copy(name.begin(), name.end(), group.SetupName.begin());
}

}  // namespace

std::int32_t NumberField(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    const bool hex = i < field.size() && field[i] == '$';
    if (hex) ++i;
    if (i == field.size()) return 0;
    std::int32_t value = 0;
    for (; i < field.size(); ++i) {
        const int digit = hex ? HexDigit(field[i]) : (field[i] >= '0' && field[i] <= '9' ? field[i] - '0' : -1);
        if (digit < 0) return 0;
        value = value * (hex ? 16 : 10) + digit;
    }
    return negative ? -value : value;
}

void ProcessGroupLine(std::string line) {
    const char letter = line.empty() ? '\0' : host::AsciiUpper(line[0]);
    RemoveFront(line, 2);
    if (line.empty()) ErrorLine(line);  // no mode letter on the line
    std::uint8_t mode;
    switch (line[0]) {
        case 'O': mode = 0; break;
        case 'R': mode = 1; break;
        case 'U': mode = 2; break;
        case 'L': mode = 3; break;
        default: ErrorLine(line);
    }
    GroupEntry& group = GroupFor(letter);
    group.Mode = mode;
    RemoveFront(line, 2);

    for (std::size_t k = 1; k <= 3; ++k) {
        const std::int32_t level = NumberField(std::string_view(line).substr(0, NumberFieldColumns));
        if (level < 0 || level > 65535) CheckedStop(RangeError);
        group.Level[k] = static_cast<std::uint16_t>(level);
        RemoveFront(line, NumberFieldColumns + 1);

        const std::size_t dash = line.find('-');
        const std::size_t p = dash == std::string::npos ? 0 : dash + 1;  // 1-based, 0 for none
        group.Flags[k] = FlagsFromLetters(std::string_view(line).substr(0, p > 0 ? p - 1 : 0));
        RemoveFront(line, p + 1);
    }

    if (line != "-") group.Text = line;
    SetSetupName(group, static_cast<std::size_t>(letter - 'A'));
    group.Number = 1;
}

void ReadControlFile() {
    Say("Reading TARNO.CTL");
    auto file = host::OpenForReading("", "tarno.ctl");
    if (!file) Fail("Unable to open TARNO.CTL!", FatalError);
    State.GroupTable = {};
    LineReader reader{*file};
    reader.ReadByteOrderMark();
    while (auto line = reader.NextLine()) {
        // A comment reaches neither a file nor the console, so it may hold
        // anything, in a UTF-8 file too.
        if (line->text.empty() || line->text.front() == ';') continue;
        if (!line->converts) ErrorLine(line->text);
        ProcessGroupLine(std::move(line->text));
    }
    file->Close();
}

}  // namespace tarno
