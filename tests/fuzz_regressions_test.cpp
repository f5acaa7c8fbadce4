// Inputs kept for the fuzz targets, replayed through the targets' own
// invariant checks (which abort when one breaks): every file in
// tests/regressions/ named "<target>-<what>", and the hostile inputs below,
// each of which must end in a clean, defined outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fuzz_support.hpp"
#include "support/fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;
using Target = int (*)(const std::uint8_t*, std::size_t);

const std::map<std::string, Target> Targets{
    {"setup", fuzz::FuzzSetup}, {"control_line", fuzz::FuzzControlLine}, {"control_file", fuzz::FuzzControlFile},
    {"areas", fuzz::FuzzAreas}, {"aka", fuzz::FuzzAka},                   {"run", fuzz::FuzzRun},
    {"show", fuzz::FuzzShow},
};

void Replay(const std::string& target, const Bytes& input) {
    ASSERT_EQ(Targets.count(target), 1u) << "no fuzz target " << target;
    EXPECT_EQ(Targets.at(target)(input.data(), input.size()), 0);
}

TEST(FuzzRegressions, KeptInputsEndCleanly) {
    const fs::path dir = TARNO_REGRESSIONS_DIR;
    if (!fs::exists(dir)) return;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const auto dash = name.find('-');
        if (!entry.is_regular_file() || dash == std::string::npos) continue;
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        Replay(name.substr(0, dash), Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Joined(const std::vector<Bytes>& parts) {
    const fuzz::Bytes joined = fuzz::JoinParts(parts);
    return Bytes(joined.begin(), joined.end());
}

// The whole-run target's input for a set-up: options, then the eight files.
Bytes RunInput(const StandardSetup& s, bool clear) {
    std::uint8_t absent = 0;
    if (!s.msgAreas) absent |= 1u << 6;
    if (!s.msgGroups) absent |= 1u << 7;
    return Joined({Bytes{static_cast<std::uint8_t>(clear ? 1 : 0), absent}, s.setup.Build(), Text(s.control),
                   s.areas.BuildAreaFile(), s.areas.BuildIndex(), AkaFile(s.aka), s.config,
                   s.msgAreas.value_or(Bytes{}), s.msgGroups.value_or(Bytes{})});
}

Bytes Records(std::size_t count, std::size_t tail) {
    Bytes b(count * 300 + tail);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(1 + i % 251);
    return b;
}

TEST(FuzzRegressions, HostileRunsEndCleanly) {
    struct Case {
        const char* name;
        StandardSetup setup;
        bool clear;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change, bool clear = false) {
        StandardSetup s = StandardSetup::Make();
        change(s);
        cases.push_back({name, s, clear});
    };
    // A partial tail after 205 or more whole records: kept when nothing grows
    // the file, zero when a kind-1 area lies past it or a kind-3 area grows
    // the file over it.
    add("partial tail kept", [](StandardSetup& s) {
        s.msgAreas = Records(260, 17);
    });
    add("kind 1 past a partial tail", [](StandardSetup& s) {
        s.msgAreas = Records(205, 17);
        s.areas.areas[0].board = 209;
    });
    add("kind 3 over a partial tail", [](StandardSetup& s) { s.msgAreas = Records(205, 17); });
    add("short file with a tail", [](StandardSetup& s) { s.msgAreas = Records(3, 299); });
    add("board 0", [](StandardSetup& s) { s.areas.areas[0].board = 0; });
    add("board above 32767 of kind 3", [](StandardSetup& s) { s.areas.areas[3].board = 40000; });
    add("origin index 20", [](StandardSetup& s) { s.areas.areas[0].originIndex = 20; });
    add("address index 32", [](StandardSetup& s) { s.areas.areas[0].akaIndex = 32; });
    add("index entries past the end", [](StandardSetup& s) {
        s.areas.index = std::vector<std::uint32_t>{0xFFFFFFF0u, 0, s.areas.RecordOffset(0)};
    });
    add("clear with no MSGAREAS.PB", [](StandardSetup& s) { s.msgAreas.reset(); }, true);
    add("no MSGAREAS.PB", [](StandardSetup& s) { s.msgAreas.reset(); });
    add("truncated AKA.PRO", [](StandardSetup& s) { s.aka.clear(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replay("run", RunInput(c.setup, c.clear));
    }
}

TEST(FuzzRegressions, HostileReaderInputsEndCleanly) {
    const StandardSetup s = StandardSetup::Make();
    Replay("setup", Bytes(5605, 0xFF));
    Replay("setup", Bytes{2, 0});
    Replay("control_line", Text("A O $FFFFFFFF - 1 - 1 - overflowing hex"));
    Replay("control_line", Text("Z L 99999 - 1 - 1 -"));
    Replay("control_line", Text(std::string("A O 1\0 - 2 - 3 - NUL in a field", 31)));
    Replay("control_file", Text(std::string(70000, 'x')));
    Replay("control_file", Text("\x1A" "A O 00010 - 00010 - 00010 - after the end\r\n;\r\n"));
    // UTF-8 files: the glyphs of the mark's own bytes first, a second mark, a
    // character code page 437 has only as a control byte's glyph, a long line
    // of characters it lacks, Ctrl-Z inside a character.
    const std::string mark = "\xEF\xBB\xBF";
    Replay("control_file", Text(mark + "\xE2\x88\xA9\xE2\x95\x97\xE2\x94\x90" "A O 00010 - 00010 - 00010 - x\r\n"));
    Replay("control_file", Text(mark + mark + "A O 00010 - 00010 - 00010 - x"));
    Replay("control_file", Text(mark + "A O 00010 - 00010 - 00010 - \xE2\x98\xBA"));
    std::string emoji;
    for (int i = 0; i < 400; ++i) emoji += "\xF0\x9F\x98\x80";
    Replay("control_file", Text(mark + "A O 00010 - 00010 - 00010 - " + emoji));
    Replay("control_file", Text(mark + "A O 00010 - 00010 - 00010 - Caf\xC3\x1A\xA9\r\n"));
    AreaFiles files = s.areas;
    files.areas[0].path = std::string(51, 'P');  // a path without a NUL
    files.areas[0].board = 300;
    Replay("areas", Joined({files.BuildAreaFile(), files.BuildIndex()}));
    Replay("areas", Joined({Bytes{6, 0, 244, 0, 0, 0}, Bytes(65010, 0)}));
    Bytes own(256, 0);
    own[0] = 2;
    Bytes aka = AkaFile(std::vector<Address>(300, Address{2, 0, 0, 0}));
    own.insert(own.end(), aka.begin(), aka.end());
    Replay("aka", own);
}

// tarno-show's target: options, OLD's MGROUPS.PB and MSGAREAS.PB, NEW's.
TEST(FuzzRegressions, HostileShowInputsEndCleanly) {
    Bytes groups(256 * 100, 0);
    for (std::size_t i = 0; i < 256; ++i) groups[i * 100] = static_cast<std::uint8_t>('A' + i % 26);
    Bytes areas(3 * 300, 0);
    areas[277] = 255;        // the last group a byte names
    areas[300 + 33] = 4;     // a mode byte past the letters
    areas[600 + 2] = 0x1B;   // a control byte in a name
    std::fill(areas.begin() + 600 + 36, areas.begin() + 600 + 87, 'P');  // a path without a NUL
    Bytes moreAreas = areas;
    moreAreas.resize(moreAreas.size() + 600);  // trailing empty records
    Bytes otherBytes = areas;
    otherBytes[290] = 1;     // a byte no field shows
    const std::vector<std::vector<Bytes>> inputs{
        {},
        {Bytes{0, 0}, groups, areas},
        {Bytes{3, 0}, groups, areas, groups, moreAreas},
        {Bytes{4, 0}, groups, areas, groups, otherBytes},
        {Bytes{1, 0}, Bytes(150, 1), Bytes(299, 2), Bytes(99, 0), Bytes(301, 0)},
        {Bytes{2, 0x0F}, groups, areas, groups, areas},
        {Bytes{0, 0x0A}, groups, areas, groups, areas},
    };
    for (const auto& parts : inputs) Replay("show", parts.empty() ? Bytes{} : Joined(parts));
}

}  // namespace
}  // namespace tarno::fixture
