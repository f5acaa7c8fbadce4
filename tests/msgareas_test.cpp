// WriteAreas: the CONFIG.PRO check and MSGAREAS.PB. Record positions and the
// extension rules per base kind, the 300-byte record field by field, which of
// two areas with one board number wins, and the records left alone. Every
// expected byte comes from the record layout written out here as numbers:
//   0 area number, 2 name (31), 33 group mode, 34 area type, 35 base kind,
//   36 path (51), 117/119 level+flags 1, 123/125 level+flags 2,
//   129/131 level+flags 3, 135 origin (62), 197 address number,
//   199 carried word 3, 201 carried word 2, 203 carried word 1,
//   205 group text (36), 243 tag (21), 264 short tag (13), 277 group number.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

// Runs the converter end to end on small hand-made configurations and compares the resulting
// MSGAREAS.PB with bytes built independently. A test starts from BaseSetup, lists its areas and
// hands them to Convert, which writes the input files to a fresh scratch directory, runs the
// program in process and copies the exit code, output and file into an Outcome. The MsgAreaRecord
// tests look inside single records, while the MsgAreaFile tests look at file length, kept records
// and failures before writing. Board number N is expected in record N - 1, counted from zero, so
// most offsets start from board - 1 times R.
constexpr std::size_t R = 300;  // record size

// Groups A (mode U) and C (mode L) defined, B not: A is ProBoard group 1, C group 2.
const std::string ControlFile =
    "; message area tests\r\n"
    "A U 00010 AB- 00020 1- 00030 Z6- Group text of A, longer than thirty-five characters\r\n"
    "C L 00100 - 00200 X- 65535 - -\r\n"
    "; end\r\n";
// Letters A to Z count down from bit 31 to bit 6, and the digits 1 to 6 from bit 5 to bit 0. AB
// therefore sets bits 31 and 30, giving 0xC0000000, while Z6 sets bits 6 and 0, giving 0x41. The
// hyphen adds no bit.
constexpr std::uint32_t FlagsAB = 0xC0000000u;
constexpr std::uint32_t Flags1 = 0x00000020u;
constexpr std::uint32_t FlagsZ6 = 0x00000041u;
// X is two letters before Z, so it lands on bit 8.
constexpr std::uint32_t FlagsX = 0x00000100u;

// Own addresses: slot 0 2:280/1, slot 1 2:280/1.1, slot 2 empty, slot 3
// 21:1/100; ProBoard lists 21:1/100, 2:280/1.1, 2:280/1 -> AkaMap 2, 1, 255, 0.
StandardSetup BaseSetup() {
    // The setup is returned by value, so a test can change its copy without affecting another
    // test. The area list is left empty here and has to be filled by the test.
    StandardSetup s = StandardSetup::Make();
    s.control = ControlFile;
    s.setup.origins = {};
    s.setup.origins[1] = "";
    s.setup.origins[3] = "Third origin";
    // Index 19 is the highest origin index that the range test below accepts, and the text is the
    // longest the field can hold.
    s.setup.origins[19] = std::string(61, 'n');  // no NUL within its field
    s.aka = {{21, 1, 100, 0}, {2, 280, 1, 1}, {2, 280, 1, 0}};
    s.areas.areas.clear();
    return s;
}

// Kind 1 and group A are the defaults because they bring the fewest side effects: no path is
// copied, and group A is defined in the control file. Designated initializers must follow the
// order in which Area declares its members, so moving a member there breaks this line.
Area Simple(std::string tag, std::uint16_t board, std::uint8_t baseKind = 1, char group = 'A') {
    return Area{.tag = std::move(tag), .board = board, .group = group, .baseKind = baseKind};
}

// An absent file and an empty one both leave msgAreas empty, so a test about creation has to look
// at msgAreasExists.
struct Outcome {
    RunResult result;
    Bytes msgAreas;
    bool msgAreasExists = false;
};

// Patches the raw AREAFILE.GE: called with the file and the offset of each record.
using Patch = std::function<void(Bytes& file, std::size_t index, std::size_t at)>;

