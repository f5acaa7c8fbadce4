// Code page 437, the character set of every text the program shows or
// writes: the DOS text screen's glyphs, the control bytes 00..1F and 7F
// included, as Unicode. The console renders through it, the TARNO.CTL reader
// reads a UTF-8 (or UTF-16) file back into it, and tarno-show's JSON is
// written from it. No operating system is involved: it lives in the host
// layer because the console is its first user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::host {

// The UTF-8 form of one code page 437 byte's glyph.
std::string_view Cp437Glyph(unsigned char byte);

// The Unicode code point of that glyph (all lie in the Basic Multilingual
// Plane, so one UTF-16 unit holds each).
char32_t Cp437CodePoint(unsigned char byte);

// The code page 437 byte whose glyph is a Unicode character, if one is: the
// way back from Cp437Glyph (U+263A gives byte 01, U+00A0 byte FF, the space
// byte 20). Characters code page 437 has no glyph for give none.
std::optional<unsigned char> Cp437ByteOf(char32_t codePoint);

// The UTF-8 form of a code page 437 text: every byte as its glyph, the
// control bytes as the glyphs the console shows for them. Always valid UTF-8.
std::string Utf8FromCp437(std::string_view cp437);

}  // namespace tarno::host
