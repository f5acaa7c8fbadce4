// tarno-show in the tests: running it in-process, and MGROUPS.PB and
// MSGAREAS.PB records built from the literal offsets of their fields.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.hpp"

namespace tarno::fixture {

struct ShowResult {
    int exitCode = -1;
    std::string output;
    std::string errors;  // standard error
    std::vector<std::string> Lines() const;
    bool Has(const std::string& line) const;
};

// tarno-show with the console captured, and `env` as its environment; it
// ends as the program does, closing its output. With a limit, standard
// output takes `bytes` bytes and then fails with `error`; or, `atClose`,
// takes everything and fails with `error` only when it is closed.
struct OutputLimit {
    std::size_t bytes = 0;
    int error = 0;
    bool atClose = false;
};
ShowResult ShowInProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env = {},
                         std::optional<OutputLimit> limit = std::nullopt);

struct AreaFields {
    std::uint16_t number = 0;
    std::string name, path, origin, groupText, tag;
    std::uint8_t mode = 0, type = 0, baseKind = 0, group = 0;
    std::array<std::uint16_t, 3> levels{};
    std::array<std::uint32_t, 3> flags{};
    std::uint16_t address = 0;
};

// MSGAREAS.PB record, from the literal offsets of its fields.
Bytes AreaRecord(const AreaFields& f);

Bytes Concat(std::initializer_list<Bytes> parts);
// `count` empty records of `size` bytes.
Bytes EmptyRecords(std::size_t count, std::size_t size);
void PutRecord(Bytes& file, std::size_t index, const Bytes& record);

constexpr std::uint32_t FlagA = 1u << 31, FlagB = 1u << 30, FlagX = 1u << 8, FlagZ = 1u << 6, Flag1 = 1u << 5,
                        Flag6 = 1u;

}  // namespace tarno::fixture
