// The end of --dry-run and --check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// A dry run's end: instead of putting the staged files in place, tells what
// doing so would change, from the staged contents and the files as they are
// now. Nothing is written to any file. With `maxChanges` (--max-changes) it
// also says whether a real run would refuse. Returns whether a real run
// would change any of them.
bool ReportDryRun(std::optional<std::uint32_t> maxChanges = std::nullopt);

// The records of MSGAREAS.PB that putting the staged file in place changes,
// as the dry run counts them: written with other bytes (an area new in an
// empty record, an area in its own record with new levels, flags or texts,
// a record another area takes) or erased by "clear" (or by a restore, where
// the backup has no area). The file as it is now
// must have been kept (StageOptions::keepPreviousContents) for a real run.
struct AreaRecordChanges {
    std::size_t written = 0;  // areas written
    std::size_t added = 0, changed = 0, replacing = 0, erased = 0;
    // The first of the records that change, in record order, in UTF-8:
    // 'area 5: LOCAL.CHAT "Local chat" replaced by NAT.GENERAL "..."'.
    std::vector<std::string> first;
    std::size_t Total() const { return added + changed + replacing + erased; }
};
// Lists at most `listed` records.
AreaRecordChanges ChangedAreaRecords(std::size_t listed);

// How a record with an area in it is erased, in the words of the report:
// 'erased by "clear"', or by --restore (its backup has no area there).
std::string_view ErasedWords();

}  // namespace tarno
