// What a sysop needs to act on, said on standard error: one line per fact,
// each beginning "tarno: ", in UTF-8. Standard output's lines and the exit
// codes are the contract batch files rely on and stay as they are; these
// lines are said beside them, and a run that has nothing to say says
// nothing here.
#pragma once

#include <string_view>

namespace tarno {

// Says one fact: "tarno: " and `utf8`. Texts taken from the board's files
// are code page 437 and must be turned into UTF-8 first (host::Utf8FromCp437);
// host paths are written as the host spells them.
void Tell(std::string_view utf8);

}  // namespace tarno
