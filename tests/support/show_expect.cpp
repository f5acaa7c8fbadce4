/*
 * Works out the JSON expected for group and area files straight from their bytes. The two
 * whole-file functions pass a fixed record size, 100 or 300 bytes, to a template that cuts the
 * file into records and calls the matching one-record function. Those read numbers through
 * little-endian helpers that check no bounds, so a record given to them directly must reach its
 * last field.
 */
#include "support/show_expect.hpp"

#include <algorithm>

#include "host/code_page_437.hpp"

namespace tarno::fixture {

namespace {

std::uint16_t Word(std::span<const std::uint8_t> r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

std::int16_t SignedWord(std::span<const std::uint8_t> r, std::size_t at) {
    return static_cast<std::int16_t>(Word(r, at));
}

// The low word comes first: bytes 00 00 00 80 (hex) give 0x80000000, flag A. Widening before the
// shift keeps the high word out of signed arithmetic.
std::uint32_t Long(std::span<const std::uint8_t> r, std::size_t at) {
    return static_cast<std::uint32_t>(Word(r, at)) | (static_cast<std::uint32_t>(Word(r, at + 2)) << 16);
}

ShowJson Access(std::span<const std::uint8_t> r, std::size_t at) {
    return {{"level", Word(r, at)}, {"flags", ExpectedFlags(Long(r, at + 2))}};
}

// Looks at the whole record, so a single nonzero byte outside the reported fields still makes it
// count as used.
bool Empty(std::span<const std::uint8_t> r) {
    return std::all_of(r.begin(), r.end(), [](std::uint8_t b) { return b == 0; });
}

template <typename Record>
ShowJson Expected(std::span<const std::uint8_t> file, std::size_t size, bool all, Record record) {
    ShowJson records = ShowJson::array();
    // The division drops a partial record at the end: 250 bytes at size 100 give two.
    for (std::size_t i = 0; i < file.size() / size; ++i) {
        const auto bytes = file.subspan(i * size, size);
        // The index counts skipped records too, so a used record after one empty record is still
        // number 2.
        if (all || !Empty(bytes)) records.push_back(record(bytes, i));
    }
    return records;
}

}  // namespace

std::string ExpectedText(std::span<const std::uint8_t> field) {
    std::string text;
    for (const std::uint8_t b : field) {
        if (b == 0) break;
        text += host::Cp437Glyph(b);
    }
    return text;
}

std::string ExpectedFlags(std::uint32_t flags) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
    std::string set;
    // Goes from the top bit down, so 0x80000001 gives "A6".
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if ((flags >> (31 - i)) & 1u) set += letters[i];
    }
    return set;
}

// MGROUPS.PB: name 0..79, level 80, flags 82.
ShowJson ExpectedGroup(std::span<const std::uint8_t> r, std::size_t index) {
    return {{"number", index + 1},
            {"name", ExpectedText(r.subspan(0, 80))},
            {"level", Word(r, 80)},
            {"flags", ExpectedFlags(Long(r, 82))}};
}

// MSGAREAS.PB: number 0, name 2..32, mode 33, type 34, base kind 35, path
// 36..86, read/write/sysop at 117/123/129 (level, then flags), origin
// 135..196, address 197, carried words 199/201/203, group text 205..240, tag
// 243..263, short tag 264..276, group 277.
ShowJson ExpectedArea(std::span<const std::uint8_t> r, std::size_t index) {
    ShowJson area{{"number", index + 1},
                  {"name", ExpectedText(r.subspan(2, 31))},
                  {"tag", ExpectedText(r.subspan(243, 21))},
                  {"short_tag", ExpectedText(r.subspan(264, 13))},
                  {"group", r[277]},
                  {"mode", r[33]},
                  {"type", r[34]},
                  {"base_kind", r[35]},
                  {"path", ExpectedText(r.subspan(36, 51))},
                  {"read", Access(r, 117)},
                  {"write", Access(r, 123)},
                  {"sysop", Access(r, 129)},
                  {"origin", ExpectedText(r.subspan(135, 62))},
                  {"address", Word(r, 197)},
                  {"group_text", ExpectedText(r.subspan(205, 36))},
                  {"carried", {SignedWord(r, 199), SignedWord(r, 201), SignedWord(r, 203)}}};
    // The key appears only when the stored number disagrees with the position, as when the first
    // record holds 0.
    if (SignedWord(r, 0) != static_cast<long>(index + 1)) area["stored_number"] = SignedWord(r, 0);
    return area;
}

ShowJson ExpectedGroups(std::span<const std::uint8_t> file, bool all) { return Expected(file, 100, all, ExpectedGroup); }

ShowJson ExpectedAreas(std::span<const std::uint8_t> file, bool all) { return Expected(file, 300, all, ExpectedArea); }

}  // namespace tarno::fixture
