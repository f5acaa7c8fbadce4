/*
 * Generates a set-up of input files from one seed, together with the files a conversion of it must
 * produce. MakeBenchSetup makes its draws through one shared Draw, so the order of the calls
 * decides the content: addresses, groups, boards, areas, index order and old file contents. It
 * keeps the group plans and the address map in memory, and ExpectedGroups and ExpectedAreas
 * combine them with the finished input images, which is why they run last. WriteInputs then puts
 * the inputs on the disk, without the expected files, as often as it is called.
 */
#include "generator.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarno::bench {

namespace fs = std::filesystem;
using fixture::Address;
using fixture::Area;
using fixture::Bytes;
using fixture::Get16;
using fixture::Put16;
using fixture::Put32;

namespace {

// Must stay below the 32 address slots: slots[OwnAddressCount] serves later as a slot that holds
// no address.
constexpr std::size_t OwnAddressCount = 12;
// Record numbers 0 to 199 fit in a byte and leave 0xFF free to mean "no record".
constexpr std::size_t AkaRecords = 200;
constexpr std::size_t ExistingAreaRecords = 32767;
constexpr std::uint16_t HighestBoard = 32767;
constexpr std::uint16_t LastHudsonBoard = 200;

// std::mt19937's output is fixed by the standard; the distributions are not,
// so every draw is made from the raw numbers here.
struct Draw {
    // Shared by all draws, so adding, dropping or moving a single one changes everything generated
    // after it.
    std::mt19937 engine;
    // Gives 0 to n - 1; n must not be 0.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); }
    bool OneIn(std::uint32_t n) { return Below(n) == 0; }
    // Returns exactly `length` characters: the lead is cut if it is longer, otherwise filled up
    // with random ones. "Origin 10 " at length 3 gives "Ori" and uses no draw.
    std::string Text(std::string_view lead, std::size_t length) {
        static constexpr std::string_view Letters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-_";
        std::string text(lead.substr(0, length));
        while (text.size() < length) text += Letters[Below(static_cast<std::uint32_t>(Letters.size()))];
        return text;
    }
    // Lengths near the top of a field, sometimes short.
    std::size_t LongLength(std::size_t most) {
        // For a most of 60, four times in five 55 to 60, otherwise 1 to 60. A most under 5 could
        // wrap below zero; the callers pass 50 and 60.
        return OneIn(5) ? 1 + Below(static_cast<std::uint32_t>(most)) : most - Below(6);
    }
};

// What the control file says about one group letter.
struct GroupPlan {
    // When this stays false the other fields keep their defaults, and those defaults are what
    // ExpectedAreaRecord writes for the areas of such a letter.
    bool defined = false;
    char modeLetter = 'O';
    std::uint8_t mode = 0;
    std::array<std::uint16_t, 3> levels{};
    std::array<std::string, 3> flagLetters{};
    std::array<std::uint32_t, 3> flags{};
    std::string text;
    std::uint8_t number = 0;  // ProBoard group number, from the letter order
};

// Flag letters as ProBoard stores them: A is bit 31 ... Z bit 6, 1 bit 5 ... 6 bit 0.
std::uint32_t FlagBits(std::string_view letters) {
    // Repeated letters change nothing, since the bits are or-ed together. "AB6" gives 0xC0000001.
    std::uint32_t bits = 0;
    for (const char c : letters) {
        if (c >= 'A' && c <= 'Z') bits |= 1U << (31 - (c - 'A'));
        if (c >= '1' && c <= '6') bits |= 1U << (5 - (c - '1'));
    }
    return bits;
}

// Empty one time in three, otherwise one to six letters that may repeat, so the control file also
// has flags such as "A3A".
std::string FlagLetters(Draw& draw) {
    static constexpr std::string_view All = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
    std::string letters;
    const std::uint32_t count = draw.OneIn(3) ? 0 : 1 + draw.Below(6);
    for (std::uint32_t i = 0; i < count; ++i) letters += All[draw.Below(static_cast<std::uint32_t>(All.size()))];
    return letters;
}

// 42 becomes "00042". A 16-bit level has at most five digits, so the subtraction can't go below
// zero.
std::string Level5(std::uint16_t level) {
    std::string digits = std::to_string(level);
    return std::string(5 - digits.size(), '0') + digits;
}

// Writes the same decisions to three places: the returned plans for the model, the group names in
// the set-up and the lines of the control file. A change to one has to be carried to the others.
std::array<GroupPlan, 26> PlanGroups(Draw& draw, fixture::SetupFile& setup, std::string& control) {
    static constexpr std::string_view ModeLetters = "ORUL";
    std::array<GroupPlan, 26> groups{};
    control = "; tarno control file for the benchmark set-up\r\n";
    std::uint8_t number = 1;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const char letter = static_cast<char>('A' + i);
        // Letters without a group get a name too. At 8 to 20 characters, the name always keeps its
        // full lead "Group A ".
        setup.groupNames[i] = draw.Text(std::string("Group ") + letter + " ", 8 + draw.Below(13));
        GroupPlan& group = groups[i];
        group.defined = !draw.OneIn(5);  // the areas of about one letter in five have no group
        if (!group.defined) continue;
        group.mode = static_cast<std::uint8_t>(draw.Below(4));
        group.modeLetter = ModeLetters[group.mode];
        std::string line = std::string(1, letter) + " " + group.modeLetter + " ";
        // Builds a line such as "A O 00100 AB- 00000 - 65535 3- text". The dash closes the flags
        // even when there are none.
        for (std::size_t k = 0; k < 3; ++k) {
            group.levels[k] = static_cast<std::uint16_t>(draw.Below(65536));
            group.flagLetters[k] = FlagLetters(draw);
            group.flags[k] = FlagBits(group.flagLetters[k]);
            line += Level5(group.levels[k]) + " " + group.flagLetters[k] + "- ";
        }
        // An empty text is written as a lone "-" in the control file, while the plan keeps it
        // empty, which is what the model expects in the record.
        group.text = draw.OneIn(6) ? std::string() : draw.Text("Message group ", draw.LongLength(60));
        line += group.text.empty() ? "-" : group.text;
        control += line + "\r\n";
        // Counts defined letters only, from 1. If A and C are defined and B is not, C gets number
        // 2.
        group.number = number++;
    }
    control += "; end\r\n";
    return groups;
}

