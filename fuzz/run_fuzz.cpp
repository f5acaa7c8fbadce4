// The whole program on any set of files. The input's parts are:
//   0  options: byte 0 bit 0 "clear", bit 1 file names in lower case;
//      byte 1 bit k: file k + 1 below is absent
//   1  SETUP.GE  2 TARNO.CTL  3 AREAFILE.GE  4 AREAFILE.GEX
//   5  AKA.PRO   6 CONFIG.PRO 7 MSGAREAS.PB  8 MGROUPS.PB
// A missing part is an absent file.
//
// Invariants, whatever the files:
//   - the exit code is one the program defines; the last line is "Done" for
//     0, "Runtime error NNN at <procedure>." for a checked stop, and neither
//     for a message code;
//   - the GEcho folder and TARNO.CTL are never changed;
//   - a failed run leaves the ProBoard folder exactly as it was (every file
//     byte for byte, no file added);
//   - a successful run changes only MGROUPS.PB (whole 100-byte records, at
//     most 26, their unused bytes zero) and MSGAREAS.PB, where:
//       * the file holds at least 200 records, and whole records, except
//         that a partial tail after 200 or more whole old records stays when
//         nothing grew the file (then it is unchanged byte for byte);
//       * each record an area was written to carries its area number;
//       * every other byte is the old byte where the old file (empty after
//         "clear") had one and zero beyond, except the old partial tail:
//         kept only when the file did not grow, zero once it grew (records
//         are appended from the end of the whole records).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "host/console_output.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

namespace {

namespace fs = std::filesystem;

struct FilePlace {
    const char* name;
    int folder;  // 0 GEcho, 1 ProBoard, 2 current directory
};
constexpr std::array<FilePlace, 8> Files{{
    {"SETUP.GE", 0}, {"TARNO.CTL", 2}, {"AREAFILE.GE", 0}, {"AREAFILE.GEX", 0},
    {"AKA.PRO", 1}, {"CONFIG.PRO", 1}, {"MSGAREAS.PB", 1}, {"MGROUPS.PB", 1},
}};

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The name under which `name` is held in a snapshot, whatever its case.
std::optional<std::string> Find(const std::map<std::string, Bytes>& files, std::string_view name) {
    for (const auto& [key, bytes] : files) {
        if (Lower(key) == Lower(std::string(name))) return key;
    }
    return std::nullopt;
}

bool IsRuntimeErrorLine(const std::string& line, int code) {
    std::array<char, 4> digits{};
    digits[0] = static_cast<char>('0' + code / 100 % 10);
    digits[1] = static_cast<char>('0' + code / 10 % 10);
    digits[2] = static_cast<char>('0' + code % 10);
    const std::string head = "Runtime error " + std::string(digits.data(), 3) + " at ";
    return line.rfind(head, 0) == 0 && line.size() > head.size() + 1 && line.back() == '.';
}

void CheckGroups(const Bytes& groups) {
    Require(groups.size() % 100 == 0 && groups.size() <= 2600, "MGROUPS.PB holds whole records, at most 26");
    for (std::size_t at = 0; at < groups.size(); at += 100) {
        Require(std::all_of(groups.begin() + static_cast<std::ptrdiff_t>(at + 86),
                            groups.begin() + static_cast<std::ptrdiff_t>(at + 100), [](std::uint8_t b) { return b == 0; }),
                "MGROUPS.PB unused bytes zero");
    }
}

void CheckAreas(const Bytes& before, const Bytes& after) {
    constexpr std::size_t R = 300;
    const std::size_t oldRecords = before.size() / R;
    const std::size_t tail = before.size() % R;
    std::set<std::size_t> written;
    for (const AreaNode& node : State.AreaNodes) written.insert(std::size_t{node.Board} - 1);

    Require(after.size() >= 200 * R, "MSGAREAS.PB holds at least 200 records");
    if (after.size() % R != 0) {
        Require(oldRecords >= 200 && tail != 0 && after.size() == before.size(), "only an old partial tail stays");
        Require(std::equal(before.end() - static_cast<std::ptrdiff_t>(tail), before.end(),
                           after.end() - static_cast<std::ptrdiff_t>(tail)),
                "kept partial tail unchanged");
    }
    const std::size_t records = (after.size() + R - 1) / R;
    for (std::size_t k = 0; k < records; ++k) {
        const std::size_t start = k * R;
        const std::size_t end = std::min(after.size(), start + R);
        if (written.count(k) != 0) {
            Require(end - start == R, "a written record is whole");
            if ((after[start] | (after[start + 1] << 8)) != static_cast<int>(k + 1)) {
                Require(false, "area number of record", std::to_string(k));
            }
            continue;
        }
        if (k == oldRecords && tail != 0) {
            const auto tailStart = after.begin() + static_cast<std::ptrdiff_t>(start);
            const std::size_t keptEnd = std::min(end, before.size());
            const bool kept = std::equal(tailStart, after.begin() + static_cast<std::ptrdiff_t>(keptEnd),
                                         before.begin() + static_cast<std::ptrdiff_t>(start));
            const bool zeroed = std::all_of(tailStart, after.begin() + static_cast<std::ptrdiff_t>(keptEnd),
                                            [](std::uint8_t b) { return b == 0; });
            if (after.size() == before.size()) {
                Require(kept, "old partial tail kept when the file did not grow", std::to_string(k));
            } else {
                Require(zeroed, "old partial tail zero once the file grew", std::to_string(k));
            }
            Require(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(keptEnd),
                                after.begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t b) { return b == 0; }),
                    "bytes after the old tail zero");
            continue;
        }
        for (std::size_t p = start; p < end; ++p) {
            const std::uint8_t expected = p < oldRecords * R ? before[p] : 0;
            if (after[p] != expected) Require(false, "record no area wrote is unchanged (zero when new)", std::to_string(k));
        }
    }
}

}  // namespace

