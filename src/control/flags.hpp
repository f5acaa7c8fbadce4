// The access-flag letters of ProBoard: "A".."Z" and "1".."6", as TARNO.CTL
// writes them and tarno-show shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/state.hpp"

namespace tarno {

// Where the first character of `letters` that names no flag stands (from
// 0), or none when every one names a flag.
std::optional<std::size_t> FirstNonFlagCharacter(std::string_view letters);

// The flag set named by a string of flag letters; any other character is the
// checked stop 201.
AccessFlags FlagsFromLetters(std::string_view letters);

// The flag letters of a set, "A".."Z" then "1".."6" (empty for no flag).
std::string LettersFromFlags(AccessFlags flags);

}  // namespace tarno