// MGROUPS.PB: 100-byte records, one per defined group in letter order, all
// built in one buffer that is never cleared (name 0..79, level 80, flags 82).
Bytes ExpectedGroups(const std::array<GroupPlan, 26>& groups, const fixture::SetupFile& setup) {
    Bytes buffer(100, 0);
    Bytes file;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!groups[i].defined) continue;
        const std::string& name = setup.groupNames[i];
        std::copy(name.begin(), name.end(), buffer.begin());
        // Ends the name without clearing what lies behind it. After a name of 20 characters, one
        // of 8 leaves bytes 9 to 19 of the older name in the record, and the comparison includes
        // them.
        buffer[name.size()] = 0;
        Put16(buffer, 80, groups[i].levels[0]);
        Put32(buffer, 82, groups[i].flags[0]);
        file.insert(file.end(), buffer.begin(), buffer.end());
    }
    return file;
}

// Types past the end of the table give 0. MakeBenchSetup draws 0 to 5, so 5 exercises that case.
std::uint8_t ProBoardAreaType(std::uint8_t geEchoType) {
    static constexpr std::array<std::uint8_t, 5> Types{2, 1, 0, 2, 3};
    return geEchoType < Types.size() ? Types[geEchoType] : 0;
}

// The bytes of a NUL-ended field up to its NUL (or all of it).
std::size_t TextLength(const Bytes& record, std::size_t at, std::size_t size) {
    std::size_t n = 0;
    while (n < size && record[at + n] != 0) ++n;
    return n;
}

