// The whole conversion on a realistic BBS set-up made by a seeded generator:
// many groups, a few hundred areas of every kind, boards spread and shared,
// excluded areas, origins, several addresses, raw bytes after every NUL, and
// an existing MSGAREAS.PB with records GEcho does not list. Every byte of
// MGROUPS.PB and MSGAREAS.PB is checked against an image this test builds on
// its own from the file layouts and the conversion rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

constexpr std::size_t AreaRecordBytes = 300;  // MSGAREAS.PB
constexpr std::size_t GroupRecordBytes = 100;  // MGROUPS.PB

// mt19937's raw output is the same everywhere; the distributions of the
// standard library are not, so none is used.
struct Generator {
    std::mt19937 engine;
    explicit Generator(std::uint32_t seed) : engine(seed) {}
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); }
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(engine() & 0xFF); }
    std::string Text(std::size_t length, std::string_view alphabet) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[Below(static_cast<std::uint32_t>(alphabet.size()))];
        return text;
    }
};

constexpr std::string_view TagLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
constexpr std::string_view Printable =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x80\x9A\xE1";
constexpr std::string_view FlagLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

// A text field of `size` bytes: a text of at most `size` characters, and when
// shorter, a NUL and random bytes after it.
void PutRawField(Generator& g, Bytes& b, std::size_t at, std::size_t size, const std::string& text) {
    for (std::size_t i = 0; i < size; ++i) b[at + i] = g.Byte();
    PutText(b, at, text);
    if (text.size() < size) b[at + text.size()] = 0;
}

std::uint32_t FlagBits(std::string_view letters) {
    std::uint32_t bits = 0;
    for (const char c : letters) {
        if (c >= 'A' && c <= 'Z') bits |= 1u << (31 - (c - 'A'));
        if (c >= '1' && c <= '6') bits |= 1u << (5 - (c - '1'));
    }
    return bits;
}

struct ModelGroup {
    bool defined = false;
    std::uint8_t mode = 0;
    std::array<std::uint16_t, 3> levels{};
    std::array<std::uint32_t, 3> flags{};
    std::string text;
    std::uint8_t number = 0;
};

struct World {
    StandardSetup s;
    Bytes setupFile, areaFile, index, msgAreasBefore;
    std::array<ModelGroup, 26> groups;
    std::vector<std::size_t> recordOffsets;
    std::size_t indexEntries = 0;
};

