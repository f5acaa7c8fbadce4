// ReadSetup on any SETUP.GE. Outcome from the file's size and revision word:
// fewer than 5605 bytes "Error reading SETUP.GE" (255), a revision other
// than 2 exit 251, otherwise the image holds the file's first 5605 bytes and
// one address line is shown per non-empty slot (slot 0 always).
#include <algorithm>
#include <cstdint>

#include "fuzz_support.hpp"
#include "run/phases.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

int tarno::fuzz::FuzzSetup(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    EmptyScratchFolder();
    WriteFile(ScratchFolder().Ge() / "SETUP.GE", input);
    ResetState();
    GeDir = DosDirectory(ScratchFolder().Ge());
    const Outcome outcome = RunPhaseGuarded(ReadSetup);

    if (size < 5605) {
        Require(outcome.code == 255 && !outcome.checkedStop && outcome.LastLine() == "Error reading SETUP.GE",
                "short SETUP.GE", outcome.output);
        return 0;
    }
    if ((data[0] | (data[1] << 8)) != 2) {
        Require(outcome.code == 251 && outcome.LastLine() == "System file revision level mismatch",
                "revision mismatch", outcome.output);
        return 0;
    }
    Require(outcome.code == 0, "a good SETUP.GE is read", outcome.output);
    Require(std::equal(State.SetupImage.begin(), State.SetupImage.end(), data), "image is the first 5605 bytes");
    std::size_t addressLines = 1;
    for (std::size_t i = 1; i < 32; ++i) addressLines += (data[5067 + 8 * i] | data[5067 + 8 * i + 1]) != 0;
    // "Reading SETUP.GE", the sysop line, then the addresses.
    Require(outcome.Lines().size() == 2 + addressLines, "one line per non-empty address", outcome.output);
    return 0;
}

TARNO_FUZZ_TARGET(FuzzSetup)
