// WriteGroups: MGROUPS.PB anew, one record per group the control file
// defined, in letter order; each such group gets its ProBoard group number.
#include <array>
#include <vector>

#include "host/staged_file.hpp"
#include "proboard/layout.hpp"
#include "run/console.hpp"
#include "run/outputs.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

void WriteGroups() {
    using namespace GroupRecordLayout;
    Say("Writing MGROUPS.PB");
    StageOrUnableToOpen("MGROUPS.PB", [] {
        // The old file is read whole as it is met: one that can't be read
        // ends the run at this step.
        Outputs.Groups = StageProBoardFile("MGROUPS.PB", {.keepPreviousContents = true});
    });

    // One buffer for all records, not cleared between them: after a long
    // name, a shorter one is followed by its NUL and the rest of the longer.
    std::array<Byte, RecordSize> record{};
    std::vector<Byte> file;
    std::uint8_t counter = 1;
    for (GroupEntry& group : State.GroupTable) {
        if (group.Number != 1) {
            group.Number = 0;
            continue;
        }
        const std::string_view name = FieldText(group.SetupName);
        std::copy(name.begin(), name.end(), record.begin() + Name);
        record[Name + name.size()] = 0;
        PutLe16(record, Level, group.Level[1]);
        PutLe32(record, Flags, group.Flags[1]);
        file.insert(file.end(), record.begin(), record.end());
        group.Number = counter++;
    }
    StageOrUnableToOpen("MGROUPS.PB", [&] { host::FinishStaged(*Outputs.Groups, file); });
}

}  // namespace tarno
