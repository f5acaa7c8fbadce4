// Flag letters: "1".."6" are flags 6..1, "A".."Z" flags 32..7, and flag k is
// bit k - 1 of the set. The characters between "6" and "A" name no flag.
#include <array>

#include "control/control_file.hpp"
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

}  // namespace

AccessFlags FlagsFromLetters(std::string_view letters) {
    AccessFlags flags = 0;
    for (const char c : letters) {
        if (c < FirstFlagCharacter || c > LastFlagCharacter) CheckedStop(RangeError);
        const unsigned number = FlagNumbers[static_cast<std::size_t>(c - FirstFlagCharacter)];
        if (number == 0) CheckedStop(RangeError);
        flags |= AccessFlags{1} << (number - 1);
    }
    return flags;
}

std::string LettersFromFlags(AccessFlags flags) {
    std::string letters;
    auto take = [&](char c) {
        const unsigned number = FlagNumbers[static_cast<std::size_t>(c - FirstFlagCharacter)];
        if ((flags >> (number - 1)) & 1u) letters += c;
    };
    for (char c = 'A'; c <= 'Z'; ++c) take(c);
    for (char c = '1'; c <= '6'; ++c) take(c);
    return letters;
}

}  // namespace tarno