int tarno::fuzz::FuzzRun(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> parts = SplitParts({data, size});
    parts.resize(1 + Files.size());
    const Bytes& options = parts[0];
    const bool clear = !options.empty() && (options[0] & 1) != 0;
    const bool lowerCase = !options.empty() && (options[0] & 2) != 0;
    const unsigned absent = options.size() > 1 ? options[1] : 0;
    const bool anyPart = parts.size() > 1;

    EmptyScratchFolder();
    const Folder& folder = ScratchFolder();
    const std::array<fs::path, 3> dirs{folder.Ge(), folder.Pb(), folder.Work()};
    for (std::size_t i = 0; i < Files.size(); ++i) {
        if ((absent & (1u << i)) != 0 || !anyPart) continue;
        const std::string name = lowerCase ? Lower(Files[i].name) : Files[i].name;
        WriteFile(dirs[static_cast<std::size_t>(Files[i].folder == 2 ? 2 : Files[i].folder)] / name, parts[1 + i]);
    }
    const auto geBefore = Snapshot(folder.Ge());
    const auto pbBefore = Snapshot(folder.Pb());
    const auto workBefore = Snapshot(folder.Work());

    const auto previous = fs::current_path();
    fs::current_path(folder.Work());
    host::ConsoleToMemory(host::ConsoleMode::Plain);
    const std::map<std::string, std::string> environment{{"PB", DosDirectory(folder.Pb())},
                                                         {"GE", DosDirectory(folder.Ge())}};
    const std::vector<std::string> arguments = clear ? std::vector<std::string>{"clear"} : std::vector<std::string>{};
    const int code = Run(arguments, [&](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(std::string(name));
        if (it == environment.end()) return std::nullopt;
        return it->second;
    });
    Outcome outcome;
    outcome.code = code;
    outcome.output = host::TakeConsoleMemory();
    fs::current_path(previous);

    // TARNO_FUZZ_SHOW=1 shows each run (for looking at a corpus by hand).
    if (std::getenv("TARNO_FUZZ_SHOW") != nullptr) std::fprintf(stderr, "exit %d\n%s", code, outcome.output.c_str());
    Require(IsDefinedExitCode(code), "exit code the program defines", std::to_string(code));
    const std::string last = outcome.LastLine();
    if (code == 0) {
        Require(last == "Done", "a successful run ends with Done", outcome.output);
    } else if (IsCheckedStopCode(code)) {
        Require(IsRuntimeErrorLine(last, code), "a checked stop ends with its runtime error line", outcome.output);
    } else {
        Require(last.rfind("Runtime error", 0) != 0 && last != "Done", "a message end has its message", outcome.output);
    }
    Require(Snapshot(folder.Ge()) == geBefore, "the GEcho folder is never changed");
    Require(Snapshot(folder.Work()) == workBefore, "TARNO.CTL is never changed");
    const auto pbAfter = Snapshot(folder.Pb());
    if (code != 0) {
        Require(pbAfter == pbBefore, "a failed run changes no ProBoard file", outcome.output);
        return 0;
    }

    const auto groupsName = Find(pbAfter, "MGROUPS.PB");
    const auto areasName = Find(pbAfter, "MSGAREAS.PB");
    Require(groupsName && areasName, "both ProBoard files exist after a run");
    Require(pbAfter.size() == pbBefore.size() + (Find(pbBefore, "MGROUPS.PB") ? 0 : 1) +
                                  (Find(pbBefore, "MSGAREAS.PB") ? 0 : 1),
            "no other file added to the ProBoard folder");
    for (const auto& [name, bytes] : pbBefore) {
        if (name == *groupsName || name == *areasName) continue;
        Require(pbAfter.count(name) != 0 && pbAfter.at(name) == bytes, "other ProBoard files unchanged", name);
    }
    CheckGroups(pbAfter.at(*groupsName));
    const auto oldAreas = Find(pbBefore, "MSGAREAS.PB");
    const Bytes before = clear || !oldAreas ? Bytes{} : pbBefore.at(*oldAreas);
    CheckAreas(before, pbAfter.at(*areasName));
    return 0;
}

TARNO_FUZZ_TARGET(FuzzRun)
