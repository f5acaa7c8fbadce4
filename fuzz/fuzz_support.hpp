// What every fuzz target shares: splitting one input into several files, a
// scratch folder reused between inputs, running a phase or the whole program
// the way Run does, and the checks that abort the fuzzer when an invariant
// breaks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Parts of one fuzz input are separated by this marker (also in the
// dictionaries, so the fuzzer can add and remove files).
constexpr std::string_view PartSeparator = "-@part@-";

// The input cut at every separator; an input without one is one part.
std::vector<Bytes> SplitParts(std::span<const std::uint8_t> input);
// The inverse, for the seed generator.
Bytes JoinParts(const std::vector<Bytes>& parts);

// Aborts the fuzzer with `what` when `condition` is false.
void Require(bool condition, std::string_view what, std::string_view detail = {});

// How a phase or a run ended.
struct Outcome {
    int code = 0;
    bool checkedStop = false;
    std::string output;  // the console, captured
    std::vector<std::string> Lines() const;
    std::string LastLine() const;
};

// Calls `phase` with the console captured, as Run would: a Fail, Finish or
// checked stop, an I/O failure and an exhausted heap all become the outcome.
Outcome RunPhaseGuarded(void (*phase)());

// Every exit code the program defines: the message codes, the checked stops
// and the DOS codes of the I/O failures.
bool IsDefinedExitCode(int code);
bool IsCheckedStopCode(int code);

// A scratch folder made once per fuzzer process (pb/, ge/, work/), emptied
// for every input.
struct Folder {
    std::filesystem::path root;
    std::filesystem::path Pb() const { return root / "pb"; }
    std::filesystem::path Ge() const { return root / "ge"; }
    std::filesystem::path Work() const { return root / "work"; }
};
const Folder& ScratchFolder();
void EmptyScratchFolder();
void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::map<std::string, Bytes> Snapshot(const std::filesystem::path& dir);

// The directory text of a host folder, as PB and GE give it.
std::string DosDirectory(const std::filesystem::path& dir);

// The targets: each takes one input, checks its invariants (aborting when one
// breaks) and returns 0. The fuzzers call them through libFuzzer's entry
// point; the test suite replays kept inputs through them.
int FuzzSetup(const std::uint8_t* data, std::size_t size);
int FuzzControlLine(const std::uint8_t* data, std::size_t size);
int FuzzControlFile(const std::uint8_t* data, std::size_t size);
int FuzzAreas(const std::uint8_t* data, std::size_t size);
int FuzzAka(const std::uint8_t* data, std::size_t size);
int FuzzRun(const std::uint8_t* data, std::size_t size);
int FuzzShow(const std::uint8_t* data, std::size_t size);

}  // namespace tarno::fuzz

#ifdef TARNO_FUZZ_ENTRY
#define TARNO_FUZZ_TARGET(target)                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        return tarno::fuzz::target(data, size);                                          \
    }
#else
#define TARNO_FUZZ_TARGET(target)
#endif
