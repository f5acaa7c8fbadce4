#include "host/code_page_437.hpp"

#include <algorithm>
#include <array>

namespace tarno::host {

namespace {

// Code page 437 as UTF-8: the glyphs of the DOS text screen, including those
// of the control bytes 0x00..0x1F and 0x7F.
constexpr std::array<std::string_view, 256> Cp437{{
    "\x20",         "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5",
    "\xE2\x99\xA6", "\xE2\x99\xA3", "\xE2\x99\xA0", "\xE2\x80\xA2",  // 0x00
    "\xE2\x97\x98", "\xE2\x97\x8B", "\xE2\x97\x99", "\xE2\x99\x82",
    "\xE2\x99\x80", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x98\xBC",  // 0x08
    "\xE2\x96\xBA", "\xE2\x97\x84", "\xE2\x86\x95", "\xE2\x80\xBC",
    "\xC2\xB6",     "\xC2\xA7",     "\xE2\x96\xAC", "\xE2\x86\xA8",  // 0x10
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\xE2\x86\x90",
    "\xE2\x88\x9F", "\xE2\x86\x94", "\xE2\x96\xB2", "\xE2\x96\xBC",  // 0x18
    "\x20",         "\x21",         "\x22",         "\x23",
    "\x24",         "\x25",         "\x26",         "\x27",  // 0x20
    "\x28",         "\x29",         "\x2A",         "\x2B",
    "\x2C",         "\x2D",         "\x2E",         "\x2F",  // 0x28
    "\x30",         "\x31",         "\x32",         "\x33",
    "\x34",         "\x35",         "\x36",         "\x37",  // 0x30
    "\x38",         "\x39",         "\x3A",         "\x3B",
    "\x3C",         "\x3D",         "\x3E",         "\x3F",  // 0x38
    "\x40",         "\x41",         "\x42",         "\x43",
    "\x44",         "\x45",         "\x46",         "\x47",  // 0x40
    "\x48",         "\x49",         "\x4A",         "\x4B",
    "\x4C",         "\x4D",         "\x4E",         "\x4F",  // 0x48
    "\x50",         "\x51",         "\x52",         "\x53",
    "\x54",         "\x55",         "\x56",         "\x57",  // 0x50
    "\x58",         "\x59",         "\x5A",         "\x5B",
    "\x5C",         "\x5D",         "\x5E",         "\x5F",  // 0x58
    "\x60",         "\x61",         "\x62",         "\x63",
    "\x64",         "\x65",         "\x66",         "\x67",  // 0x60
    "\x68",         "\x69",         "\x6A",         "\x6B",
    "\x6C",         "\x6D",         "\x6E",         "\x6F",  // 0x68
    "\x70",         "\x71",         "\x72",         "\x73",
    "\x74",         "\x75",         "\x76",         "\x77",  // 0x70
    "\x78",         "\x79",         "\x7A",         "\x7B",
    "\x7C",         "\x7D",         "\x7E",         "\xE2\x8C\x82",  // 0x78
    "\xC3\x87",     "\xC3\xBC",     "\xC3\xA9",     "\xC3\xA2",
    "\xC3\xA4",     "\xC3\xA0",     "\xC3\xA5",     "\xC3\xA7",  // 0x80
    "\xC3\xAA",     "\xC3\xAB",     "\xC3\xA8",     "\xC3\xAF",
    "\xC3\xAE",     "\xC3\xAC",     "\xC3\x84",     "\xC3\x85",  // 0x88
    "\xC3\x89",     "\xC3\xA6",     "\xC3\x86",     "\xC3\xB4",
    "\xC3\xB6",     "\xC3\xB2",     "\xC3\xBB",     "\xC3\xB9",  // 0x90
    "\xC3\xBF",     "\xC3\x96",     "\xC3\x9C",     "\xC2\xA2",
    "\xC2\xA3",     "\xC2\xA5",     "\xE2\x82\xA7", "\xC6\x92",  // 0x98
    "\xC3\xA1",     "\xC3\xAD",     "\xC3\xB3",     "\xC3\xBA",
    "\xC3\xB1",     "\xC3\x91",     "\xC2\xAA",     "\xC2\xBA",  // 0xA0
    "\xC2\xBF",     "\xE2\x8C\x90", "\xC2\xAC",     "\xC2\xBD",
    "\xC2\xBC",     "\xC2\xA1",     "\xC2\xAB",     "\xC2\xBB",  // 0xA8
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82",
    "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",  // 0xB0
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97",
    "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",  // 0xB8
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C",
    "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",  // 0xC0
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6",
    "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",  // 0xC8
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99",
    "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",  // 0xD0
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88",
    "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",  // 0xD8
    "\xCE\xB1",     "\xC3\x9F",     "\xCE\x93",     "\xCF\x80",
    "\xCE\xA3",     "\xCF\x83",     "\xC2\xB5",     "\xCF\x84",  // 0xE0
    "\xCE\xA6",     "\xCE\x98",     "\xCE\xA9",     "\xCE\xB4",
    "\xE2\x88\x9E", "\xCF\x86",     "\xCE\xB5",     "\xE2\x88\xA9",  // 0xE8
    "\xE2\x89\xA1", "\xC2\xB1",     "\xE2\x89\xA5", "\xE2\x89\xA4",
    "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7",     "\xE2\x89\x88",  // 0xF0
    "\xC2\xB0",     "\xE2\x88\x99", "\xC2\xB7",     "\xE2\x88\x9A",
    "\xE2\x81\xBF", "\xC2\xB2",     "\xE2\x96\xA0", "\xC2\xA0",  // 0xF8
}};

// The Unicode code point of a glyph. All of them lie in the Basic
// Multilingual Plane, as one-, two- or three-byte UTF-8.
constexpr char32_t CodePointOf(std::string_view utf8) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    if (utf8.size() == 1) return b(0);
    if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

struct GlyphByte {
    char32_t codePoint = 0;
    unsigned char byte = 0;
};

// The way back from a glyph to its byte: the table above in code point order.
// Byte 00 is left out; it shows as a space, and the space is byte 20.
constexpr std::array<GlyphByte, 255> Cp437ByCodePoint() {
    std::array<GlyphByte, 255> glyphs{};
    for (std::size_t byte = 1; byte < Cp437.size(); ++byte) {
        glyphs[byte - 1] = {CodePointOf(Cp437[byte]), static_cast<unsigned char>(byte)};
    }
    std::sort(glyphs.begin(), glyphs.end(), [](GlyphByte a, GlyphByte b) { return a.codePoint < b.codePoint; });
    return glyphs;
}
constexpr std::array<GlyphByte, 255> Cp437Bytes = Cp437ByCodePoint();

// No two bytes share a glyph, so the way back is unambiguous.
constexpr bool EveryGlyphOnce() {
    for (std::size_t i = 1; i < Cp437Bytes.size(); ++i) {
        if (Cp437Bytes[i - 1].codePoint == Cp437Bytes[i].codePoint) return false;
    }
    return true;
}
static_assert(EveryGlyphOnce(), "two code page 437 bytes with one glyph");
// The banner's block and bullet, and the glyph of a control byte.
static_assert(CodePointOf(Cp437[0xDB]) == 0x2588 && CodePointOf(Cp437[0xF9]) == 0x2219 &&
              CodePointOf(Cp437[0x01]) == 0x263A);

}  // namespace

std::string_view Cp437Glyph(unsigned char byte) { return Cp437[byte]; }

char32_t Cp437CodePoint(unsigned char byte) { return CodePointOf(Cp437[byte]); }

std::optional<unsigned char> Cp437ByteOf(char32_t codePoint) {
    const auto at = std::lower_bound(Cp437Bytes.begin(), Cp437Bytes.end(), codePoint,
                                     [](GlyphByte glyph, char32_t wanted) { return glyph.codePoint < wanted; });
    if (at == Cp437Bytes.end() || at->codePoint != codePoint) return std::nullopt;
    return at->byte;
}

std::string Utf8FromCp437(std::string_view cp437) {
    std::string utf8;
    utf8.reserve(cp437.size());
    for (const char c : cp437) utf8 += Cp437Glyph(static_cast<unsigned char>(c));
    return utf8;
}

}  // namespace tarno::host