// The setup is taken by value and each call has its own scratch directory, so one test can call
// this repeatedly with the same setup and no run sees the output of an earlier one.
Outcome Convert(StandardSetup s, const Patch& patch = nullptr, const std::vector<std::string>& arguments = {}) {
    Scratch scratch;
    s.WriteTo(scratch);
    // A patch reaches bytes that the Area text fields cannot express, such as junk behind a NUL.
    // The patched file has to be written after WriteTo, otherwise the regular area file would
    // replace it. An empty std::function tests false and skips this step.
    if (patch) {
        Bytes file = s.areas.BuildAreaFile();
        for (std::size_t i = 0; i < s.areas.areas.size(); ++i) patch(file, i, s.areas.RecordOffset(i));
        scratch.Write(scratch.Ge() / "AREAFILE.GE", file);
    }
    Outcome out;
    out.result = RunInProcess(scratch.Work(), arguments, scratch.Environment());
    out.msgAreasExists = std::filesystem::exists(scratch.Pb() / "MSGAREAS.PB");
    // The bytes are read while the scratch directory is still in scope, so the returned Outcome
    // does not depend on it.
    if (out.msgAreasExists) out.msgAreas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    return out;
}

// An empty msgAreas argument still sets the optional, so the run finds an existing file of zero
// length. To test an absent file, reset the optional and call Convert directly, because a run
// without the file and without "clear" ends with exit code 255.
Outcome ConvertAreas(std::vector<Area> areas, Bytes msgAreas = {}) {
    StandardSetup s = BaseSetup();
    s.areas.areas = std::move(areas);
    s.msgAreas = std::move(msgAreas);
    return Convert(s);
}

// There is no bounds check: the file must hold at least (k + 1) * R bytes. For k = 299 the copy
// covers bytes 89700 to 89999. Callers assert the exit code or the file size beforehand.
Bytes RecordAt(const Bytes& file, std::size_t k) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(k * R), file.begin() + static_cast<std::ptrdiff_t>(k * R + R));
}

Bytes Field(const Bytes& record, std::size_t at, std::size_t size) {
    return Bytes(record.begin() + static_cast<std::ptrdiff_t>(at), record.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// The rest of the field is zero, so comparing a whole field also proves that nothing follows the
// text. Asking for one byte more than the text, as in TextField("AREA", 5), checks the terminating
// NUL and rules out a longer tag.
Bytes TextField(std::string_view text, std::size_t size) {
    Bytes b(size, 0);
    PutText(b, 0, text);
    return b;
}

// The range is half open: `to` is the first byte not looked at. An empty range counts as all zero.
bool AllZero(const Bytes& b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t x) { return x == 0; });
}

// A MSGAREAS.PB of `count` records, record k filled with the byte k % 251 + 1,
// and `tail` bytes of 0xEE after them.
Bytes PatternedFile(std::size_t count, std::size_t tail = 0) {
    Bytes b(count * R + tail, 0xEE);
    // The fill byte runs from 1 to 251 and is never 0, so a kept record cannot be mistaken for a
    // blank new one. The counts used here stay at or below 250, which also gives each record its
    // own byte and exposes a record that moved.
    for (std::size_t k = 0; k < count; ++k) std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(k * R), R, static_cast<std::uint8_t>(k % 251 + 1));
    return b;
}

// The check for an empty list is needed because back() on an empty container is undefined
// behaviour. A run without output gives an empty string and the comparison fails normally.
std::string LastLine(const Outcome& out) { return out.result.Lines().empty() ? "" : out.result.Lines().back(); }

