// What the MSGAREAS.PB a run writes would do on the board that its set-up
// hardly means, said as warnings (the run goes on with the same output, exit
// code and bytes):
//   - a group whose write level is below its read level: callers between
//     the two may write in its areas but not read them;
//   - two areas written with one echo tag, or with one message base path
//     (letters in either case alike, and both separators of a path);
//   - records that no area writes (local areas, ones GEcho does not carry)
//     whose group number now names another group than it did, or none:
//     MGROUPS.PB is written anew, the records keep their number. One
//     warning per group number, naming the first of its records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/bytes.hpp"
#include "state/state.hpp"

namespace tarno {

// The echo tag or message base path of an area written at record `index`,
// by its hash.
struct HashedValue {
    std::uint32_t hash;
    std::uint32_t index;  // (a set-up has at most 32767 areas)
    const AreaNode* area;
};
// Those of the areas as they are written, hashed while each area is at hand
// (thousands of areas do not fit the cache: looked at again later, each
// would be met cold). A later area that takes the board of an earlier one
// is noted too; only the one that stays there counts.
struct WrittenValues {
    std::vector<HashedValue> tags, paths;
};
void NoteWrittenArea(WrittenValues& values, const AreaNode& area);

// `image`: MSGAREAS.PB as WriteAreas leaves it; `writtenAt`: for each of its
// records up to the last one an area is written to, the area written there
// (none for a record kept as it was, or a zero record); `oldGroups`:
// MGROUPS.PB as it was before the run (empty where there was none). The
// group table holds the new group numbers.
void WarnOfWrittenAreas(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt, WrittenValues values,
                        std::span<const Byte> oldGroups);

}  // namespace tarno
