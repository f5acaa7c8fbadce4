// ProcessGroupLine on any line. It either defines exactly the group named by
// the line's first character (upper-cased), or ends as the error line
// "Error in TARNO.CTL (...)" (exit 255), or stops with 201 (a group letter,
// level or flag letter out of range). Nothing else.
#include <cstdint>
#include <string>

#include "control/control_file.hpp"
#include "fuzz_support.hpp"
#include "host/console_output.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

namespace {
std::string line;
void ProcessLine() { ProcessGroupLine(line, 1); }
}  // namespace

int tarno::fuzz::FuzzControlLine(const std::uint8_t* data, std::size_t size) {
    line.assign(reinterpret_cast<const char*>(data), size);
    ResetState();
    const Outcome outcome = RunPhaseGuarded(ProcessLine);

    std::size_t defined = 0;
    for (const GroupEntry& group : State.GroupTable) defined += group.Number != 0;
    if (outcome.code == 255) {
        Require(!outcome.checkedStop && outcome.output.rfind("Error in TARNO.CTL (", 0) == 0 &&
                    outcome.output.size() >= 22 && outcome.output.substr(outcome.output.size() - 2) == ")\n",
                "error line", outcome.output);
        Require(defined == 0, "an error line defines no group");
        return 0;
    }
    if (outcome.code == 201) {
        Require(outcome.checkedStop, "201 is a checked stop");
        Require(defined == 0, "a stopped line leaves its group undefined");
        return 0;
    }
    Require(outcome.code == 0, "defined end of a group line", std::to_string(outcome.code));
    Require(size >= 3, "a group needs a letter, a separator and a mode letter");
    char letter = line[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Require(letter >= 'A' && letter <= 'Z', "group letter in range");
    const GroupEntry& group = State.GroupTable[static_cast<std::size_t>(letter - 'A')];
    Require(defined == 1 && group.Number == 1, "exactly the line's group is defined");
    Require(group.Mode <= 3 && std::string("ORUL")[group.Mode] == line[2], "mode from the mode letter");
    Require(group.Text.size() <= size, "text comes from the line");
    Require(group.SetupName.back() == 0, "setup name ends in a NUL");
    return 0;
}

TARNO_FUZZ_TARGET(FuzzControlLine)
