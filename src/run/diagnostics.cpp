/*
 * Records what the run says on standard error, and prints it at once or holds warnings back for a
 * report. HoldWarnings comes before a run's first warning, as it empties all this state.
 */
#include "run/diagnostics.hpp"

#include <utility>

#include "host/console_output.hpp"

namespace tarno {

namespace {
bool holdWarnings = false;
std::vector<std::string> heldWarnings;
std::size_t warningsGiven = 0;
std::vector<std::string> diagnostics;
}  // namespace

void Tell(std::string_view utf8) {
    diagnostics.emplace_back(utf8);
    host::WriteStandardErrorLine("tarno: " + std::string(utf8));
}

void Warn(std::string_view utf8) {
    ++warningsGiven;
    if (holdWarnings) {
        heldWarnings.emplace_back(utf8);
        // Recorded here because a held warning does not pass through Tell.
        diagnostics.push_back("warning: " + std::string(utf8));
    } else {
        Tell("warning: " + std::string(utf8));
    }
}

void HoldWarnings(bool hold) {
    holdWarnings = hold;
    heldWarnings.clear();
    warningsGiven = 0;
    diagnostics.clear();
}

// The count and the recorded lines stay as they are.
std::vector<std::string> TakeHeldWarnings() { return std::exchange(heldWarnings, {}); }

std::size_t WarningsGiven() { return warningsGiven; }

const std::vector<std::string>& DiagnosticsOfTheRun() { return diagnostics; }

}  // namespace tarno
