// ReadControlFile on any TARNO.CTL. It ends normally, with the error line
// (exit 255) or with the checked stop 201; and a Ctrl-Z ends the file, so
// whatever follows the first one changes nothing.
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.hpp"
#include "run/phases.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

namespace {

struct Reading {
    Outcome outcome;
    std::array<GroupEntry, GroupCount> groups;
};

Reading ReadControl(std::span<const std::uint8_t> text) {
    EmptyScratchFolder();
    WriteFile(ScratchFolder().Work() / "tarno.ctl", text);
    ResetState();
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(ScratchFolder().Work());
    Reading reading{RunPhaseGuarded(ReadControlFile), {}};
    std::filesystem::current_path(previous);
    reading.groups = State.GroupTable;
    return reading;
}

bool SameGroups(const std::array<GroupEntry, GroupCount>& a, const std::array<GroupEntry, GroupCount>& b) {
    for (std::size_t i = 0; i < GroupCount; ++i) {
        if (a[i].Level != b[i].Level || a[i].Flags != b[i].Flags || a[i].Text != b[i].Text ||
            a[i].Number != b[i].Number || a[i].Mode != b[i].Mode || a[i].SetupName != b[i].SetupName) {
            return false;
        }
    }
    return true;
}

}  // namespace

int tarno::fuzz::FuzzControlFile(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const Reading whole = ReadControl(input);
    const Outcome& outcome = whole.outcome;
    if (outcome.code == 255) {
        Require(!outcome.checkedStop && outcome.LastLine().rfind("Error in TARNO.CTL (", 0) == 0, "error line",
                outcome.output);
    } else if (outcome.code == 201) {
        Require(outcome.checkedStop, "201 is a checked stop");
    } else {
        Require(outcome.code == 0, "defined end of TARNO.CTL", std::to_string(outcome.code));
        Require(outcome.LastLine() == "Reading TARNO.CTL", "no message after a good file", outcome.output);
        for (const GroupEntry& group : whole.groups) {
            Require(group.Number <= 1 && group.Mode <= 3 && group.Text.size() <= 255, "group fields in range");
        }
    }

    const auto mark = std::find(input.begin(), input.end(), std::uint8_t{0x1A});
    if (mark != input.end()) {
        const Reading cut = ReadControl(input.first(static_cast<std::size_t>(mark - input.begin())));
        Require(cut.outcome.code == outcome.code && cut.outcome.output == outcome.output &&
                    SameGroups(cut.groups, whole.groups),
                "bytes after Ctrl-Z change nothing");
    }
    return 0;
}

TARNO_FUZZ_TARGET(FuzzControlFile)