World Generate(std::uint32_t seed) {
    Generator g(seed);
    World w;
    StandardSetup& s = w.s;
    s = StandardSetup::Make();

    // The system: addresses in several slots, some empty; a node and its point.
    s.setup.addresses = {};
    s.setup.addresses[0] = {2, 280, 1, 0};
    s.setup.addresses[1] = {2, 280, 1, 1};
    s.setup.addresses[3] = {21, 1, 100, 0};
    s.setup.addresses[4] = {2, 280, 2, 0};
    s.setup.addresses[10] = {92, 1, 1, 7};
    s.aka = {{9, 9, 9, 0}, {2, 280, 2, 0}, {21, 1, 100, 0}, {2, 280, 1, 1}, {92, 1, 1, 0}, {2, 280, 1, 0}, {3, 3, 3, 3}};
    for (std::size_t i = 1; i < 20; ++i) s.setup.origins[i] = g.Text(g.Below(62), Printable);
    s.setup.origins[0] = "Origin 0 is never used";
    for (std::size_t i = 0; i < 26; ++i) s.setup.groupNames[i] = g.Text(g.Below(21), Printable);
    w.setupFile = s.setup.Build();

    // TARNO.CTL: a comment first and last; groups in a shuffled letter order.
    std::string control = "; generated control file\r\n";
    std::vector<char> letters{'M', 'A', 'Z', 'D', 'C', 'H', 'Q', 'B'};
    for (const char letter : letters) {
        ModelGroup& group = w.groups[static_cast<std::size_t>(letter - 'A')];
        group.defined = true;
        group.mode = static_cast<std::uint8_t>(g.Below(4));
        std::string line{letter, ' ', "ORUL"[group.mode], ' '};
        for (std::size_t k = 0; k < 3; ++k) {
            group.levels[k] = static_cast<std::uint16_t>(g.engine() & 0xFFFF);
            const std::string digits = std::to_string(group.levels[k]);
            const std::string flags = g.Text(g.Below(6), FlagLetters);
            group.flags[k] = FlagBits(flags);
            line += std::string(5 - digits.size(), '0') + digits + " " + flags + "- ";
        }
        if (g.Chance(20)) {
            line += "-";
        } else {
            group.text = g.Text(g.Below(50), Printable);
            if (group.text == "-") group.text = "--";
            line += group.text;
        }
        control += line + "\r\n";
    }
    control += "; end\r\n";
    s.control = control;
    std::uint8_t number = 1;
    for (ModelGroup& group : w.groups) {
        if (group.defined) group.number = number++;
    }

    // AREAFILE.GE: a header with bytes after its two words, then records of
    // 300 bytes whose every byte not set below is random.
    const std::uint16_t headerSize = 64, recordSize = 300;
    w.areaFile.resize(headerSize);
    for (auto& b : w.areaFile) b = g.Byte();
    Put16(w.areaFile, 0, headerSize);
    Put16(w.areaFile, 2, recordSize);
    const std::size_t areaCount = 420;
    for (std::size_t i = 0; i < areaCount; ++i) {
        Bytes r(recordSize);
        for (auto& b : r) b = g.Byte();
        std::size_t tagLength = 1 + g.Below(50);
        if (g.Chance(10)) tagLength = 25;
        PutRawField(g, r, 0, 51, g.Text(tagLength, TagLetters));
        if (g.Chance(20)) {
            r[51] = 0;  // no comment; the bytes after the NUL stay random
        } else {
            PutRawField(g, r, 51, 61, g.Text(1 + g.Below(61), Printable));
        }
        PutRawField(g, r, 112, 51, g.Text(g.Below(52), Printable));
        PutRawField(g, r, 163, 61, g.Text(g.Below(62), Printable));
        std::uint16_t board = static_cast<std::uint16_t>(1 + g.Below(420));
        if (g.Chance(5)) board = static_cast<std::uint16_t>(900 + g.Below(300));
        Put16(r, 224, board);
        r[226] = g.Chance(75) ? static_cast<std::uint8_t>(letters[g.Below(static_cast<std::uint32_t>(letters.size()))])
                              : static_cast<std::uint8_t>('A' + g.Below(26));
        std::uint16_t options = static_cast<std::uint16_t>(g.engine() & 0xFFFB);
        if (g.Chance(10)) options |= 0x0004;
        Put16(r, 227, options);
        r[229] = g.Chance(50) ? 0 : static_cast<std::uint8_t>(1 + g.Below(19));
        constexpr std::array<std::uint8_t, 8> slots{0, 1, 2, 3, 4, 10, 31, 0};
        r[230] = slots[g.Below(8)];
        Put16(r, 235, static_cast<std::uint16_t>(g.Below(32768)));
        Put16(r, 237, static_cast<std::uint16_t>(g.Below(32768)));
        Put16(r, 239, static_cast<std::uint16_t>(g.Below(32768)));
        r[241] = static_cast<std::uint8_t>(g.Below(7));
        constexpr std::array<std::uint8_t, 6> kinds{0, 1, 1, 2, 3, 7};
        r[242] = kinds[g.Below(6)];
        w.recordOffsets.push_back(w.areaFile.size());
        w.areaFile.insert(w.areaFile.end(), r.begin(), r.end());
    }

    // AREAFILE.GEX: every record once in a shuffled order, a few twice,
    // some entries at or near the end of the area file, and a partial entry.
    std::vector<std::uint32_t> offsets;
    for (const std::size_t offset : w.recordOffsets) offsets.push_back(static_cast<std::uint32_t>(offset));
    for (std::size_t i = 0; i < 12; ++i) offsets.push_back(offsets[g.Below(static_cast<std::uint32_t>(areaCount))]);
    const auto end = static_cast<std::uint32_t>(w.areaFile.size());
    for (const std::uint32_t near : {end, end + 5000, end - 100, end - 243, end - 300}) offsets.push_back(near);
    for (std::size_t i = offsets.size() - 1; i > 0; --i) std::swap(offsets[i], offsets[g.Below(static_cast<std::uint32_t>(i + 1))]);
    w.indexEntries = offsets.size();
    w.index.resize(offsets.size() * 10 + 7);
    for (auto& b : w.index) b = g.Byte();
    for (std::size_t i = 0; i < offsets.size(); ++i) Put32(w.index, i * 10 + 6, offsets[i]);

    // The existing files: MSGAREAS.PB of 230 records and a partial tail,
    // MGROUPS.PB of a set-up long gone.
    w.msgAreasBefore.resize(230 * AreaRecordBytes + 100);
    for (auto& b : w.msgAreasBefore) b = g.Byte();
    s.msgAreas = w.msgAreasBefore;
    Bytes oldGroups(700);
    for (auto& b : oldGroups) b = g.Byte();
    s.msgGroups = oldGroups;
    return w;
}

