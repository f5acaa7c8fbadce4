// A line of a TARNO.CTL saved in a form of Unicode (UTF-8, or UTF-16 in
// either byte order), turned into code page 437 as it is read, one byte or
// one UTF-16 unit at a time.
//
// Each character becomes the code page 437 byte whose glyph it is on the
// console, and a tab (U+0009) the byte 09, as a code page 437 file holds it.
// The line converts when every other character kept is one that code page
// 437 holds in its printable range, bytes 20 to 7E and 80 to FF. It does not
// when the bytes or units are not UTF-8 or UTF-16 (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate in UTF-8, half of
// a UTF-16 pair), or when a character has no printable code page 437 form:
// one that code page 437 lacks (U+20AC), a control character (U+0007), or
// one it holds only as the glyph of a control byte (U+263A, byte 01). The
// text of such a line is the line as it was read, the way the console can
// show it: each character that has a glyph as that glyph's byte, every other
// one as its UTF-8 bytes (as a UTF-8 file holds it), so that a line shows the
// same whichever form of Unicode it was saved in.
//
// Like any line of the file, the text is cut to its first MaxLineLength
// characters, here counted in code page 437, and the rest of the line is
// skipped unread: only the characters kept have to convert.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bytes.hpp"

namespace tarno {

// The first character of a line that has no printable code page 437 form.
struct UnconvertibleCharacter {
    enum Kind {
        NotUtf8,           // `units` are bytes that make no UTF-8 character
        NotUtf16,          // `units` is half of a UTF-16 pair, or the last byte of a file of an odd size
        NotInCodePage437,  // `codePoint` has no glyph in code page 437
        ControlCharacter,  // `codePoint` is a control character (U+0000..U+001F but the tab, U+007F)
        ControlGlyph,      // `codePoint` is in code page 437 only as the glyph of a control byte
    };
    Kind kind = NotUtf8;
    std::size_t column = 1;  // from 1, in characters of the line as read
    char32_t codePoint = 0;
    std::vector<std::uint32_t> units;
};

// What the character is and why code page 437 can't hold it, as a sysop
// reads it (UTF-8): "'€' (U+20AC) is not in code page 437 ...".
std::string Described(const UnconvertibleCharacter& character);

struct Cp437FromUnicode {
    std::string text;  // code page 437
    std::optional<UnconvertibleCharacter> fault;

    // The next byte of a UTF-8 line, or the next unit of a UTF-16 one (never
    // a line end or Ctrl-Z: those end it).
    void AddUtf8Byte(Byte byte);
    void AddUtf16Unit(std::uint16_t unit);
    // A byte left over at the end of a UTF-16 file: half of a unit.
    void AddHalfUtf16Unit(Byte byte);
    // After the line's last byte or unit: a character left open there is
    // none.
    void End();

private:
    void Decode();
    void KeepUndecoded();
    void KeepCodePoint(char32_t codePoint);
    void KeepLoneSurrogate(std::uint16_t unit);
    void Keep(Byte cp437);
    void Fault(UnconvertibleCharacter::Kind kind, char32_t codePoint, std::vector<std::uint32_t> units);

    std::array<Byte, 4> sequence_{};  // the UTF-8 character being read
    std::size_t have_ = 0;            // its bytes so far
    std::size_t length_ = 0;          // the bytes its first one calls for
    std::optional<std::uint16_t> highSurrogate_;  // the first half of a UTF-16 pair
};

// Whether a code page 437 text looks like UTF-8 read byte for byte: its
// bytes are UTF-8 throughout, and at least one character takes more than one
// byte ("Café" saved as UTF-8 is "Caf├⌐" in code page 437).
bool LooksLikeUtf8(std::string_view bytes);

}  // namespace tarno