TEST(MsgAreaRecord, EveryByteOfAFullRecord) {
    // The numeric fields hold values that differ from each other where it matters, so swapped
    // fields show up. The three carried words 1111, 2222 and 3333 are the clearest case, since the
    // record stores them in reverse order.
    Area a{.tag = "FULL.TAG", .comment = "Full comment", .path = "C:\\MSGS\\FULL", .origin = "Own origin",
           .board = 300, .group = 'A', .originIndex = 0, .akaIndex = 0, .carry1 = 1111, .carry2 = 2222,
           .carry3 = 3333, .areaType = 4, .baseKind = 2};
    const Outcome out = ConvertAreas({a});
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    // Board 300 is record 299, yet 301 records are expected, because an area whose kind is not 1
    // makes the file reach one record beyond its own. This assertion also guards the record
    // accesses below.
    ASSERT_EQ(out.msgAreas.size(), 301 * R);

    // Starting from zeros and comparing the whole record means that bytes not set below must be
    // zero in the output too, including the gaps between fields.
    Bytes expected(R, 0);
    Put16(expected, 0, 300);
    PutText(expected, 2, "Full comment");
    expected[33] = 2;  // mode U
    expected[34] = 3;  // GEcho type 4
    expected[35] = 2;
    PutText(expected, 36, "C:\\MSGS\\FULL");
    Put16(expected, 117, 10);
    Put32(expected, 119, FlagsAB);
    Put16(expected, 123, 20);
    Put32(expected, 125, Flags1);
    Put16(expected, 129, 30);
    Put32(expected, 131, FlagsZ6);
    PutText(expected, 135, "Own origin");
    Put16(expected, 197, 2);  // slot 0 is AKA.PRO record 2
    Put16(expected, 199, 3333);
    Put16(expected, 201, 2222);
    Put16(expected, 203, 1111);
    PutText(expected, 205, std::string("Group text of A, longer than thirty-five characters").substr(0, 35));
    PutText(expected, 243, "FULL.TAG");
    PutText(expected, 264, "FULL.TAG");
    expected[277] = 1;
    EXPECT_EQ(RecordAt(out.msgAreas, 299), expected);
    for (std::size_t k = 0; k < 301; ++k) {
        if (k != 299) {
            EXPECT_TRUE(AllZero(out.msgAreas, k * R, k * R + R)) << "record " << k;
        }
    }
}

// The name is taken from the comment, or from the tag if the comment starts with a NUL. It is a
// raw copy of 30 bytes with a zero in byte 30, so bytes behind the NUL come along. The two tag
// fields are cut to 20 and 12 characters.
TEST(MsgAreaRecord, NameTagAndShortTagFromTheRawFields) {
    struct Case {
        const char* name;
        std::function<void(Bytes&, std::size_t)> patch;  // on the record at the offset
        Bytes name31, tag21, shortTag13;
    };
    // The view carries its own length, so embedded NULs are copied too. That is why the literals
    // below are wrapped in std::string with an explicit length: without it the string would end at
    // the first NUL.
    auto raw = [](Bytes& f, std::size_t at, std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) f[at + i] = static_cast<std::uint8_t>(bytes[i]);
    };
    const std::string tag25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    // The tag fills bytes 0 to 24, byte 25 stays NUL, the leftover wxyz lands in bytes 26 to 29,
    // and byte 30 is zero.
    Bytes name25(31, 0);
    PutText(name25, 0, tag25);
    PutText(name25, 26, "wxyz");
    const std::string sixtyOne(61, 'c');
    Bytes junkName(31, 0);
    PutText(junkName, 0, "Hi");
    // Forty j bytes follow the NUL in the input, but "Hi" and the NUL use 3 of the 30 copied
    // bytes, which leaves room for 27.
    PutText(junkName, 3, std::string(27, 'j'));
    const std::vector<Case> cases{
        {"comment", [&](Bytes& f, std::size_t at) { raw(f, at, std::string("TAG\0", 4)); raw(f, at + 51, "A comment"); },
         TextField("A comment", 31), TextField("TAG", 21), TextField("TAG", 13)},
        {"comment beginning with a NUL",
         [&](Bytes& f, std::size_t at) {
             raw(f, at, std::string("SHORT.TAG\0", 10));
             raw(f, at + 51, std::string("\0ignored comment", 16));
         },
         TextField("SHORT.TAG", 31), TextField("SHORT.TAG", 21), TextField("SHORT.TAG", 13)},
        {"a 25-character tag",
         [&](Bytes& f, std::size_t at) {
             raw(f, at, tag25 + std::string("\0wxyz", 5));
             raw(f, at + 51, std::string("\0", 1));
         },
         name25, TextField(tag25.substr(0, 20), 21), TextField(tag25.substr(0, 12), 13)},
        {"comment without a NUL", [&](Bytes& f, std::size_t at) { raw(f, at + 51, sixtyOne); },
         TextField(sixtyOne.substr(0, 30), 31), Bytes(21, 0), Bytes(13, 0)},
        {"bytes after the comment's NUL",
         [&](Bytes& f, std::size_t at) { raw(f, at + 51, "Hi" + std::string(1, '\0') + std::string(40, 'j')); },
         junkName, Bytes(21, 0), Bytes(13, 0)},
        {"a 50-character tag without a NUL in the first 30",
         [&](Bytes& f, std::size_t at) { raw(f, at, std::string(50, 't')); },
         TextField(std::string(30, 't'), 31), TextField(std::string(20, 't'), 21), TextField(std::string(12, 't'), 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandardSetup s = BaseSetup();
        s.areas.areas = {Simple("", 5)};
        const Outcome out = Convert(s, [&](Bytes& f, std::size_t, std::size_t at) {
            // The first 112 bytes of the area record are the tag (51) and the comment (61). They
            // are cleared before the case writes its own bytes, so nothing left by the fixture can
            // leak into the raw copy.
            std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(at), 112, 0);
            c.patch(f, at);
        });
        ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
        const Bytes record = RecordAt(out.msgAreas, 4);
        EXPECT_EQ(Field(record, 2, 31), c.name31);
        EXPECT_EQ(Field(record, 243, 21), c.tag21);
        EXPECT_EQ(Field(record, 264, 13), c.shortTag13);
    }
}

