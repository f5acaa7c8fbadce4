// --log FILE: every run that gets past its options appends to FILE one line
// of how it ended and what it changed, then one line for each warning and
// each cause it said on standard error, in the form of the logs of FidoNet
// mailers and tossers (BinkleyTerm, FrontDoor, Squish):
//
//   + 03 Jan 03:30:01 TARN Done (exit 0): 8 areas written, 8 records changed, 0 erased, 4 groups written
//   ! 04 Jan 03:30:01 TARN Unable to open SETUP.GE (exit 255): nothing changed
//   ! 04 Jan 03:30:01 TARN SETUP.GE not found in /bbs/gecho (from GE)
//
// A mark ('+' a run that ended as it should, '!' one that failed, and every
// warning and cause), the day, the month's English abbreviation, the local
// time, the program's four letters, and the text, in UTF-8 (as standard
// error says it). Every line is one write to a file opened for appending, so
// runs that append at once never tear one another's lines; a log that can't
// be written is a warning on standard error, never a failure of the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/clock.hpp"

namespace tarno {

// What putting the staged files in place changes, in the log's words ("8
// areas written, 3 records changed, 1 erased, 4 groups written, 2 backups
// made", or "nothing changed"); asked before they are put in place.
std::string StagedChanges();

// One line of the log.
std::string LogLine(char mark, const host::LocalTime& when, std::string_view text);

// How a run ended, for its lines in the log.
struct RunOutcome {
    int exitCode = 0;
    bool succeeded = false;  // "Done", and the exit code a run that succeeds gives
    std::string endLine;     // the last line of standard output, UTF-8
    // "--dry-run", "--check", "--restore" and either with it ("--check
    // --restore"), or empty for a real conversion.
    std::string_view dryRunKind;
    std::string changes;  // what it changed (StagedChanges), or what holds
};

// Appends the run's lines to the log at `hostPath`: its outcome, then each
// of `diagnostics`. A failure to open or write is said on standard error as
// a warning, and changes nothing else.
void AppendToLog(const std::string& hostPath, const RunOutcome& outcome, const std::vector<std::string>& diagnostics);

}  // namespace tarno
