// The journal's text: TARNO.JNL, lines ending in CR LF, one block per
// replacement of the plan and then a line per step done:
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

// What the next run goes by: the plan (its names and facts) and whether it
// was committed; the token and the lines of progress are for people.
struct JournalText {
    std::vector<Replacement> plan;
    bool committed = false;
};

std::string WriteJournalText(const std::string& directory, const std::string& token,
                             const std::vector<Replacement>& plan);
// The journal read back; empty where it is not whole.
std::optional<JournalText> ReadJournalText(const std::string& directory, std::string_view text);

}  // namespace tarno::host
