// The conversion state: the records the phases share for the whole run.
// The phases take no arguments; each fills or reads these records. Every
// record starts zero-filled, and ResetState() makes it so again at the start
// of each run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bytes.hpp"

namespace tarno {

// A FidoNet address. Stored in files as four 16-bit little-endian words in
// this order; shown and compared as zone:net/node only, the point carried.
struct NetAddress {
    std::uint16_t Zone = 0;
    std::uint16_t Net = 0;
    std::uint16_t Node = 0;
    std::uint16_t Point = 0;
};
constexpr std::size_t NetAddressSize = 8;

// Reads one address from its 8-byte file form.
NetAddress NetAddressAt(std::span<const Byte> bytes, std::size_t offset);

inline bool SameNode(const NetAddress& a, const NetAddress& b) {
    return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node;
}
inline bool SameAddress(const NetAddress& a, const NetAddress& b) {
    return SameNode(a, b) && a.Point == b.Point;
}

// A set of ProBoard access flags: A is bit 31 ... Z bit 6, 1 bit 5 ... 6 bit 0.
using AccessFlags = std::uint32_t;

// The first 5605 bytes of SETUP.GE, kept unchanged (layout in gecho/setup_layout.hpp).
constexpr std::size_t SetupImageSize = 5605;
using SetupImageBytes = std::array<Byte, SetupImageSize>;

constexpr std::size_t AddressSlots = 32;
constexpr std::uint8_t NoProBoardAddress = 0xFF;

constexpr std::size_t TagFieldSize = 51;
constexpr std::size_t CommentFieldSize = 61;
constexpr std::size_t OriginFieldSize = 61;

// The base kind of an area without a message base path of its own: its
// board number is its place in the message base.
constexpr std::uint8_t BaseKindWithoutPath = 1;

// One area taken from AREAFILE.GE.
struct AreaNode {
    std::uint8_t BaseKind = 0;
    std::uint16_t Board = 0;
    std::uint8_t AkaIndex = 0;
    std::uint8_t AreaType = 0;
    std::uint8_t OriginIndex = 0;
    std::uint16_t Carry2 = 0;
    std::uint16_t Carry3 = 0;
    std::uint16_t Carry1 = 0;
    std::array<Byte, TagFieldSize> Tag{};          // raw, bytes after the NUL included
    std::array<Byte, CommentFieldSize> Comment{};  // raw
    std::array<Byte, OriginFieldSize> Origin{};    // raw
    std::optional<std::string> Path;               // none, or a text of at most 255 characters
    AreaNode* Next = nullptr;                      // next area of the same group
};

constexpr std::size_t SetupNameSize = 23;

// One GEcho group letter and the ProBoard message group it becomes.
struct GroupEntry {
    std::array<std::uint16_t, 4> Level{};  // index 1..3
    std::array<AccessFlags, 4> Flags{};    // index 1..3
    std::string Text;                      // at most 255 characters
    std::uint8_t Number = 0;  // 0: not defined; 1: defined; after WriteGroups the ProBoard group number
    std::uint8_t Mode = 0;    // 0..3 from the mode letters O, R, U, L
    std::array<Byte, SetupNameSize> SetupName{};  // the group's name from SETUP.GE, NUL-ended
    AreaNode* FirstArea = nullptr;                // head of the group's area list
    std::size_t ControlLine = 0;                  // the TARNO.CTL line that defined it last, for warnings
};

constexpr std::size_t GroupCount = 26;

// Everything the phases share.
struct ConversionState {
    SetupImageBytes SetupImage{};
    std::array<NetAddress, AddressSlots> OwnAddresses{};
    std::array<std::uint8_t, AddressSlots> AkaMap{};
    std::array<GroupEntry, GroupCount> GroupTable{};
    // Owns every AreaNode; the groups' lists point into it, so it is given
    // room for all of them before the first is added (it never moves them),
    // in one block where a deque took one per two areas.
    std::vector<AreaNode> AreaNodes;
};

extern ConversionState State;

// Directory texts from the environment, each ending in a separator.
extern std::string PbDir;
extern std::string GeDir;

void ResetState();

// The slot of a group letter. A letter outside "A".."Z" is the checked stop
// 201 (the letter is an index into a table of 26).
GroupEntry& GroupFor(char letter);

}  // namespace tarno
