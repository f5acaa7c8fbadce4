// What tarno-show's JSON must hold for the bytes of MGROUPS.PB and
// MSGAREAS.PB, worked out here from each record's bytes at offsets written
// out as numbers (never through the program's layout constants or its
// decoder), for the tests and the fuzz target to check the output against.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarno::fixture {

using ShowJson = nlohmann::ordered_json;

// A text field's bytes up to the first NUL (or the whole field), each as its
// code page 437 character.
std::string ExpectedText(std::span<const std::uint8_t> field);
// Flag letters A..Z (bits 31..6) then 1..6 (bits 5..0).
std::string ExpectedFlags(std::uint32_t flags);

// The object of record `index` (from 0) of a file.
ShowJson ExpectedGroup(std::span<const std::uint8_t> record, std::size_t index);
ShowJson ExpectedArea(std::span<const std::uint8_t> record, std::size_t index);

// The array of a whole file's records (its whole records only): the empty
// ones too with `all`.
ShowJson ExpectedGroups(std::span<const std::uint8_t> file, bool all);
ShowJson ExpectedAreas(std::span<const std::uint8_t> file, bool all);

}  // namespace tarno::fixture
