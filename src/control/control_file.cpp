// ReadControlFile: TARNO.CTL from the current directory into the group table.
//
// Line ends are carriage return, carriage return + line feed, or a line feed
// alone (files edited on Unix hosts); Ctrl-Z ends the file. Every line is
// processed, the last one too, whether or not a line end follows it.
#include <array>
#include <cstdint>

#include "control/control_file.hpp"
#include "gecho/setup_layout.hpp"
#include "host/files.hpp"
#include "run/console.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr char EndOfFileMark = '\x1A';
constexpr std::size_t NumberFieldColumns = 5;

// Reads the control file line by line through a buffer.
struct LineReader {
    host::File& file;
    std::array<Byte, 4096> buffer{};
    std::size_t filled = 0;
    std::size_t next = 0;
    bool ended = false;
    bool lastWasCarriageReturn = false;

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

    // The next line, cut to its first 255 characters; empty at the end of the file.
    std::optional<std::string> NextLine() {
        std::string line;
        bool any = false;
        for (;;) {
            const int b = NextByte();
            if (b < 0) break;
            if (b == '\n' && lastWasCarriageReturn) {  // the second half of CR LF
                lastWasCarriageReturn = false;
                continue;
            }
            lastWasCarriageReturn = (b == '\r');
            if (b == '\r' || b == '\n') return line;
            any = true;
            if (line.size() < MaxLineLength) line += static_cast<char>(b);
        }
        if (!any) return std::nullopt;
        return line;
    }
};

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
    const char letter = line.empty() ? '\0' : UpperCase(line[0]);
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
    while (auto line = reader.NextLine()) {
        if (line->empty() || line->front() == ';') continue;
        ProcessGroupLine(std::move(*line));
    }
    file->Close();
}

}  // namespace tarno
