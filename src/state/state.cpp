/*
 * Defines the records the conversion phases share and empties them between runs; a group letter
 * becomes a table index after a range check.
 */
#include "state/state.hpp"

#include "run/run.hpp"

namespace tarno {

ConversionState State;
std::string PbDir;
std::string GeDir;

NetAddress NetAddressAt(std::span<const Byte> bytes, std::size_t offset) {
    return NetAddress{GetLe16(bytes, offset), GetLe16(bytes, offset + 2), GetLe16(bytes, offset + 4),
                      GetLe16(bytes, offset + 6)};
}

void ResetState() {
    // Also destroys the area nodes, so pointers into them end here.
    State = ConversionState{};
    PbDir.clear();
    GeDir.clear();
}

GroupEntry& GroupFor(char letter) {
    if (letter < 'A' || letter > 'Z') CheckedStop(RangeError);
    return State.GroupTable[static_cast<std::size_t>(letter - 'A')];
}

}  // namespace tarno
