// SETUP.GE, GEcho's system file. The program keeps its first 5605 bytes and
// interprets only these fields (integers little-endian):
//
//   offset  size       field
//   0       2          revision, unsigned; must be 2
//   252     to NUL     sysop name
//   1221    20 x 61    origin texts 0..19, entry i at 1221 + 61 i
//   3101    26 x 21    group names for 'A'..'Z', entry i at 3101 + 21 i, NUL-ended
//   5067    32 x 8     the system's addresses 0..31, each zone, net, node, point
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarno::SetupLayout {

constexpr std::size_t Revision = 0;
constexpr std::uint16_t ExpectedRevision = 2;
constexpr std::size_t SysopName = 252;
constexpr std::size_t OriginTexts = 1221;
constexpr std::size_t OriginTextSize = 61;
constexpr std::size_t OriginTextCount = 20;
constexpr std::size_t GroupNames = 3101;
constexpr std::size_t GroupNameSize = 21;
constexpr std::size_t GroupNameCount = 26;
constexpr std::size_t Addresses = 5067;
constexpr std::size_t AddressCount = 32;
constexpr std::size_t ImageSize = 5605;

constexpr std::size_t OriginText(std::size_t i) { return OriginTexts + OriginTextSize * i; }
constexpr std::size_t GroupName(std::size_t i) { return GroupNames + GroupNameSize * i; }
constexpr std::size_t Address(std::size_t i) { return Addresses + 8 * i; }

static_assert(Address(AddressCount) <= ImageSize);

}  // namespace tarno::SetupLayout
