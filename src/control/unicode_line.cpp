#include "control/unicode_line.hpp"

#include <span>
#include <utility>

#include "control/control_file.hpp"
#include "host/code_page_437.hpp"

namespace tarno {

namespace {

// The length of the sequence a byte begins: 1 to 4, or 0 for a byte that
// begins none (a continuation byte, C0 and C1, F5 to FF).
std::size_t SequenceLength(Byte first) {
    if (first < 0x80) return 1;
    // C0 and C1 could begin only overlong forms of U+0000 to U+007F, so two-byte sequences start
    // at C2.
    if (first >= 0xC2 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF4) return 4;
    return 0;
}

// Whether `next` may follow the first `have` bytes of a sequence begun by
// `first`: a continuation byte 80 to BF, narrower as the second byte after
// E0, ED, F0 and F4, so that no overlong form, surrogate or code point above
// U+10FFFF decodes.
bool Continues(Byte first, std::size_t have, Byte next) {
    Byte lowest = 0x80;
    Byte highest = 0xBF;
    // After E0 a second byte below A0 would give a value under 800, which two bytes can hold; ED
    // A0 would begin D800, and F4 90 would give 110000.
    if (have == 1 && first == 0xE0) lowest = 0xA0;
    if (have == 1 && first == 0xED) highest = 0x9F;
    if (have == 1 && first == 0xF0) lowest = 0x90;
    if (have == 1 && first == 0xF4) highest = 0x8F;
    return next >= lowest && next <= highest;
}

// Needs one to four bytes that Continues has accepted. The length picks the mask for the first
// byte, then each later byte adds six bits: E2 82 AC gives 2, then 82, then 20AC.
char32_t CodePoint(std::span<const Byte> sequence) {
    constexpr std::array<Byte, 5> FirstByteBits{0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = sequence[0] & FirstByteBits[sequence.size()];
    for (const Byte next : sequence.subspan(1)) value = (value << 6) | (next & 0x3F);
    return value;
}

// Bytes 00 to 1F and 7F are the control bytes; code page 437 shows them as
// glyphs on screen, but in a text they are no characters.
bool Printable(Byte cp437) { return cp437 >= 0x20 && cp437 != 0x7F; }

bool IsControlCharacter(char32_t codePoint) { return codePoint < 0x20 || codePoint == 0x7F; }

// The tab is the one control character a text editor puts into a line. A
// code page 437 file holds it as the byte 09, taken as it is, so the file
// saved as UTF-8 or UTF-16 stands for that byte too.
constexpr char32_t Tab = 0x09;

constexpr char32_t FirstHighSurrogate = 0xD800;
constexpr char32_t FirstLowSurrogate = 0xDC00;
constexpr char32_t LastLowSurrogate = 0xDFFF;

// The UTF-8 bytes of a code point (a surrogate as UTF-8 would write it if it
// could: a form no UTF-8 reader takes).
std::string Utf8Of(char32_t codePoint) {
    std::string bytes;
    auto add = [&](char32_t value) { bytes += static_cast<char>(static_cast<Byte>(value)); };
    if (codePoint < 0x80) {
        add(codePoint);
    } else if (codePoint < 0x800) {
        add(0xC0 | (codePoint >> 6));
        add(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        add(0xE0 | (codePoint >> 12));
        add(0x80 | ((codePoint >> 6) & 0x3F));
        add(0x80 | (codePoint & 0x3F));
    } else {
        add(0xF0 | (codePoint >> 18));
        add(0x80 | ((codePoint >> 12) & 0x3F));
        add(0x80 | ((codePoint >> 6) & 0x3F));
        add(0x80 | (codePoint & 0x3F));
    }
    return bytes;
}

std::string Hex(std::uint32_t value, int digits) {
    constexpr std::string_view HexDigits = "0123456789ABCDEF";
    std::string text;
    // `digits` is a minimum, since the loop also runs until the value is used up: with 4 digits, 9
    // gives "0009" and 1F600 gives "1F600".
    for (; digits > 0 || value > 0; --digits, value >>= 4) text.insert(text.begin(), HexDigits[value & 0xF]);
    return text;
}

std::string UnicodeName(char32_t codePoint) { return "U+" + Hex(codePoint, 4); }

std::string Units(const std::vector<std::uint32_t>& units, int digits) {
    std::string text;
    for (const std::uint32_t unit : units) text += (text.empty() ? "" : " ") + Hex(unit, digits);
    return text;
}

constexpr std::string_view OnlyPrintable = "TARNO.CTL holds only printable code page 437 characters";

}  // namespace

std::string Described(const UnconvertibleCharacter& character) {
    switch (character.kind) {
        case UnconvertibleCharacter::NotUtf8:
            return Units(character.units, 2) + " is not UTF-8 (the file begins with the UTF-8 byte-order mark)";
        case UnconvertibleCharacter::NotUtf16:
            // A lone surrogate is at least D800, so a value up to FF can only be the odd byte from
            // AddHalfUtf16Unit.
            if (character.units.front() <= 0xFF) return "the file ends in half a UTF-16 character";
            return Units(character.units, 4) +
                   " is half of a UTF-16 pair without its other half (the file begins with a UTF-16 byte-order mark)";
        case UnconvertibleCharacter::NotInCodePage437:
            return "'" + Utf8Of(character.codePoint) + "' (" + UnicodeName(character.codePoint) +
                   ") is not in code page 437; " + std::string(OnlyPrintable);
        case UnconvertibleCharacter::ControlCharacter:
            return UnicodeName(character.codePoint) + " is a control character; " + std::string(OnlyPrintable);
        case UnconvertibleCharacter::ControlGlyph: {
            // KeepCodePoint reports this kind only after the same lookup gave a byte, so the 0 is
            // a mere fallback.
            const auto byte = host::Cp437ByteOf(character.codePoint).value_or(0);
            return "'" + Utf8Of(character.codePoint) + "' (" + UnicodeName(character.codePoint) +
                   ") is in code page 437 only as the control byte " + Hex(byte, 2) + "; " + std::string(OnlyPrintable);
        }
    }
    return {};
}

void Cp437FromUnicode::AddUtf8Byte(Byte byte) {
    if (text.size() >= MaxLineLength) return;  // the skipped rest of a long line
    if (have_ > 0) {
        if (Continues(sequence_[0], have_, byte)) {
            sequence_[have_++] = byte;
            if (have_ == length_) Decode();
            return;
        }
        // For E2 41, E2 is kept as a fault and 41 is then read afresh as "A".
        KeepUndecoded();  // the bytes so far make no character; this one starts again
        // Keeping those bytes may have filled the text; this byte then belongs to the skipped
        // rest.
        if (text.size() >= MaxLineLength) return;
    }
    sequence_[0] = byte;
    have_ = 1;
    length_ = SequenceLength(byte);
    // have_ is already 1 here, so KeepUndecoded reports and keeps just this byte.
    if (length_ == 0) {
        KeepUndecoded();
    } else if (length_ == 1) {
        Decode();
    }
}

void Cp437FromUnicode::AddUtf16Unit(std::uint16_t unit) {
    if (text.size() >= MaxLineLength) return;
    if (highSurrogate_) {
        // The pending half is cleared before it is used, so neither outcome below can use it
        // twice.
        const std::uint16_t high = *std::exchange(highSurrogate_, std::nullopt);
        if (unit >= FirstLowSurrogate && unit <= LastLowSurrogate) {
            // Each half carries ten bits above 10000: D83D DE00 gives 10000 + F400 + 200 = 1F600.
            KeepCodePoint(0x10000 + ((char32_t{high} - FirstHighSurrogate) << 10) + (unit - FirstLowSurrogate));
            return;
        }
        // The waiting half stands alone, but the current unit is still judged below and may itself
        // begin a new pair.
        KeepLoneSurrogate(high);
        if (text.size() >= MaxLineLength) return;
    }
    if (unit >= FirstHighSurrogate && unit < FirstLowSurrogate) {
        highSurrogate_ = unit;
    } else if (unit >= FirstLowSurrogate && unit <= LastLowSurrogate) {
        KeepLoneSurrogate(unit);
    } else {
        KeepCodePoint(unit);
    }
}

void Cp437FromUnicode::AddHalfUtf16Unit(Byte byte) {
    if (text.size() >= MaxLineLength) return;
    // A pending half comes earlier in the line, so it is reported and kept before the odd byte.
    if (highSurrogate_) KeepLoneSurrogate(*std::exchange(highSurrogate_, std::nullopt));
    Fault(UnconvertibleCharacter::NotUtf16, 0, {byte});
    Keep(byte);
}

void Cp437FromUnicode::End() {
    if (have_ > 0) KeepUndecoded();
    if (highSurrogate_) KeepLoneSurrogate(*std::exchange(highSurrogate_, std::nullopt));
}

void Cp437FromUnicode::Decode() {
    KeepCodePoint(CodePoint(std::span<const Byte>(sequence_).first(have_)));
    have_ = 0;
}

void Cp437FromUnicode::KeepUndecoded() {
    const auto bytes = std::span<const Byte>(sequence_).first(have_);
    // The fault comes before the bytes are kept, because Fault takes the column from the present
    // length of text.
    Fault(UnconvertibleCharacter::NotUtf8, 0, {bytes.begin(), bytes.end()});
    for (const Byte byte : bytes) Keep(byte);
    have_ = 0;
}

void Cp437FromUnicode::KeepCodePoint(char32_t codePoint) {
    if (codePoint == Tab) {
        Keep(static_cast<Byte>(Tab));
        return;
    }
    const auto cp437 = host::Cp437ByteOf(codePoint);
    if (IsControlCharacter(codePoint)) {
        Fault(UnconvertibleCharacter::ControlCharacter, codePoint, {});
    } else if (!cp437) {
        Fault(UnconvertibleCharacter::NotInCodePage437, codePoint, {});
    } else if (!Printable(*cp437)) {
        Fault(UnconvertibleCharacter::ControlGlyph, codePoint, {});
    }
    if (cp437) {
        Keep(*cp437);
    } else {
        for (const char byte : Utf8Of(codePoint)) Keep(static_cast<Byte>(byte));
    }
}

void Cp437FromUnicode::KeepLoneSurrogate(std::uint16_t unit) {
    Fault(UnconvertibleCharacter::NotUtf16, 0, {unit});
    // D800 becomes ED A0 80, the same bytes AddUtf8Byte keeps when it meets that form in a UTF-8
    // line.
    for (const char byte : Utf8Of(unit)) Keep(static_cast<Byte>(byte));
}

// All text is added here, so the limit holds even in the middle of a character kept as several
// bytes.
void Cp437FromUnicode::Keep(Byte cp437) {
    if (text.size() < MaxLineLength) text += static_cast<char>(cp437);
}

void Cp437FromUnicode::Fault(UnconvertibleCharacter::Kind kind, char32_t codePoint, std::vector<std::uint32_t> units) {
    if (fault) return;
    // Until the first fault each character has added exactly one byte, so the text length plus one
    // is the column in characters. Later faults could not be placed this way, but they are dropped
    // above.
    fault = UnconvertibleCharacter{kind, text.size() + 1, codePoint, std::move(units)};
}

bool LooksLikeUtf8(std::string_view bytes) {
    bool severalBytes = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto first = static_cast<Byte>(bytes[at]);
        const std::size_t length = SequenceLength(first);
        // The length test also keeps the loop below from reading past the end when the last
        // sequence is cut short.
        if (length == 0 || at + length > bytes.size()) return false;
        for (std::size_t have = 1; have < length; ++have) {
            if (!Continues(first, have, static_cast<Byte>(bytes[at + have]))) return false;
        }
        severalBytes = severalBytes || length > 1;
        at += length;
    }
    // Plain ASCII and empty text are valid UTF-8 too but read the same in both encodings, so they
    // give false.
    return severalBytes;
}

}  // namespace tarno
