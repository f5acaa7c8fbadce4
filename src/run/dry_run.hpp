// The end of --dry-run and --check.
#pragma once

namespace tarno {

// A dry run's end: instead of putting the staged files in place, tells what
// doing so would change, from the staged contents and the files as they are
// now. Nothing is written to any file. Returns whether a real run would
// change any of them.
bool ReportDryRun();

}  // namespace tarno
