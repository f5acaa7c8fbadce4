// What a sysop needs to act on, said on standard error: one line per fact,
// each beginning "tarno: ", in UTF-8. Standard output's lines and the exit
// codes are the contract batch files rely on and stay as they are; these
// lines are said beside them, and a run that has nothing to say says
// nothing here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Says one fact: "tarno: " and `utf8`. Texts taken from the board's files
// are code page 437 and must be turned into UTF-8 first (host::Utf8FromCp437);
// host paths are written as the host spells them.
void Tell(std::string_view utf8);

// A warning: something the run goes on with, with the same output and exit
// code, that a sysop should know of (areas open to every caller, a file that
// looks saved in another form). A real run tells it at once, as "tarno:
// warning: " and `utf8`; a dry run holds it for the listing of its report
// instead. Standard output is held per line, so a warning never stands in
// the middle of one of its lines.
void Warn(std::string_view utf8);
// Whether warnings are held for a dry run's listing; set as each run begins,
// which also forgets the warnings and lines of the run before.
void HoldWarnings(bool hold);
// The warnings held so far, in the order they came; none are held after.
std::vector<std::string> TakeHeldWarnings();

// How many warnings the run has given so far, told or held (--strict).
std::size_t WarningsGiven();
// Everything the run said on standard error, and every warning it held, in
// the order they came, each without "tarno: " (a held warning as
// "warning: ..."): the lines --log writes after the run's own.
const std::vector<std::string>& DiagnosticsOfTheRun();

}  // namespace tarno