// Copies `count` bytes whatever they are, so bytes behind a NUL in the source come along. The
// target needs room for count + 1 bytes.
void CopyCut(Bytes& target, std::size_t at, const std::uint8_t* source, std::size_t count) {
    std::copy_n(source, count, target.begin() + static_cast<std::ptrdiff_t>(at));
    target[at + count] = 0;
}

// One MSGAREAS.PB record (300 bytes) for the area record `area` (its first 244
// bytes as AREAFILE.GE holds them).
Bytes ExpectedAreaRecord(const Bytes& area, const GroupPlan& group, const Bytes& setupImage,
                         const std::array<std::uint8_t, 32>& akaMap) {
    // Fields that nothing below writes stay zero, and the whole record replaces the old one, so no
    // byte of the earlier record survives.
    Bytes r(300, 0);
    const std::uint16_t board = Get16(area, 224);
    const std::uint8_t kind = area[242];
    Put16(r, 0, board);
    // The comment at 51 gives the name unless its first byte is 0, then the tag at 0 does. The 30
    // bytes fill 2 to 31, with the NUL at 32.
    CopyCut(r, 2, area.data() + (area[51] != 0 ? 51 : 0), 30);
    r[33] = group.mode;
    r[34] = ProBoardAreaType(area[241]);
    r[35] = kind == 1 ? 0 : kind;
    // Kind 1 and boards up to 200 get no path, even if the area has one. The length is limited to
    // 51 for the search and 50 for the copy, so the NUL lands at 86 at the latest.
    if (kind != 1 && board > LastHudsonBoard) {
        const std::size_t pathLength = TextLength(area, 112, 51);
        if (pathLength > 0) CopyCut(r, 36, area.data() + 112, std::min<std::size_t>(pathLength, 50));
    }
    // Three pairs of six bytes: levels at 117, 123 and 129, each followed by its flags. The last
    // ends at 134, right before the origin.
    for (std::size_t k = 0; k < 3; ++k) {
        Put16(r, 117 + 6 * k, group.levels[k]);
        Put32(r, 119 + 6 * k, group.flags[k]);
    }
    const std::uint8_t originIndex = area[229];
    // A non-zero index picks a line of the set-up, index 3 starting at 1221 + 183 = 1404. Zero
    // takes the area's own origin. All 61 bytes are copied, with those behind the text.
    CopyCut(r, 135, originIndex != 0 ? setupImage.data() + 1221 + 61 * originIndex : area.data() + 163, 61);
    // A slot without an address gives 255 here, from the 0xFF that akaMap is filled with.
    Put16(r, 197, akaMap[area[230]]);
    // The three values change order: the one at 239 goes first and the one at 235 last.
    Put16(r, 199, Get16(area, 239));
    Put16(r, 201, Get16(area, 237));
    Put16(r, 203, Get16(area, 235));
    const std::size_t textLength = std::min<std::size_t>(group.text.size(), 35);
    CopyCut(r, 205, reinterpret_cast<const std::uint8_t*>(group.text.data()), textLength);
    // The tag goes in twice, cut to 20 and to 12 bytes, with the NULs at 263 and 276.
    CopyCut(r, 243, area.data(), 20);
    CopyCut(r, 264, area.data(), 12);
    r[277] = group.number;
    return r;
}

