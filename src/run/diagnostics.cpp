/*
 * Puts the program's prefix on each line for standard error and keeps the list of warnings that
 * wait for a report. Warn chooses between the two by the flag that HoldWarnings sets.
 */
#include "run/diagnostics.hpp"

#include <utility>

#include "host/console_output.hpp"

namespace tarno {

namespace {
bool holdWarnings = false;
std::vector<std::string> heldWarnings;
}  // namespace

void Tell(std::string_view utf8) { host::WriteStandardErrorLine("tarno: " + std::string(utf8)); }

void Warn(std::string_view utf8) {
    if (holdWarnings) {
        heldWarnings.emplace_back(utf8);
    } else {
        Tell("warning: " + std::string(utf8));
    }
}

void HoldWarnings(bool hold) {
    holdWarnings = hold;
    // Emptied whichever way the flag is set, so warnings still wanted must be taken before this
    // call.
    heldWarnings.clear();
}

std::vector<std::string> TakeHeldWarnings() { return std::exchange(heldWarnings, {}); }

}  // namespace tarno