TEST(MsgAreaRecord, AreaTypeMapping) {
    // Types 0 and 3 share one result, and the values 5 and 255, beyond the known types, fall back
    // to 0, the same as type 2.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> types{{0, 2}, {1, 1}, {2, 0}, {3, 2}, {4, 3}, {5, 0}, {255, 0}};
    std::vector<Area> areas;
    for (std::size_t i = 0; i < types.size(); ++i) {
        Area a = Simple("T" + std::to_string(i), static_cast<std::uint16_t>(10 + i));
        a.areaType = types[i].first;
        areas.push_back(a);
    }
    const Outcome out = ConvertAreas(areas);
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Board 10 + i is record 9 + i. For i = 4 the byte is 13 * 300 + 34 = 3934 and must be 3.
        EXPECT_EQ(out.msgAreas.at((9 + i) * R + 34), types[i].second) << "GEcho type " << int(types[i].first);
    }
}

TEST(MsgAreaRecord, BaseKindAndPath) {
    struct Case {
        std::uint8_t kind;
        std::uint16_t board;
        std::string path;
        std::uint8_t kindByte;
        Bytes pathField;
    };
    // Three characters plus 48 make 51, which fills the whole path field of the area record and
    // leaves no room for a NUL.
    const std::string long51 = "E:\\" + std::string(48, 'l');
    // A path is copied only if the kind is not 1 and the board is above 200. Boards 200 and 201
    // sit on either side of that limit. The kind byte is stored either way, with kind 1 becoming
    // 0.
    const std::vector<Case> cases{
        {1, 300, "C:\\PB\\ONE", 0, Bytes(51, 0)},  // kind 1 never gets a path
        {0, 300, "C:\\PB\\ZERO", 0, TextField("C:\\PB\\ZERO", 51)},
        {2, 201, "C:\\PB\\TWO", 2, TextField("C:\\PB\\TWO", 51)},
        {3, 200, "C:\\PB\\THREE", 3, Bytes(51, 0)},  // board 200: no path taken
        {4, 300, "C:\\PB\\FOUR", 4, TextField("C:\\PB\\FOUR", 51)},
        {3, 300, "", 3, Bytes(51, 0)},
        {3, 300, long51, 3, TextField(long51.substr(0, 50), 51)},  // no NUL in the area record: cut to 50
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.board) + " " + c.path);
        Area a = Simple("PATH", c.board, c.kind);
        a.path = c.path;
        a.origin = "Origin";
        const Outcome out = ConvertAreas({a});
        ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
        const Bytes record = RecordAt(out.msgAreas, c.board - 1u);
        EXPECT_EQ(record[35], c.kindByte);
        EXPECT_EQ(Field(record, 36, 51), c.pathField);
        // Bytes 87 to 116 lie between the path and the first level. They must stay zero even if
        // the source path has no NUL.
        EXPECT_TRUE(AllZero(record, 87, 117));
        // The origin is expected at its usual offset whether or not a path was taken, so a skipped
        // path must not shift later fields.
        EXPECT_EQ(Field(record, 135, 7), TextField("Origin", 7));
    }
}

