// The refusals an unattended run asks for, each checked once every phase
// has succeeded and before anything is put in place: a refused run changes
// nothing and ends with a code of its own, which no run without the option
// gives. A dry run asks them after its report, and ends as the real run
// would.
//   --strict         a run that gave a warning (253)
//   --max-changes N  a run that would change more than N records of
//                    MSGAREAS.PB, written with other bytes or erased (252);
//                    standard error says how many, and which
// --strict is asked first: its warnings are said already.
#pragma once

#include "run/options.hpp"

namespace tarno {

void RefuseUnattended(const RunOptions& options);

}  // namespace tarno
