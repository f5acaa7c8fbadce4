// ReadAreas on any AREAFILE.GE and AREAFILE.GEX (two parts of the input). The
// outcome is worked out here from the bytes, independently of the reader:
//   header shorter than 6 bytes           "Error reading AREAFILE header", 255
//   header size < 6 or record size < 244   "Incompatible AREAFILE record size", 251
//   more than 6500 index entries           "Index file too large", 255
//   a carried area with a letter not A..Z  checked stop 201
//   otherwise one node per index entry whose 244 bytes lie in the file and
//   whose options lack bit 2, in index order, with the record's own fields.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "run/phases.hpp"
#include "state/state.hpp"

using namespace tarno;
using namespace tarno::fuzz;

namespace {
std::uint16_t Le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(Le16(b, at)) | (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}
}  // namespace

int tarno::fuzz::FuzzAreas(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> parts = SplitParts({data, size});
    parts.resize(2);
    const Bytes& areaFile = parts[0];
    const Bytes& index = parts[1];
    EmptyScratchFolder();
    WriteFile(ScratchFolder().Ge() / "AREAFILE.GE", areaFile);
    WriteFile(ScratchFolder().Ge() / "AREAFILE.GEX", index);
    ResetState();
    GeDir = DosDirectory(ScratchFolder().Ge());
    const Outcome outcome = RunPhaseGuarded(ReadAreas);

    if (areaFile.size() < 6) {
        Require(outcome.code == 255 && outcome.LastLine() == "Error reading AREAFILE header", "short header",
                outcome.output);
        return 0;
    }
    if (Le16(areaFile, 0) < 6 || Le16(areaFile, 2) < 244) {
        Require(outcome.code == 251 && outcome.LastLine() == "Incompatible AREAFILE record size", "header sizes",
                outcome.output);
        return 0;
    }
    const std::size_t entries = index.size() / 10;
    if (entries > 6500) {
        Require(outcome.code == 255 && outcome.LastLine() == "Index file too large", "index too large",
                outcome.output);
        return 0;
    }
    std::vector<std::uint32_t> carried;
    bool badLetter = false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = Le32(index, i * 10 + 6);
        if (std::uint64_t{offset} + 244 > areaFile.size()) continue;
        if ((Le16(areaFile, offset + 227) & 4) != 0) continue;
        const std::uint8_t letter = areaFile[offset + 226];
        if (letter < 'A' || letter > 'Z') {
            badLetter = true;
            break;
        }
        carried.push_back(offset);
    }
    if (badLetter) {
        Require(outcome.code == 201 && outcome.checkedStop, "group letter out of range", outcome.output);
        return 0;
    }
    Require(outcome.code == 0, "good area files are read", outcome.output);
    Require(outcome.LastLine() == "done (" + std::to_string(entries) + " areas read)", "count line", outcome.output);
    Require(State.AreaNodes.size() == carried.size(), "one node per carried area");
    for (std::size_t i = 0; i < carried.size(); ++i) {
        const AreaNode& node = State.AreaNodes[i];
        const std::size_t at = carried[i];
        Require(node.Board == Le16(areaFile, at + 224) && node.BaseKind == areaFile[at + 242] &&
                    node.AkaIndex == areaFile[at + 230] && node.OriginIndex == areaFile[at + 229] &&
                    node.Carry1 == Le16(areaFile, at + 235) && node.Carry3 == Le16(areaFile, at + 239),
                "node fields from the record");
        Require(std::equal(node.Tag.begin(), node.Tag.end(), areaFile.begin() + static_cast<std::ptrdiff_t>(at)),
                "raw tag");
        const bool hasPath = node.Board > 200 && areaFile[at + 112] != 0;
        Require(node.Path.has_value() == hasPath, "path rule");
        if (hasPath) {
            Require(!node.Path->empty() && node.Path->size() <= 51 && node.Path->find('\0') == std::string::npos,
                    "path text within its field");
        }
    }
    std::size_t listed = 0;
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* node = group.FirstArea; node != nullptr; node = node->Next) {
            Require(++listed <= carried.size(), "lists end");
        }
    }
    Require(listed == carried.size(), "every node is listed once");
    return 0;
}

TARNO_FUZZ_TARGET(FuzzAreas)
