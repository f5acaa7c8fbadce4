// TARNO.CTL, the group control file.
//
// A group line is positional (columns from 1):
//   1        group letter, either case
//   2        any one character
//   3        mode letter: O, R, U or L (upper case only)
//   4        any one character
//   then three times:
//     5 columns  access level, a number field
//     1 column   any one character
//     flag letters up to the next "-"; the "-" and one more character are consumed
//   rest     the group text; a rest of exactly "-" gives no text
// Lines beginning with ";" are comments; empty lines are skipped too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.hpp"

namespace tarno {

// The number a five-column number field holds: leading spaces, an optional
// sign, then decimal digits or "$" and hex digits, and nothing after them.
// None for anything else (no digit at all included).
std::optional<std::int32_t> NumberIn(std::string_view field);
// The value of a number field: the number it holds, or 0.
std::int32_t NumberField(std::string_view field);

// What a group line gives beside the group table.
struct GroupLine {
    std::optional<std::string> text;    // its group text; none for "-"
    std::vector<std::string> warnings;  // what it does that its writer hardly meant
};

// Processes one group line into the group table (the line is consumed from
// the front, as the format describes). A line that ends the run says on
// standard error where on it (line `lineNumber` of the file) and why; the
// warnings of a line that goes through are the caller's to give.
GroupLine ProcessGroupLine(std::string line, std::size_t lineNumber);

// The longest line kept; the rest of a longer line is skipped.
constexpr std::size_t MaxLineLength = 255;

}  // namespace tarno
