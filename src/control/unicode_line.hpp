// A line of a TARNO.CTL saved as UTF-8, turned into code page 437 as it is
// read, byte by byte.
//
// Each character becomes the code page 437 byte whose glyph it is on the
// console. The line converts when every character kept is one that code page
// 437 holds in its printable range, bytes 20 to 7E and 80 to FF. It does not
// when a byte sequence is not UTF-8 (a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate), or when a character has no
// printable code page 437 form: one that code page 437 lacks (U+20AC), a
// control character (U+0009), or one it holds only as the glyph of a control
// byte (U+263A, byte 01). The text of such a line is the line as it was read,
// the way the console can show it: each character that has a glyph as that
// glyph's byte, every other byte as itself.
//
// Like any line of the file, the text is cut to its first MaxLineLength
// characters, here counted in code page 437, and the rest of the line is
// skipped unread: only the characters kept have to convert.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "host/bytes.hpp"

namespace tarno {

struct Cp437FromUnicode {
    std::string text;  // code page 437
    bool converts = true;

    // The next byte of the line (never a line end or Ctrl-Z: those end it).
    void AddUtf8Byte(Byte byte);
    // After the line's last byte: a sequence left open there is not UTF-8.
    void End();

private:
    void Decode();
    void KeepUndecoded();
    void Keep(Byte cp437);

    std::array<Byte, 4> sequence_{};  // the character being read
    std::size_t have_ = 0;            // its bytes so far
    std::size_t length_ = 0;          // the bytes its first one calls for
};

}  // namespace tarno