// MSGAREAS.PB after the run that starts from `start`: its records, at least 200 of them; then
// letter by letter, each letter's areas in the reverse of index order, one
// record at board - 1, the file first grown to board + 1 records for every
// kind but 1.
Bytes ExpectedAreas(const BenchSetup& s, const std::array<GroupPlan, 26>& groups,
                    const std::array<std::uint8_t, 32>& akaMap, Bytes file) {
    // Drops a partial record at the end and fills up to 200 with zeros. An empty start, as for
    // "clear", gives 60000 bytes.
    file.resize(std::max<std::size_t>(file.size() / 300, 200) * 300, 0);
    const Bytes setupImage = s.setup.Build();
    std::array<std::vector<Bytes>, 26> byLetter;
    const std::size_t entries = s.indexFile.size() / 10;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = fixture::Get32(s.indexFile, i * 10 + 6);
        // Entries that point past the end of the area file are passed over, as are areas with bit
        // 2 of the options set.
        if (offset + 244 > s.areaFile.size()) continue;
        Bytes area(s.areaFile.begin() + offset, s.areaFile.begin() + offset + 244);
        if ((Get16(area, 227) & 4) != 0) continue;
        byLetter[static_cast<std::size_t>(area[226] - 'A')].push_back(std::move(area));
    }
    for (std::size_t letter = 0; letter < 26; ++letter) {
        // Order decides who wins a shared board, since the last write stays. Within a letter that
        // is the area listed first in the index; between letters it is the later letter.
        for (auto it = byLetter[letter].rbegin(); it != byLetter[letter].rend(); ++it) {
            const std::uint16_t board = Get16(*it, 224);
            // Board 32767 asks for 32768 records, one more than the old file holds, although its
            // own record is number 32766 from 0.
            if ((*it)[242] != 1) file.resize(std::max<std::size_t>(file.size(), (board + 1U) * 300), 0);
            const Bytes record = ExpectedAreaRecord(*it, groups[letter], setupImage, akaMap);
            // Boards start at 1; a 0 would wrap to a huge offset.
            const std::size_t at = (board - 1U) * 300;
            if (file.size() < at + 300) file.resize(at + 300, 0);
            std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return file;
}

// Board numbers: Hudson areas (kind 1) share boards 1..200; the others get
// boards spread over 201..32767, the highest one among them, and a few of
// them share a board with another area.
std::vector<std::uint16_t> OtherBoards(Draw& draw, std::size_t count) {
    // Holds the 32567 boards from 201 up. The count must not exceed that, or the resize below
    // would add boards of 0.
    std::vector<std::uint16_t> all(HighestBoard - LastHudsonBoard);
    std::iota(all.begin(), all.end(), static_cast<std::uint16_t>(LastHudsonBoard + 1));
    // A shuffle that stops after `count` places: each takes a random one of those not yet used, so
    // the chosen boards are all different at this point.
    for (std::size_t i = 0; i < count && i < all.size(); ++i) {
        std::swap(all[i], all[i + draw.Below(static_cast<std::uint32_t>(all.size() - i))]);
    }
    all.resize(count);
    if (count > 0 && std::find(all.begin(), all.end(), HighestBoard) == all.end()) all[0] = HighestBoard;
    // Makes shared boards on purpose, so that the order of writing shows in the expected file. The
    // copied entry may be a copy itself, so more than two areas can meet on one board.
    for (std::size_t i = 1; i < count; ++i) {
        if (draw.OneIn(100)) all[i] = all[draw.Below(static_cast<std::uint32_t>(i))];
    }
    return all;
}

}  // namespace