TEST(MsgAreaRecord, OriginFromTheAreaOrFromTheSystemFile) {
    struct Case {
        std::uint8_t index;
        Bytes origin62;
    };
    // Index 0 selects the area's own origin, copied raw: text in bytes 0 to 9, NUL in byte 10, k
    // in bytes 11 to 60 and a zero in byte 61. Other indexes select a system origin and must show
    // no trace of this text.
    Bytes own(62, 0);
    PutText(own, 0, "Own origin");
    PutText(own, 11, std::string(50, 'k'));  // the raw bytes after the NUL
    const std::vector<Case> cases{
        {0, own},
        {3, TextField("Third origin", 62)},
        {1, Bytes(62, 0)},  // an empty system origin text, not the area's own
        {19, TextField(std::string(61, 'n'), 62)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        StandardSetup s = BaseSetup();
        Area a = Simple("ORIGIN", 5);
        a.originIndex = c.index;
        s.areas.areas = {a};
        // The own origin is planted in the raw record for each case, so a wrong fallback to it
        // would be visible when a system origin is asked for.
        const Outcome out = Convert(s, [](Bytes& f, std::size_t, std::size_t at) {
            PutText(f, at + 163, "Own origin");
            PutText(f, at + 163 + 11, std::string(50, 'k'));
        });
        ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
        EXPECT_EQ(Field(RecordAt(out.msgAreas, 4), 135, 62), c.origin62);
    }
}

TEST(MsgAreaRecord, AddressNumberFromTheAddressMap) {
    // A slot without a matching ProBoard address gives 255. Slot 31 is the highest index accepted,
    // since 32 stops the run.
    const std::vector<std::pair<std::uint8_t, std::uint16_t>> slots{{0, 2}, {1, 1}, {2, 255}, {3, 0}, {31, 255}};
    std::vector<Area> areas;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Area a = Simple("AKA" + std::to_string(i), static_cast<std::uint16_t>(20 + i));
        a.akaIndex = slots[i].first;
        areas.push_back(a);
    }
    const Outcome out = ConvertAreas(areas);
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(Get16(out.msgAreas, (19 + i) * R + 197), slots[i].second) << "slot " << int(slots[i].first);
    }
}

TEST(MsgAreaRecord, GroupFields) {
    // A defined (group 1), C defined (group 2: B is not defined), Q not defined.
    const Outcome out = ConvertAreas({Simple("IN.A", 5, 1, 'A'), Simple("IN.C", 6, 1, 'C'), Simple("IN.Q", 7, 1, 'Q')});
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    const Bytes c = RecordAt(out.msgAreas, 5);
    EXPECT_EQ(c[33], 3);  // mode L
    EXPECT_EQ(Get16(c, 117), 100);
    EXPECT_EQ(Get32(c, 119), 0u);
    EXPECT_EQ(Get16(c, 123), 200);
    EXPECT_EQ(Get32(c, 125), FlagsX);
    EXPECT_EQ(Get16(c, 129), 65535);
    EXPECT_EQ(Get32(c, 131), 0u);
    // The text in the control file is a lone hyphen, which means no text and is not copied as a
    // character.
    EXPECT_TRUE(AllZero(c, 205, 241));
    EXPECT_EQ(c[277], 2);
    EXPECT_TRUE(AllZero(c, 278, 281));

    // An area whose group is not defined still gets its record. Only the group's mode, levels,
    // flags, text and number stay zero.
    const Bytes q = RecordAt(out.msgAreas, 6);
    EXPECT_EQ(Get16(q, 0), 7);
    EXPECT_EQ(q[33], 0);
    EXPECT_TRUE(AllZero(q, 117, 135));
    EXPECT_TRUE(AllZero(q, 205, 241));
    EXPECT_EQ(q[277], 0);
    EXPECT_EQ(Field(q, 243, 5), TextField("IN.Q", 5));

    const Bytes a = RecordAt(out.msgAreas, 4);
    EXPECT_EQ(Field(a, 205, 36), TextField("Group text of A, longer than thirty", 36));
    EXPECT_EQ(a[277], 1);
}

// 32767 is the largest accepted value; 32768 stops the run in the next test. Three different
// values make sure that no word ends up in another's place.
TEST(MsgAreaRecord, CarriedWordsUpTo32767) {
    Area a = Simple("CARRY", 5);
    a.carry1 = 32767;
    a.carry2 = 1;
    a.carry3 = 0;
    const Outcome out = ConvertAreas({a});
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    EXPECT_EQ(Get16(out.msgAreas, 4 * R + 199), 0);
    EXPECT_EQ(Get16(out.msgAreas, 4 * R + 201), 1);
    EXPECT_EQ(Get16(out.msgAreas, 4 * R + 203), 32767);
}

