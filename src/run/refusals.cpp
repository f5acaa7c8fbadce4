/*
 * Ends a run whose result breaks a limit set on the command line. Each check returns when its
 * limit holds and otherwise ends the run through Fail or Finish, so a return from RefuseUnattended
 * means that the files may be replaced.
 */
#include "run/refusals.hpp"

#include <string>

#include "host/text.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/dry_run.hpp"
#include "run/run.hpp"

namespace tarno {

namespace {

// The records of MSGAREAS.PB that standard error names when the cap
// refuses; the dry run lists the areas replaced and erased in full.
constexpr std::size_t RecordsNamed = 10;

using host::Counted;

// Counts the warnings given up to this call; a later one is not covered.
void RefuseForWarnings() {
    const std::size_t warnings = WarningsGiven();
    if (warnings == 0) return;
    Fail("Stopped by --strict after " + Counted(warnings, "warning", "warnings") + "; nothing was changed",
         StrictWarning);
}

void RefuseOverTheCap(std::uint32_t maxChanges) {
    const AreaRecordChanges changes = ChangedAreaRecords(RecordsNamed);
    // Exactly the cap is allowed: with 5, five changes pass and six are refused, and with 0 any
    // change is.
    if (changes.Total() <= maxChanges) return;
    Say("More than " + Counted(maxChanges, "record", "records") + " of MSGAREAS.PB would change; nothing was changed");
    Tell(Counted(changes.Total(), "record", "records") + " of MSGAREAS.PB would change, more than --max-changes " +
         std::to_string(maxChanges) + " lets a run change: " + std::to_string(changes.added) + " new, " +
         std::to_string(changes.changed) + " changed, " + std::to_string(changes.replacing) +
         " replaced by another area, " + std::to_string(changes.erased) + " " + std::string(ErasedWords()));
    for (const std::string& record : changes.first) Tell(record);
    // With 14 changes and ten of them named, 4 are left for this line.
    if (changes.Total() > changes.first.size()) {
        Tell("and " + Counted(changes.Total() - changes.first.size(), "record", "records") + " more");
    }
    Finish(ChangeCapExceeded);
}

}  // namespace

void RefuseUnattended(const RunOptions& options) {
    if (options.strict) RefuseForWarnings();
    if (options.maxChanges) RefuseOverTheCap(*options.maxChanges);
}

}  // namespace tarno
