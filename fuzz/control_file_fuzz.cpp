// ReadControlFile on any TARNO.CTL. It ends normally, with the error line
// (exit 255) or with the checked stop 201; and a Ctrl-Z ends the file, so
// whatever follows the first one changes nothing (in a UTF-16 file the
// Ctrl-Z is the unit 001A, not any byte 1A).
//
// A file that begins with the UTF-8 byte-order mark reads as the code page
// 437 file it stands for, up to its first line that does not convert (other
// than a comment), which is then the error line showing it as read. The model
// finds that file from the console's own glyphs, without decoding UTF-8:
// each character of a line is the glyph of a byte at that place, or a byte
// that begins no glyph, shown as its own.
//
// A file that begins with a UTF-16 byte-order mark reads as the UTF-8 file
// (with its mark) of the same characters, whenever its units are UTF-16
// throughout.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "host/code_page_437.hpp"
#include "host/console_output.hpp"
#include "run/phases.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

namespace {

struct Reading {
    Outcome outcome;
    std::array<GroupEntry, GroupCount> groups;
};

Reading ReadControl(std::span<const std::uint8_t> text) {
    EmptyScratchFolder();
    WriteFile(ScratchFolder().Work() / "tarno.ctl", text);
    ResetState();
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(ScratchFolder().Work());
    Reading reading{RunPhaseGuarded(ReadControlFile), {}};
    std::filesystem::current_path(previous);
    reading.groups = State.GroupTable;
    return reading;
}

bool SameGroups(const std::array<GroupEntry, GroupCount>& a, const std::array<GroupEntry, GroupCount>& b) {
    for (std::size_t i = 0; i < GroupCount; ++i) {
        if (a[i].Level != b[i].Level || a[i].Flags != b[i].Flags || a[i].Text != b[i].Text ||
            a[i].Number != b[i].Number || a[i].Mode != b[i].Mode || a[i].SetupName != b[i].SetupName) {
            return false;
        }
    }
    return true;
}

bool SameReading(const Reading& a, const Reading& b) {
    return a.outcome.code == b.outcome.code && a.outcome.output == b.outcome.output && SameGroups(a.groups, b.groups);
}

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LowByteFirstMark = "\xFF\xFE";
constexpr std::string_view Utf16HighByteFirstMark = "\xFE\xFF";
constexpr std::size_t MaxLineCharacters = 255;

bool BeginsWith(std::span<const std::uint8_t> bytes, std::string_view mark) {
    return bytes.size() >= mark.size() &&
           std::equal(mark.begin(), mark.end(), bytes.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

bool BeginsWithMark(std::span<const std::uint8_t> bytes) { return BeginsWith(bytes, Utf8Mark); }

// Where the file ends for its reader: at its first Ctrl-Z, a byte 1A, or in
// a UTF-16 file the unit 001A.
std::size_t EndOfText(std::span<const std::uint8_t> input) {
    const bool utf8 = BeginsWithMark(input);
    const bool lowFirst = !utf8 && BeginsWith(input, Utf16LowByteFirstMark);
    const bool highFirst = !utf8 && BeginsWith(input, Utf16HighByteFirstMark);
    if (!lowFirst && !highFirst) {
        return static_cast<std::size_t>(std::find(input.begin(), input.end(), std::uint8_t{0x1A}) - input.begin());
    }
    for (std::size_t at = 2; at + 1 < input.size(); at += 2) {
        if (input[at + (lowFirst ? 0 : 1)] == 0x1A && input[at + (lowFirst ? 1 : 0)] == 0) return at;
    }
    return input.size();
}

// The UTF-8 bytes of the characters of a UTF-16 text; none when its units
// are not UTF-16 throughout (half of a pair alone, a byte left over).
std::optional<Bytes> Utf8FromUtf16(std::span<const std::uint8_t> text, bool lowFirst) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes utf8;
    auto put = [&](std::uint32_t b) { utf8.push_back(static_cast<std::uint8_t>(b)); };
    for (std::size_t at = 0; at < text.size(); at += 2) {
        auto unit = [&](std::size_t i) -> std::uint32_t {
            return lowFirst ? text[i] | (text[i + 1] << 8) : (text[i] << 8) | text[i + 1];
        };
        std::uint32_t point = unit(at);
        if (point >= 0xDC00 && point < 0xE000) return std::nullopt;
        if (point >= 0xD800 && point < 0xDC00) {
            if (at + 3 >= text.size()) return std::nullopt;
            const std::uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        if (point < 0x80) {
            put(point);
        } else if (point < 0x800) {
            put(0xC0 | (point >> 6));
            put(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            put(0xE0 | (point >> 12));
            put(0x80 | ((point >> 6) & 0x3F));
            put(0x80 | (point & 0x3F));
        } else {
            put(0xF0 | (point >> 18));
            put(0x80 | ((point >> 12) & 0x3F));
            put(0x80 | ((point >> 6) & 0x3F));
            put(0x80 | (point & 0x3F));
        }
    }
    return utf8;
}

void CheckUtf16File(std::span<const std::uint8_t> input, const Reading& whole) {
    const bool lowFirst = BeginsWith(input, Utf16LowByteFirstMark);
    const auto utf8 = Utf8FromUtf16(input.first(EndOfText(input)).subspan(2), lowFirst);
    if (!utf8) return;
    Bytes marked(Utf8Mark.size() + utf8->size());
    std::copy(Utf8Mark.begin(), Utf8Mark.end(), marked.begin());
    std::copy(utf8->begin(), utf8->end(), marked.begin() + static_cast<std::ptrdiff_t>(Utf8Mark.size()));
    Require(SameReading(whole, ReadControl(marked)), "a UTF-16 file reads as the UTF-8 file of its characters",
            whole.outcome.output);
}

// The byte of every glyph but that of byte 00 (a space, like byte 20's).
const std::map<std::string, std::uint8_t, std::less<>>& GlyphBytes() {
    static const auto glyphs = [] {
        std::map<std::string, std::uint8_t, std::less<>> bytes;
        for (int b = 1; b < 256; ++b) bytes.emplace(host::Cp437Glyph(static_cast<unsigned char>(b)), static_cast<std::uint8_t>(b));
        return bytes;
    }();
    return glyphs;
}

// One line of a UTF-8 file as its first 255 characters: in code page 437
// when every one is the glyph of a byte 20..7E or 80..FF, or a tab; and as
// the console shows it.
struct StandInLine {
    std::string cp437;
    bool converts = true;
    std::string shown;
};

StandInLine StandInForLine(std::string_view utf8) {
    StandInLine line;
    std::size_t i = 0;
    for (std::size_t characters = 0; i < utf8.size() && characters < MaxLineCharacters; ++characters) {
        std::optional<std::uint8_t> byte;
        std::size_t length = 1;
        for (std::size_t n = 1; n <= 3 && i + n <= utf8.size() && !byte; ++n) {
            const auto at = GlyphBytes().find(utf8.substr(i, n));
            if (at != GlyphBytes().end()) {
                byte = at->second;
                length = n;
            }
        }
        if (utf8[i] == '\t') {
            // The tab an editor puts into a line stands for the byte 09, as
            // in a code page 437 file (the glyph of 09 does not); the console
            // shows it as that byte's glyph.
            length = 1;
            line.cp437 += '\t';
            line.shown += host::Cp437Glyph(0x09);
        } else if (!byte) {
            line.converts = false;
            line.shown += host::Cp437Glyph(static_cast<unsigned char>(utf8[i]));
        } else {
            if (*byte < 0x20 || *byte == 0x7F) line.converts = false;
            line.cp437 += static_cast<char>(*byte);
            line.shown += utf8.substr(i, length);
        }
        i += length;
    }
    return line;
}

// The code page 437 file a UTF-8 text stands for (the text after the mark and
// before any Ctrl-Z), up to the first line other than a comment that does not
// convert; and that line as the console shows it.
struct StandInFile {
    Bytes cp437;
    std::optional<std::string> failedLine;
};

StandInFile StandInForFile(std::span<const std::uint8_t> utf8) {
    StandInFile file;
    const std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.empty() || line.front() == ';') {
            file.cp437.insert(file.cp437.end(), line.begin(), line.end());
        } else {
            const StandInLine standIn = StandInForLine(line);
            if (!standIn.converts) {
                file.failedLine = standIn.shown;
                return file;
            }
            file.cp437.insert(file.cp437.end(), standIn.cp437.begin(), standIn.cp437.end());
        }
        if (end == text.size()) return file;
        file.cp437.push_back(static_cast<std::uint8_t>(text[end]));
        start = end + 1;
    }
}

void CheckUtf8File(std::span<const std::uint8_t> input, const Reading& whole) {
    std::span<const std::uint8_t> text = input.subspan(Utf8Mark.size());
    text = text.first(static_cast<std::size_t>(std::find(text.begin(), text.end(), std::uint8_t{0x1A}) - text.begin()));
    const StandInFile standIn = StandInForFile(text);
    if (BeginsWithMark(standIn.cp437)) {
        // The file stood for begins with the mark's own bytes, so it would be
        // read as UTF-8 again. As code page 437 its first line is an error
        // line: BF, in the mode letter's column, is no mode letter.
        const std::string_view cp437(reinterpret_cast<const char*>(standIn.cp437.data()), standIn.cp437.size());
        const std::string_view first = cp437.substr(0, std::min(cp437.find_first_of("\r\n"), MaxLineCharacters));
        std::string shown;
        for (const char c : first.substr(2)) shown += host::Cp437Glyph(static_cast<unsigned char>(c));
        Require(whole.outcome.code == 255 &&
                    whole.outcome.output == "Reading TARNO.CTL\nError in TARNO.CTL (" + shown + ")\n",
                "a line that begins with the mark's glyphs is an error line", whole.outcome.output);
        return;
    }
    const Reading cp437 = ReadControl(standIn.cp437);
    if (!standIn.failedLine || cp437.outcome.code != 0) {
        Require(SameReading(whole, cp437), "a UTF-8 file reads as its code page 437 file", whole.outcome.output);
        return;
    }
    Require(whole.outcome.code == 255 && !whole.outcome.checkedStop &&
                whole.outcome.output == cp437.outcome.output + "Error in TARNO.CTL (" + *standIn.failedLine + ")\n" &&
                SameGroups(whole.groups, cp437.groups),
            "a line that does not convert is the error line showing it as read", whole.outcome.output);
}

}  // namespace

int tarno::fuzz::FuzzControlFile(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const Reading whole = ReadControl(input);
    const Outcome& outcome = whole.outcome;
    if (outcome.code == 255) {
        Require(!outcome.checkedStop && outcome.LastLine().rfind("Error in TARNO.CTL (", 0) == 0, "error line",
                outcome.output);
    } else if (outcome.code == 201) {
        Require(outcome.checkedStop, "201 is a checked stop");
    } else {
        Require(outcome.code == 0, "defined end of TARNO.CTL", std::to_string(outcome.code));
        Require(outcome.LastLine() == "Reading TARNO.CTL", "no message after a good file", outcome.output);
        for (const GroupEntry& group : whole.groups) {
            Require(group.Number <= 1 && group.Mode <= 3 && group.Text.size() <= 255, "group fields in range");
        }
    }

    if (const std::size_t end = EndOfText(input); end < input.size()) {
        const Reading cut = ReadControl(input.first(end));
        Require(cut.outcome.code == outcome.code && cut.outcome.output == outcome.output &&
                    SameGroups(cut.groups, whole.groups),
                "bytes after Ctrl-Z change nothing");
    }

    if (BeginsWithMark(input)) {
        CheckUtf8File(input, whole);
    } else if (BeginsWith(input, Utf16LowByteFirstMark) || BeginsWith(input, Utf16HighByteFirstMark)) {
        CheckUtf16File(input, whole);
    }
    return 0;
}

TARNO_FUZZ_TARGET(FuzzControlFile)
