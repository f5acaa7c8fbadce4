// Flag letters: "1".."6" are flags 6..1, "A".."Z" flags 32..7, and flag k is
// bit k - 1 of the set. The characters between "6" and "A" name no flag.
#include <algorithm>
#include <array>

#include "control/flags.hpp"
#include "run/run.hpp"

namespace tarno {

namespace {

constexpr char FirstFlagCharacter = '1';
constexpr char LastFlagCharacter = 'Z';

constexpr std::array<std::uint8_t, LastFlagCharacter - FirstFlagCharacter + 1> FlagNumbers = [] {
    std::array<std::uint8_t, LastFlagCharacter - FirstFlagCharacter + 1> numbers{};
    for (char c = '1'; c <= '6'; ++c) numbers[static_cast<std::size_t>(c - FirstFlagCharacter)] = static_cast<std::uint8_t>('7' - c);
    for (char c = 'A'; c <= 'Z'; ++c) numbers[static_cast<std::size_t>(c - FirstFlagCharacter)] = static_cast<std::uint8_t>(32 - (c - 'A'));
    return numbers;
}();

// The flag number of a character: 1..32, or 0 when it names no flag.
unsigned FlagNumber(char c) {
    if (c < FirstFlagCharacter || c > LastFlagCharacter) return 0;
    return FlagNumbers[static_cast<std::size_t>(c - FirstFlagCharacter)];
}

}  // namespace

std::optional<std::size_t> FirstNonFlagCharacter(std::string_view letters) {
    const auto bad = std::find_if(letters.begin(), letters.end(), [](char c) { return FlagNumber(c) == 0; });
    if (bad == letters.end()) return std::nullopt;
    return static_cast<std::size_t>(bad - letters.begin());
}

AccessFlags FlagsFromLetters(std::string_view letters) {
    if (FirstNonFlagCharacter(letters)) CheckedStop(RangeError);
    AccessFlags flags = 0;
    for (const char c : letters) flags |= AccessFlags{1} << (FlagNumber(c) - 1);
    return flags;
}

std::string LettersFromFlags(AccessFlags flags) {
    std::string letters;
    auto take = [&](char c) {
        if ((flags >> (FlagNumber(c) - 1)) & 1u) letters += c;
    };
    for (char c = 'A'; c <= 'Z'; ++c) take(c);
    for (char c = '1'; c <= '6'; ++c) take(c);
    return letters;
}

}  // namespace tarno