TEST(MsgAreaRecord, ValuesOutOfRangeAreCheckedStopsAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Area&)> change;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"origin index 20", [](Area& a) { a.originIndex = 20; }, 201},
        {"origin index 255", [](Area& a) { a.originIndex = 255; }, 201},
        {"address index 32", [](Area& a) { a.akaIndex = 32; }, 201},
        {"carried word 1 above 32767", [](Area& a) { a.carry1 = 32768; }, 201},
        {"carried word 2 above 32767", [](Area& a) { a.carry2 = 40000; }, 201},
        {"carried word 3 above 32767", [](Area& a) { a.carry3 = 65535; }, 201},
        {"board 32768, kind 1", [](Area& a) { a.board = 32768; }, 201},
        {"board 40000, kind 3", [](Area& a) { a.board = 40000; a.baseKind = 3; }, 201},
        {"board 0, kind 1", [](Area& a) { a.board = 0; }, 215},
        {"board 0, kind 3", [](Area& a) { a.board = 0; a.baseKind = 3; }, 215},
    };
    // With 210 records the file already exceeds the minimum of 200, and comparing all of it
    // catches even a single changed record.
    const Bytes before = PatternedFile(210);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Area bad = Simple("BAD", 5, 1, 'C');
        c.change(bad);
        // A good area written before the bad one (group A comes first).
        const Outcome out = ConvertAreas({Simple("GOOD", 3, 1, 'A'), bad}, before);
        EXPECT_EQ(out.result.exitCode, c.exitCode);
        const auto steps = out.result.Steps();
        // Without this check, size() - 2 would wrap around to a huge index for a list of fewer
        // than two steps.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[steps.size() - 2], "Creating new MSGAREAS.PB");
        EXPECT_EQ(steps.back(), "Runtime error " + std::to_string(c.exitCode) + " at WriteAreas.");
        EXPECT_EQ(out.msgAreas, before);
    }
}

TEST(MsgAreaFile, RecordCountsAndPositions) {
    struct Case {
        std::uint8_t kind;
        std::uint16_t board;
        std::size_t existing;  // records before the run
        std::size_t records;   // after it
    };
    // The file has at least 200 records and never shrinks. Kind 1 needs as many records as its
    // board number; the other kinds need one more. Board 201 thus gives 201 records for kind 1 and
    // 202 for kind 2. In a file of 250 records, kind 3 at board 249 changes no length, while board
    // 250 makes it 251.
    const std::vector<Case> cases{
        {1, 5, 0, 200},       {1, 200, 0, 200},     {1, 201, 0, 201},   {1, 202, 0, 202},
        {1, 250, 0, 250},     {1, 32767, 0, 32767}, {1, 5, 250, 250},   {1, 260, 250, 260},
        {0, 5, 0, 200},       {0, 199, 0, 200},     {0, 200, 0, 201},   {2, 201, 0, 202},
        {3, 250, 0, 251},     {3, 5, 250, 250},     {3, 250, 250, 251}, {3, 249, 250, 250},
        {2, 32767, 0, 32768}, {4, 300, 0, 301},     {255, 10, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " board " + std::to_string(c.board) + " in " +
                     std::to_string(c.existing));
        const Bytes before = PatternedFile(c.existing);
        const Outcome out = ConvertAreas({Simple("AREA", c.board, c.kind)}, before);
        ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
        ASSERT_EQ(out.msgAreas.size(), c.records * R);
        for (std::size_t k = 0; k < c.records; ++k) {
            // The order of the branches matters: the area's own record may lie inside the old part
            // of the file, where it must be new and not equal to the old bytes.
            if (k == c.board - 1u) {
                EXPECT_EQ(Get16(out.msgAreas, k * R), c.board);
                EXPECT_EQ(Field(out.msgAreas, k * R + 243, 5), TextField("AREA", 5));
            } else if (k < c.existing) {
                ASSERT_EQ(RecordAt(out.msgAreas, k), RecordAt(before, k)) << "record " << k;
            } else {
                ASSERT_TRUE(AllZero(out.msgAreas, k * R, k * R + R)) << "record " << k;
            }
        }
    }
}

