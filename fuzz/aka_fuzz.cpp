// MatchAddresses on any AKA.PRO, with the system's 32 addresses taken from the
// first 256 bytes of the input (zero-padded) and AKA.PRO from the rest. The
// outcome is worked out here from the records:
//   a record numbered above 255 that matches a slot's zone:net/node: 201
//   a partial last record: checked I/O stop 100
//   a non-empty own address with no record: its "Address ... not found" line, 255
//   otherwise each slot gets the last record matching all four words, else
//   the last matching zone, net and node, else 0xFF.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "run/phases.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

namespace {
struct Address {
    std::uint16_t zone, net, node, point;
};
Address At(std::span<const std::uint8_t> b, std::size_t at) {
    auto w = [&](std::size_t i) { return static_cast<std::uint16_t>(b[at + i] | (b[at + i + 1] << 8)); };
    return {w(0), w(2), w(4), w(6)};
}
}  // namespace

int tarno::fuzz::FuzzAka(const std::uint8_t* data, std::size_t size) {
    Bytes own(256, 0);
    std::copy_n(data, std::min<std::size_t>(size, 256), own.begin());
    const std::span<const std::uint8_t> aka(data + std::min<std::size_t>(size, 256), size - std::min<std::size_t>(size, 256));
    EmptyScratchFolder();
    WriteFile(ScratchFolder().Pb() / "AKA.PRO", aka);
    ResetState();
    PbDir = DosDirectory(ScratchFolder().Pb());
    std::array<Address, 32> mine{};
    for (std::size_t j = 0; j < 32; ++j) {
        mine[j] = At(own, j * 8);
        State.OwnAddresses[j] = NetAddress{mine[j].zone, mine[j].net, mine[j].node, mine[j].point};
    }
    const Outcome outcome = RunPhaseGuarded(MatchAddresses);

    std::array<std::optional<std::size_t>, 32> exact{}, sameNode{};
    bool tooHigh = false;
    for (std::size_t r = 0; r < aka.size() / 8 && !tooHigh; ++r) {
        const Address rec = At(aka, r * 8);
        for (std::size_t j = 0; j < 32; ++j) {
            if (rec.zone != mine[j].zone || rec.net != mine[j].net || rec.node != mine[j].node) continue;
            if (r > 255) {
                tooHigh = true;
                break;
            }
            sameNode[j] = r;
            if (rec.point == mine[j].point) exact[j] = r;
        }
    }
    if (tooHigh) {
        Require(outcome.code == 201 && outcome.checkedStop, "record number above 255", outcome.output);
        return 0;
    }
    if (aka.size() % 8 != 0) {
        Require(outcome.code == 100 && outcome.checkedStop, "partial last record", outcome.output);
        return 0;
    }
    for (std::size_t j = 0; j < 32; ++j) {
        if (mine[j].zone == 0 || exact[j] || sameNode[j]) continue;
        const std::string line = "Address " + std::to_string(mine[j].zone) + ":" + std::to_string(mine[j].net) + "/" +
                                 std::to_string(mine[j].node) + " not found in ProBoard-configuration";
        Require(outcome.code == 255 && !outcome.checkedStop && outcome.LastLine() == line, "first missing address",
                outcome.output);
        return 0;
    }
    Require(outcome.code == 0, "all addresses found", outcome.output);
    for (std::size_t j = 0; j < 32; ++j) {
        const auto number = exact[j] ? exact[j] : sameNode[j];
        Require(State.AkaMap[j] == (number ? *number : 0xFF), "address number of slot", std::to_string(j));
    }
    return 0;
}

TARNO_FUZZ_TARGET(FuzzAka)
