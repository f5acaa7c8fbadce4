#include "control/unicode_line.hpp"

#include <span>

#include "control/control_file.hpp"
#include "host/code_page_437.hpp"

namespace tarno {

namespace {

// The length of the sequence a byte begins: 1 to 4, or 0 for a byte that
// begins none (a continuation byte, C0 and C1, F5 to FF).
std::size_t SequenceLength(Byte first) {
    if (first < 0x80) return 1;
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
    if (have == 1 && first == 0xE0) lowest = 0xA0;
    if (have == 1 && first == 0xED) highest = 0x9F;
    if (have == 1 && first == 0xF0) lowest = 0x90;
    if (have == 1 && first == 0xF4) highest = 0x8F;
    return next >= lowest && next <= highest;
}

char32_t CodePoint(std::span<const Byte> sequence) {
    constexpr std::array<Byte, 5> FirstByteBits{0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = sequence[0] & FirstByteBits[sequence.size()];
    for (const Byte next : sequence.subspan(1)) value = (value << 6) | (next & 0x3F);
    return value;
}

// Bytes 00 to 1F and 7F are the control bytes; code page 437 shows them as
// glyphs on screen, but in a text they are no characters.
bool Printable(Byte cp437) { return cp437 >= 0x20 && cp437 != 0x7F; }

}  // namespace

void Cp437FromUnicode::AddUtf8Byte(Byte byte) {
    if (text.size() >= MaxLineLength) return;  // the skipped rest of a long line
    if (have_ > 0) {
        if (Continues(sequence_[0], have_, byte)) {
            sequence_[have_++] = byte;
            if (have_ == length_) Decode();
            return;
        }
        KeepUndecoded();  // the bytes so far make no character; this one starts again
        if (text.size() >= MaxLineLength) return;
    }
    sequence_[0] = byte;
    have_ = 1;
    length_ = SequenceLength(byte);
    if (length_ == 0) {
        KeepUndecoded();
    } else if (length_ == 1) {
        Decode();
    }
}

void Cp437FromUnicode::End() {
    if (have_ > 0) KeepUndecoded();
}

void Cp437FromUnicode::Decode() {
    const auto cp437 = host::Cp437ByteOf(CodePoint(std::span<const Byte>(sequence_).first(have_)));
    if (!cp437) {
        KeepUndecoded();
        return;
    }
    if (!Printable(*cp437)) converts = false;
    Keep(*cp437);
    have_ = 0;
}

void Cp437FromUnicode::KeepUndecoded() {
    converts = false;
    for (const Byte byte : std::span<const Byte>(sequence_).first(have_)) Keep(byte);
    have_ = 0;
}

void Cp437FromUnicode::Keep(Byte cp437) {
    if (text.size() < MaxLineLength) text += static_cast<char>(cp437);
}

}  // namespace tarno