TEST(MsgAreaFile, KindOneAreaPastTheEndAfterAnExtension) {
    // Group A (kind 3, board 205) is written first and makes 206 records;
    // then group C's kind-1 area at board 300 lies past the end.
    const Outcome out = ConvertAreas({Simple("EXTENDS", 205, 3, 'A'), Simple("PAST", 300, 1, 'C')});
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    ASSERT_EQ(out.msgAreas.size(), 300 * R);
    EXPECT_EQ(Get16(out.msgAreas, 204 * R), 205);
    EXPECT_EQ(Get16(out.msgAreas, 299 * R), 300);
    for (std::size_t k = 0; k < 300; ++k) {
        // Records 205 to 298 are the gap between the two areas and must be filled with zeros, not
        // left out or undefined.
        if (k != 204 && k != 299) {
            ASSERT_TRUE(AllZero(out.msgAreas, k * R, k * R + R)) << "record " << k;
        }
    }
}

TEST(MsgAreaFile, PartialTrailingRecord) {
    struct Case {
        const char* name;
        std::size_t existing;
        std::uint8_t kind;
        std::uint16_t board;
        std::size_t size;  // after the run
    };
    const std::vector<Case> cases{
        // Under 200 whole records: the first appended record replaces the tail.
        {"100 records and a tail", 100, 1, 5, 200 * R},
        // 200 or more: the tail stays unless the file grows over it.
        {"250 records and a tail, area inside", 250, 1, 5, 250 * R + 150},
        {"250 records and a tail, kind 3 extends", 250, 3, 260, 261 * R},
        {"250 records and a tail, kind 1 right after", 250, 1, 251, 251 * R},
        {"250 records and a tail, kind 1 past the end", 250, 1, 253, 253 * R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 150 extra bytes are half a record. With 100 whole records the file is 30150 bytes
        // long, and the first added record starts at 30000, over the tail, not behind it.
        const Bytes before = PatternedFile(c.existing, 150);
        const Outcome out = ConvertAreas({Simple("AREA", c.board, c.kind)}, before);
        ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
        ASSERT_EQ(out.msgAreas.size(), c.size);
        // The division drops the half record, so the loop visits whole records only; the tail is
        // compared separately below.
        for (std::size_t k = 0; k < c.size / R; ++k) {
            if (k == c.board - 1u) {
                EXPECT_EQ(Get16(out.msgAreas, k * R), c.board);
            } else if (k < c.existing) {
                ASSERT_EQ(RecordAt(out.msgAreas, k), RecordAt(before, k)) << "record " << k;
            } else {
                ASSERT_TRUE(AllZero(out.msgAreas, k * R, k * R + R)) << "record " << k;
            }
        }
        // This holds only for the case where the file does not grow: 75150 bytes leave a remainder
        // of 150.
        if (c.size % R != 0) {
            EXPECT_TRUE(std::equal(before.end() - 150, before.end(), out.msgAreas.end() - 150));
        }
    }
}

TEST(MsgAreaFile, RecordsOfUnlistedAreasAreKept) {
    const Bytes before = PatternedFile(250);
    const Outcome out = ConvertAreas({Simple("ONE", 5), Simple("TWO", 12, 3, 'C')}, before);
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    ASSERT_EQ(out.msgAreas.size(), 250 * R);
    for (std::size_t k = 0; k < 250; ++k) {
        if (k == 4 || k == 11) continue;
        ASSERT_EQ(RecordAt(out.msgAreas, k), RecordAt(before, k)) << "record " << k;
    }
    EXPECT_EQ(Get16(out.msgAreas, 4 * R), 5);
    EXPECT_EQ(Get16(out.msgAreas, 11 * R), 12);
    EXPECT_TRUE(AllZero(out.msgAreas, 11 * R + 36, 11 * R + 117));  // a whole new record, not a patch
}

TEST(MsgAreaFile, LaterWrittenAreaWinsABoardNumber) {
    // Index order: B1, A1, C-first, C-second. Letters are written A..Z; within
    // C the list is the reverse of index order, so C-first is written last.
    const Outcome out = ConvertAreas({Simple("B.ONE", 10, 1, 'B'), Simple("A.ONE", 10, 3, 'A'),
                                      Simple("C.FIRST", 11, 1, 'C'), Simple("C.SECOND", 11, 2, 'C')});
    ASSERT_EQ(out.result.exitCode, 0) << out.result.output;
    EXPECT_EQ(Field(out.msgAreas, 9 * R + 243, 6), TextField("B.ONE", 6));
    EXPECT_EQ(Field(out.msgAreas, 10 * R + 243, 8), TextField("C.FIRST", 8));
}

TEST(MsgAreaFile, ConfigurationIsCheckedFirst) {
    struct Case {
        const char* name;
        std::optional<std::size_t> configSize;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no CONFIG.PRO", std::nullopt, "Unable to open CONFIG.PRO"},
        {"1999 bytes", 1999, "Error reading CONFIG.PRO"},
        {"empty", 0, "Error reading CONFIG.PRO"},
    };
    for (const Case& c : cases) {
        // Both variants must report the CONFIG.PRO problem. Without MSGAREAS.PB this proves the
        // order of the checks, since otherwise the missing area file would be reported.
        for (const bool withAreaFile : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withAreaFile ? "" : ", no MSGAREAS.PB"));
            StandardSetup s = BaseSetup();
            s.areas.areas = {Simple("AREA", 5)};
            s.msgAreas = withAreaFile ? std::optional<Bytes>(PatternedFile(3)) : std::nullopt;
            Scratch scratch;
            s.WriteTo(scratch);
            // WriteTo has already placed a usable CONFIG.PRO, so it is removed first. The file can
            // only be changed between WriteTo and the run, which is why this test does not use
            // Convert.
            std::filesystem::remove(scratch.Pb() / "CONFIG.PRO");
            // The condition asks whether a size is given, not whether it is nonzero: size 0 writes
            // an empty file and expects a read error, while nullopt leaves the file missing and
            // expects an open error.
            if (c.configSize) scratch.Write(scratch.Pb() / "CONFIG.PRO", ConfigFile(*c.configSize));
            const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
            EXPECT_EQ(result.exitCode, 255);
            const auto steps = result.Steps();
            ASSERT_GE(steps.size(), 2u);
            EXPECT_EQ(steps[steps.size() - 2], "Creating new MSGAREAS.PB");
            EXPECT_EQ(steps.back(), c.message);
            // A failed run neither creates the area file nor removes one that was there.
            EXPECT_EQ(std::filesystem::exists(scratch.Pb() / "MSGAREAS.PB"), withAreaFile);
            if (withAreaFile) {
                EXPECT_EQ(scratch.Read(scratch.Pb() / "MSGAREAS.PB"), PatternedFile(3));
            }
        }
    }
    // Exactly 2000 bytes, or more, will do.
    for (const std::size_t size : {std::size_t{2000}, std::size_t{5000}}) {
        StandardSetup s = BaseSetup();
        s.areas.areas = {Simple("AREA", 5)};
        s.config = ConfigFile(size);
        EXPECT_EQ(Convert(s).result.exitCode, 0) << size;
    }
}

