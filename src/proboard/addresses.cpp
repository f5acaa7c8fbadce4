// MatchAddresses: the number ProBoard gives each of the system's addresses,
// its 0-based record number in AKA.PRO (8-byte addresses, nothing else).
//
// Each own address gets the last record that matches all four words; failing
// that, the last record that matches zone, net and node. A node and its point
// can thus both be found, and one record may serve several own addresses.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "host/files.hpp"
#include "run/console.hpp"
#include "run/folders.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {
constexpr std::size_t HighestAddressNumber = 255;
constexpr std::size_t RecordsPerRead = 8192;
}  // namespace

void MatchAddresses() {
    Say("Reading AKA.PRO");
    auto file = host::OpenForReading(PbDir, "AKA.PRO");
    if (!file) FailUnableToOpen("Unable to open AKA.PRO", "AKA.PRO", PbDir, "PB", file.failure.Described());

    std::array<std::optional<std::size_t>, AddressSlots> exact{};
    std::array<std::optional<std::size_t>, AddressSlots> sameNode{};
    const std::uint64_t size = host::FileSize(*file);
    std::vector<Byte> chunk;
    std::uint64_t recordNumber = 0;
    for (std::uint64_t position = 0; position + NetAddressSize <= size;) {
        const std::uint64_t wholeRecords = (size - position) / NetAddressSize;
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wholeRecords, RecordsPerRead)) * NetAddressSize);
        host::ReadExact(*file, chunk);
        position += chunk.size();
        for (std::size_t at = 0; at < chunk.size(); at += NetAddressSize, ++recordNumber) {
            const NetAddress record = NetAddressAt(chunk, at);
            for (std::size_t j = 0; j < AddressSlots; ++j) {
                const NetAddress& own = State.OwnAddresses[j];
                if (!SameNode(own, record)) continue;
                if (recordNumber > HighestAddressNumber) {
                    CheckedStop(RangeError, "AKA.PRO: the address of SETUP.GE's slot " + std::to_string(j) +
                                                " is record " + std::to_string(recordNumber) +
                                                " there; ProBoard numbers its addresses 0 to 255");
                }
                sameNode[j] = recordNumber;
                if (own.Point == record.Point) exact[j] = recordNumber;
            }
        }
    }
    if (size % NetAddressSize != 0) {  // the partial last record
        throw host::IoError{host::DiskReadError, false,
                            host::HostCause{file->Path(), "read",
                                            std::to_string(size) + " bytes, not a whole number of 8-byte addresses"}};
    }
    file->Close();

    std::array<bool, AddressSlots> found{};
    for (std::size_t j = 0; j < AddressSlots; ++j) {
        const auto number = exact[j] ? exact[j] : sameNode[j];
        found[j] = number.has_value();
        State.AkaMap[j] = number ? static_cast<std::uint8_t>(*number) : NoProBoardAddress;
    }
    // Found or not is told by the match itself: record 255 is a real address
    // number, although it reads like the mark of a missing one.
    for (std::size_t j = 0; j < AddressSlots; ++j) {
        if (State.OwnAddresses[j].Zone != 0 && !found[j]) {
            WriteText("Address ");
            WriteAddress(State.OwnAddresses[j]);
            Say(" not found in ProBoard-configuration");
            Finish(FatalError);
        }
    }
}

}  // namespace tarno
