// The journal, TARNO.JNL: lines ending in CR LF, one block per replacement
// of the plan and then a line per step done:
//
//     tarno journal
//     token: 9f2c41d0
//     replace: MGROUPS.PB
//     path: MGROUPS.PB
//     incoming: MGROUPS.PB.tarno-9f2c41d0-1.tmp
//     kept: MGROUPS.PB.tarno-9f2c41d0-5.tmp
//     old: 2049 1311 400 1767411007 123456789
//     new: 2049 1322 200 1767411011 987654321
//     backup: no
//     ...
//     plan: 2
//     done: 1
//     committed
//
// A file is named as a name alone when it lies in the journal's own folder,
// else by its absolute path (the next run may start in another folder). Its
// facts are the volume, the file number, the size, the modification time in
// seconds and nanoseconds, and where needed the checksum of its bytes in
// hex. A journal without its "plan:" line was never named: no step was made.
#pragma once

#include "host/transaction.hpp"

namespace tarno::host {

inline std::string JournalPath(const std::string& directory) { return directory + std::string(JournalName); }

// The journal of `plan` (transaction.hpp), open for the lines of progress.
File WriteJournal(const std::string& directory, const std::vector<Replacement>& plan);
// A line of progress, for people: one that can't be written costs nothing.
void Note(File& journal, const std::string& line) noexcept;

// What the next run goes by: the plan, its names and facts, and whether it
// was committed.
struct JournalText {
    std::vector<Replacement> plan;
    bool committed = false;
};
// The journal waiting in `directory`; empty where there is none, where the
// folder can't be looked into (the run meets it itself), and where it is not
// whole (it is then removed).
std::optional<JournalText> ReadJournal(const std::string& directory);

}  // namespace tarno::host