TEST(MsgAreaFile, MissingAreaFileIsCreatedOnlyByClear) {
    StandardSetup s = BaseSetup();
    s.areas.areas = {Simple("AREA", 5)};
    s.msgAreas.reset();
    const Outcome missing = Convert(s);
    EXPECT_EQ(missing.result.exitCode, 255);
    EXPECT_EQ(LastLine(missing), "Unable to open MSGAREAS.PB");
    EXPECT_FALSE(missing.msgAreasExists);

    const Outcome cleared = Convert(s, nullptr, {"clear"});
    EXPECT_EQ(cleared.result.exitCode, 0) << cleared.result.output;
    ASSERT_EQ(cleared.msgAreas.size(), 200 * R);
    EXPECT_EQ(Get16(cleared.msgAreas, 4 * R), 5);

    // "clear" empties an existing file first: none of its records survive.
    s.msgAreas = PatternedFile(250);
    const Outcome refilled = Convert(s, nullptr, {"clear"});
    EXPECT_EQ(refilled.result.exitCode, 0) << refilled.result.output;
    // The old file had 250 records. The result of 200 shows that the length is worked out anew
    // after clearing, not carried over.
    ASSERT_EQ(refilled.msgAreas.size(), 200 * R);
    for (std::size_t k = 0; k < 200; ++k) {
        if (k != 4) {
            ASSERT_TRUE(AllZero(refilled.msgAreas, k * R, k * R + R)) << "record " << k;
        }
    }
}

}  // namespace
}  // namespace tarno::fixture