// MGROUPS.PB: one record per defined group in letter order, built in one
// buffer that is never cleared.
Bytes ExpectedGroups(const World& w) {
    Bytes file, buffer(GroupRecordBytes, 0);
    for (std::size_t i = 0; i < 26; ++i) {
        const ModelGroup& group = w.groups[i];
        if (!group.defined) continue;
        const std::string& name = w.s.setup.groupNames[i];
        PutText(buffer, 0, name);
        buffer[name.size()] = 0;
        Put16(buffer, 80, group.levels[0]);
        Put32(buffer, 82, group.flags[0]);
        file.insert(file.end(), buffer.begin(), buffer.end());
    }
    return file;
}

struct ModelArea {
    Bytes raw;  // the first 244 bytes of the record
    std::uint16_t board() const { return Get16(raw, 224); }
};

std::uint8_t ProBoardType(std::uint8_t type) {
    constexpr std::array<std::uint8_t, 5> map{2, 1, 0, 2, 3};
    return type < map.size() ? map[type] : 0;
}

// AkaMap: the last record equal in all four words, else the last one equal
// in zone, net and node.
std::array<std::uint16_t, 32> ExpectedAkaMap(const World& w) {
    std::array<std::uint16_t, 32> map{};
    for (std::size_t j = 0; j < 32; ++j) {
        const Address& own = w.s.setup.addresses[j];
        std::optional<std::size_t> exact, node;
        for (std::size_t r = 0; r < w.s.aka.size(); ++r) {
            const Address& a = w.s.aka[r];
            if (a.zone != own.zone || a.net != own.net || a.node != own.node) continue;
            node = r;
            if (a.point == own.point) exact = r;
        }
        map[j] = static_cast<std::uint16_t>(exact ? *exact : node ? *node : 255);
    }
    return map;
}

Bytes ExpectedRecord(const World& w, const ModelArea& area, const std::array<std::uint16_t, 32>& akaMap) {
    const Bytes& a = area.raw;
    const std::size_t letter = static_cast<std::size_t>(a[226] - 'A');
    const ModelGroup& group = w.groups[letter];
    const std::uint8_t kind = a[242];
    Bytes r(AreaRecordBytes, 0);
    Put16(r, 0, area.board());
    const std::size_t nameFrom = a[51] != 0 ? 51 : 0;
    std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(nameFrom), 30, r.begin() + 2);
    r[33] = group.mode;
    r[34] = ProBoardType(a[241]);
    r[35] = kind == 1 ? 0 : kind;
    if (kind != 1 && area.board() > 200) {
        std::size_t length = 0;
        while (length < 51 && a[112 + length] != 0) ++length;
        std::copy_n(a.begin() + 112, std::min<std::size_t>(length, 50), r.begin() + 36);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        Put16(r, 117 + 6 * k, group.levels[k]);
        Put32(r, 119 + 6 * k, group.flags[k]);
    }
    const std::size_t originIndex = a[229];
    const auto origin = originIndex != 0 ? w.setupFile.begin() + static_cast<std::ptrdiff_t>(1221 + 61 * originIndex)
                                         : a.begin() + 163;
    std::copy_n(origin, 61, r.begin() + 135);
    Put16(r, 197, akaMap[a[230]]);
    Put16(r, 199, Get16(a, 239));
    Put16(r, 201, Get16(a, 237));
    Put16(r, 203, Get16(a, 235));
    PutText(r, 205, group.text.substr(0, 35));
    std::copy_n(a.begin(), 20, r.begin() + 243);
    std::copy_n(a.begin(), 12, r.begin() + 264);
    r[277] = group.number;
    // The record's own terminators, whatever the sources held there.
    r[32] = r[86] = r[196] = r[263] = r[276] = 0;
    return r;
}