BenchSetup MakeBenchSetup(std::size_t areaCount, std::uint32_t seed) {
    if (areaCount > 6500) throw std::invalid_argument("at most 6500 areas");
    Draw draw{std::mt19937(seed)};
    BenchSetup s;
    s.areaCount = areaCount;

    // The system's addresses, each a node of its own, spread over the slots.
    s.setup.sysop = "Benchmark Sysop";
    std::vector<std::size_t> slots(32);
    std::iota(slots.begin(), slots.end(), 0);
    for (std::size_t i = 0; i < 32; ++i) std::swap(slots[i], slots[i + draw.Below(static_cast<std::uint32_t>(32 - i))]);
    // The shuffle may have put slot 0 anywhere. Moving it to the front hands it to the first
    // address made below.
    std::swap(*std::find(slots.begin(), slots.end(), 0), slots[0]);  // slot 0 is the main address
    std::vector<Address> own;
    for (std::size_t i = 0; i < OwnAddressCount; ++i) {
        // The second number, 100 + i, differs for each address, so they are distinct whatever the
        // drawn third number is. Every third address ends in 1 instead of 0.
        const Address a{static_cast<std::uint16_t>(1 + i % 4), static_cast<std::uint16_t>(100 + i),
                        static_cast<std::uint16_t>(1 + draw.Below(999)),
                        static_cast<std::uint16_t>(i % 3 == 2 ? 1 : 0)};
        s.setup.addresses[slots[i]] = a;
        own.push_back(a);
    }
    // Starts at 1 because an origin index of 0 means the area's own line.
    for (std::size_t i = 1; i < 20; ++i)
        s.setup.origins[i] = draw.Text("Origin " + std::to_string(i) + " ", draw.LongLength(60));

    // AKA.PRO: the own addresses at scattered record numbers among others.
    std::vector<Address> aka(AkaRecords);
    for (std::size_t i = 0; i < AkaRecords; ++i) {
        // First numbers of 90 to 98 can't collide with the system's own addresses, which use 1 to
        // 4, so each own address is found in one record only.
        aka[i] = {static_cast<std::uint16_t>(90 + draw.Below(9)), static_cast<std::uint16_t>(draw.Below(60000)),
                  static_cast<std::uint16_t>(draw.Below(60000)), 0};
    }
    std::array<std::uint8_t, 32> akaMap{};
    akaMap.fill(0xFF);
    std::vector<std::size_t> akaSlots(AkaRecords);
    std::iota(akaSlots.begin(), akaSlots.end(), 0);
    for (std::size_t i = 0; i < OwnAddressCount; ++i) {
        // Settles one more distinct record number per pass. akaMap then leads from the address
        // slot to that record, the answer a conversion has to find by searching AKA.PRO.
        std::swap(akaSlots[i], akaSlots[i + draw.Below(static_cast<std::uint32_t>(AkaRecords - i))]);
        aka[akaSlots[i]] = own[i];
        akaMap[slots[i]] = static_cast<std::uint8_t>(akaSlots[i]);
    }
    s.aka = fixture::AkaFile(aka);

    const std::array<GroupPlan, 26> groups = PlanGroups(draw, s.setup, s.control);

    // The areas, in file order.
    const std::size_t hudson = areaCount / 30;
    const std::vector<std::uint16_t> boards = OtherBoards(draw, areaCount - hudson);
    std::size_t nextBoard = 0;
    s.areas.areas.reserve(areaCount);
    for (std::size_t i = 0; i < areaCount; ++i) {
        Area a;
        // True for 33 of 1000 areas (29, 59 and so on to 989), the same as 1000 / 30, so nextBoard
        // ends exactly at the end of boards.
        const bool isHudson = i % 30 == 29;  // areaCount / 30 of them
        // Never 1, which is kept for the Hudson areas; kind 3 comes up half the time.
        a.baseKind = isHudson ? 1 : static_cast<std::uint8_t>(std::array{0, 2, 2, 3, 3, 3}[draw.Below(6)]);
        a.board = isHudson ? static_cast<std::uint16_t>(1 + draw.Below(LastHudsonBoard)) : boards[nextBoard++];
        a.tag = draw.Text("ECHO.", draw.LongLength(50));
        if (draw.OneIn(40)) a.tag = draw.Text("FULL.", 51);  // a tag without its NUL
        // One area in eight has no comment, so its record has to take the name from the tag.
        a.comment = draw.OneIn(8) ? std::string() : draw.Text("About ", draw.LongLength(60));
        a.path = a.board > LastHudsonBoard && !draw.OneIn(20) ? draw.Text("D:\\MSGBASE\\", draw.LongLength(50)) : "";
        a.origin = draw.OneIn(3) ? draw.Text("Own origin ", draw.LongLength(60)) : "";
        a.group = static_cast<char>('A' + draw.Below(26));
        // 0x0004 marks an area that must be left out. 0x0101 sets other bits, and such an area
        // must still be converted.
        a.options = draw.OneIn(50) ? 0x0004 : (draw.OneIn(10) ? 0x0101 : 0);
        a.originIndex = static_cast<std::uint8_t>(draw.OneIn(3) ? 0 : draw.Below(20));
        // One area in a hundred points at a slot without an address, which leads to 255 in its
        // record.
        a.akaIndex =
            static_cast<std::uint8_t>(draw.OneIn(100) ? slots[OwnAddressCount] : slots[draw.Below(OwnAddressCount)]);
        a.carry1 = static_cast<std::uint16_t>(draw.Below(32768));
        a.carry2 = static_cast<std::uint16_t>(draw.Below(32768));
        a.carry3 = static_cast<std::uint16_t>(draw.Below(32768));
        a.areaType = static_cast<std::uint8_t>(draw.Below(6));
        s.areas.areas.push_back(std::move(a));
    }
    // The index lists the records in an order of its own.
    std::vector<std::uint32_t> index(areaCount);
    for (std::size_t i = 0; i < areaCount; ++i) index[i] = s.areas.RecordOffset(i);
    // Shuffles the offsets, so reading areas in file order instead of index order would give a
    // different result on shared boards. The i + 1 keeps the bound right for zero areas.
    for (std::size_t i = 0; i + 1 < areaCount; ++i) {
        std::swap(index[i], index[i + draw.Below(static_cast<std::uint32_t>(areaCount - i))]);
    }
    s.areas.index = std::move(index);
    s.areaFile = s.areas.BuildAreaFile();
    s.indexFile = s.areas.BuildIndex();
    s.config = fixture::ConfigFile(4096);

    // The existing ProBoard files: every record of MSGAREAS.PB in use, with
    // bytes a run must keep where GEcho lists no area.
    s.msgAreas.resize(ExistingAreaRecords * 300);
    // Random bytes everywhere, so a record that is wrongly touched shows up in the comparison. The
    // size, 9830100 bytes, is a multiple of 4, so the last write ends at the end of the file.
    for (std::size_t i = 0; i < s.msgAreas.size(); i += 4) Put32(s.msgAreas, i, draw.engine());
    for (std::size_t k = 0; k < ExistingAreaRecords; ++k) Put16(s.msgAreas, k * 300, static_cast<std::uint16_t>(k + 1));
    s.msgGroups.resize(30 * 100);
    for (std::size_t i = 0; i < s.msgGroups.size(); i += 4) Put32(s.msgGroups, i, draw.engine());

    s.expectedGroups = ExpectedGroups(groups, s.setup);
    // The old file is passed by value. The model works on a copy, and s.msgAreas stays the input
    // that WriteInputs puts back before each run.
    s.expectedAreas = ExpectedAreas(s, groups, akaMap, s.msgAreas);
    s.expectedAreasCleared = ExpectedAreas(s, groups, akaMap, Bytes{});
    return s;
}

namespace {
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}
}  // namespace

// Removes the three directories first, so no file of an earlier run is left in them. Files
// directly in root, such as the captured output, stay.
void WriteInputs(const BenchSetup& s, const fs::path& root) {
    for (const char* dir : {"pb", "ge", "work"}) {
        fs::remove_all(root / dir);
        fs::create_directories(root / dir);
    }
    WriteFile(root / "ge" / "SETUP.GE", s.setup.Build());
    WriteFile(root / "ge" / "AREAFILE.GE", s.areaFile);
    WriteFile(root / "ge" / "AREAFILE.GEX", s.indexFile);
    WriteFile(root / "pb" / "AKA.PRO", s.aka);
    WriteFile(root / "pb" / "CONFIG.PRO", s.config);
    WriteFile(root / "pb" / "MSGAREAS.PB", s.msgAreas);
    WriteFile(root / "pb" / "MGROUPS.PB", s.msgGroups);
    WriteFile(root / "work" / "TARNO.CTL", Bytes(s.control.begin(), s.control.end()));
}

}  // namespace tarno::bench