Bytes ExpectedAreas(const World& w) {
    // The areas in index order, skipping short reads and excluded areas, put
    // at the head of their group's list.
    std::array<std::vector<ModelArea>, 26> lists;
    for (std::size_t i = 0; i < w.indexEntries; ++i) {
        const std::size_t offset = Get32(w.index, i * 10 + 6);
        if (offset + 244 > w.areaFile.size()) continue;
        ModelArea area{Bytes(w.areaFile.begin() + static_cast<std::ptrdiff_t>(offset),
                             w.areaFile.begin() + static_cast<std::ptrdiff_t>(offset + 244))};
        if ((Get16(area.raw, 227) & 4) != 0) continue;
        auto& list = lists[static_cast<std::size_t>(area.raw[226] - 'A')];
        list.insert(list.begin(), area);
    }

    Bytes file = w.msgAreasBefore;
    auto extendTo = [&](std::size_t count) {
        if (file.size() / AreaRecordBytes >= count) return;
        file.resize(file.size() / AreaRecordBytes * AreaRecordBytes);
        file.resize(count * AreaRecordBytes, 0);
    };
    extendTo(200);
    const auto akaMap = ExpectedAkaMap(w);
    for (const auto& list : lists) {
        for (const ModelArea& area : list) {
            if (area.raw[242] != 1) extendTo(area.board() + 1u);
            extendTo(area.board());
            const Bytes record = ExpectedRecord(w, area, akaMap);
            std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>((area.board() - 1u) * AreaRecordBytes));
        }
    }
    return file;
}

void ExpectSameBytes(const Bytes& actual, const Bytes& expected, std::size_t recordSize, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < actual.size() && mismatches < 10; ++i) {
        if (actual[i] != expected[i]) {
            ++mismatches;
            ADD_FAILURE() << what << ": record " << i / recordSize << " offset " << i % recordSize << ": "
                          << int(actual[i]) << " instead of " << int(expected[i]);
        }
    }
}

TEST(Conversion, GeneratedSetUpEveryOutputByte) {
    for (const std::uint32_t seed : {20240601u, 7u, 4242u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const World w = Generate(seed);
        Scratch scratch;
        w.s.WriteTo(scratch);
        scratch.Write(scratch.Ge() / "AREAFILE.GE", w.areaFile);
        scratch.Write(scratch.Ge() / "AREAFILE.GEX", w.index);

        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto steps = result.Steps();
        ASSERT_GE(steps.size(), 4u);
        EXPECT_EQ(steps[steps.size() - 4], "done (" + std::to_string(w.indexEntries) + " areas read)");
        EXPECT_EQ(steps.back(), "Done");

        const Bytes expectedAreas = ExpectedAreas(w);
        EXPECT_GT(expectedAreas.size(), 900 * AreaRecordBytes);  // the generator's far boards were used
        ExpectSameBytes(scratch.Read(scratch.Pb() / "MGROUPS.PB"), ExpectedGroups(w), GroupRecordBytes, "MGROUPS.PB");
        ExpectSameBytes(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), expectedAreas, AreaRecordBytes, "MSGAREAS.PB");
        // Nothing else appeared in the ProBoard directory.
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()).size(), 4u);
    }
}

}  // namespace
}  // namespace tarno::fixture
