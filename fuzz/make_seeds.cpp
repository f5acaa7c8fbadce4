// Writes the seed corpora of the fuzz targets, one folder per target under
// the folder given as the argument. Every seed is made by the project's own
// fixture builders: valid set-ups and the near-misses around each rule.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "support/fixtures.hpp"
#include "support/show_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tarno::fixture;
using tarno::fuzz::JoinParts;
using tarno::fuzz::PartSeparator;

namespace {

// Set once from the argument in main, before the first Seed call, which builds its paths on it.
fs::path root;

// Writes one seed as root/target/name. An existing seed of that name is replaced, so two seeds of
// one target need different names.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A set-up of `count` areas of mixed kinds, groups and board numbers.
AreaFiles ManyAreas(std::size_t count) {
    AreaFiles files;
    for (std::size_t i = 0; i < count; ++i) {
        Area area;
        area.tag = "AREA." + std::to_string(i);
        area.comment = i % 3 == 0 ? "" : "Area number " + std::to_string(i);
        area.path = i % 2 == 0 ? "C:\\MSGS\\A" + std::to_string(i) : "";
        area.origin = "Origin " + std::to_string(i);
        // 37 and 400 share no factor, so the first 400 areas get different board numbers, out of
        // order and within 1 to 400: area 1 gets 38, area 10 gets 371, area 11 gets 8.
        area.board = static_cast<std::uint16_t>(1 + (i * 37) % 400);
        area.group = static_cast<char>('A' + i % 4);
        area.options = i % 7 == 0 ? 4 : 0;
        area.originIndex = static_cast<std::uint8_t>(i % 4);
        area.akaIndex = static_cast<std::uint8_t>(i % 2);
        area.areaType = static_cast<std::uint8_t>(i % 6);
        area.baseKind = static_cast<std::uint8_t>(1 + i % 3);
        files.areas.push_back(area);
    }
    return files;
}

// Old file contents that are easy to recognise: each 300-byte record starts with its number from
// 1, cut to eight bits, and the other bytes follow i % 253, which does not repeat in step with the
// records. The tail is the start of one more record, so Records(205, 17) is 61517 bytes and its
// tail begins with 206.
Bytes Records(std::size_t count, std::size_t tail) {
    Bytes b(count * 300 + tail);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 300 == 0 ? i / 300 + 1 : i % 253);
    return b;
}

// The run target's parts: options, then the eight files.
Bytes RunInput(const StandardSetup& s, std::uint8_t flags, std::uint8_t absent) {
    // The order is fixed, since the run target tells the files apart only by position. A file the
    // set-up does not have still gets an empty part, so that the ones after it keep their places.
    std::vector<Bytes> parts{Bytes{flags, absent},
                             s.setup.Build(),
                             Text(s.control),
                             s.areas.BuildAreaFile(),
                             s.areas.BuildIndex(),
                             AkaFile(s.aka),
                             s.config,
                             s.msgAreas.value_or(Bytes{}),
                             s.msgGroups.value_or(Bytes{})};
    std::uint8_t missing = absent;
    // An empty part alone would be written as an empty file; the bit makes the file absent. Bit k
    // stands for part k + 1, so MSGAREAS.PB, part 7, has bit 6.
    if (!s.msgAreas) missing |= 1u << 6;
    if (!s.msgGroups) missing |= 1u << 7;
    parts[0][1] = missing;
    return JoinParts(parts);
}

// A tarno-show area record with every kind of field filled.
Bytes ShowArea(std::uint16_t number, const std::string& name, const std::string& tag, std::uint8_t group,
               std::uint8_t mode, std::uint16_t level) {
    // The path takes at most eight characters of the tag, so "FIRST.AREA" gives "FIRST.AR". One
    // level yields three different ones, 10 giving 10, 20 and 30, so that swapped levels would
    // show.
    return AreaRecord({.number = number, .name = name, .path = "C:\\MSGS\\" + tag.substr(0, 8), .origin = "Origin",
                       .groupText = "Group text", .tag = tag, .mode = mode, .type = 2, .group = group,
                       .levels = {level, static_cast<std::uint16_t>(level * 2), static_cast<std::uint16_t>(level * 3)},
                       .flags = {FlagA, FlagB, Flag1}, .address = 255});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarno_fuzz_seeds FOLDER\n");
        return 2;
    }
    root = argv[1];
    // Kept constant: the seeds below change copies of it, so one seed's changes do not leak into
    // another kind.
    const StandardSetup standard = StandardSetup::Make();

    // SETUP.GE
    Seed("setup", "standard", standard.setup.Build());
    SetupFile setup = standard.setup;
    setup.revision = 3;
    Seed("setup", "revision-3", setup.Build());
    // Starts again from the standard set-up, or revision 3 would stay in the two size seeds.
    setup = standard.setup;
    setup.size = 5604;
    Seed("setup", "short", setup.Build());
    setup.size = 6000;
    // Fills each of the 32 slots with a different address: slot 4 gets {1, 280, 4, 0}. The first
    // number is 0 in every third slot.
    for (std::size_t i = 0; i < 32; ++i) setup.addresses[i] = {static_cast<std::uint16_t>(i % 3), 280, static_cast<std::uint16_t>(i), 0};
    Seed("setup", "long-all-slots", setup.Build());

    // TARNO.CTL, single lines and whole files.
    const std::vector<std::string> lines{
        "A O 00010 - 00010 X- 00100 - Echo areas", "B R 00005 AB- 00010 1- 65535 Z6- -",
        "a U $0010 - +0001 - 00000 - lower case letter", "Z L    10 ABCDEFGHIJKLMNOPQRSTUVWXYZ123456- 10    - 65536 - x",
        "A o 00010 - 00010 - 00010 - Text", "B R 00005 AB - 00010 - 00010 -", "", "A", "A ", "A O", "? O 00001 - - -",
        "C R -0001 - 00001 - 00001 - negative",
    };
    // The target takes the whole input as one line, so no line end is added. Names follow the
    // position in the list, line-0 to line-11; an entry inserted in the middle renames those after
    // it.
    for (std::size_t i = 0; i < lines.size(); ++i) Seed("control_line", "line-" + std::to_string(i), Text(lines[i]));
    Seed("control_file", "standard", Text(standard.control));
    Seed("control_file", "lf-only", Text("A O 00010 - 00010 - 00010 - Text\nB R 00005 - 00005 - 00005 -\n"));
    Seed("control_file", "cr-only", Text("; comment\rA O 00010 - 00010 - 00010 - Text\r"));
    // The literal is split after \x1A because B is a hex digit and would be read as part of the
    // escape. The same split is used below wherever such a letter follows.
    Seed("control_file", "ctrl-z", Text("A O 00010 - 00010 - 00010 - Text\r\n\x1A" "B R garbage after the end\r\n"));
    Seed("control_file", "two-comments", Text("A O 00010 - 00010 - 00010 - Text\r\n; one\r\n; two\r\n"));
    // 28 characters before the text and 300 in it make a line of 328.
    Seed("control_file", "long-line", Text("C L 00001 - 00001 - 00001 - " + std::string(300, 'x') + "\r\n"));
    Seed("control_file", "error-line", Text("A O 00010 - 00010 - 00010 - ok\r\nB x 1\r\n"));
    // Saved as UTF-8 with the byte-order mark: accents, box drawing, the
    // no-break space (byte FF), a character code page 437 lacks, broken UTF-8.
    const std::string mark = "\xEF\xBB\xBF";
    Seed("control_file", "utf8-standard", Text(mark + standard.control));
    Seed("control_file", "utf8-accents",
         Text(mark + "; Gruppen f\xC3\xBCr Z\xC3\xBCrich\r\nA O 00010 - 00010 - 00010 - Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\r\n"
                     "B R 00005 - 00005 - 00005 - a\xC2\xA0" "b \xCE\xB1\xC3\x9F\r\n"));
    Seed("control_file", "utf8-lf", Text(mark + "A O 00010 - 00010 - 00010 - \xC3\x84rger\nB R 00005 - 00005 - 00005 -\n"));
    Seed("control_file", "utf8-outside", Text(mark + "A O 00010 - 00010 - 00010 - ok\r\nB O 1 - 2 - 3 - 5 \xE2\x82\xAC \xE2\x98\xBA\r\n"));
    // Three kinds of broken UTF-8: C3 needs a second byte but meets the line end, C0 AF is an
    // overlong slash, and ED A0 80 encodes the surrogate D800.
    Seed("control_file", "utf8-broken", Text(mark + "A O 00010 - 00010 - 00010 - Caf\xC3\r\nB O 1 - 2 - 3 - \xC0\xAF\xED\xA0\x80\r\n"));
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    // After the mark the line has 28 + 120 + 150 = 298 characters but 448 bytes, as each accent
    // takes two, so counting bytes and counting characters give different lengths.
    Seed("control_file", "utf8-long", Text(mark + "C L 00001 - 00001 - 00001 - " + std::string(120, 'x') + accents + "\r\n"));
    Seed("control_file", "utf8-mark-alone", Text(mark));
    Seed("control_file", "utf8-ctrl-z", Text(mark + "A O 00010 - 00010 - 00010 - Text\r\n\x1A" "B \xFF after the end\r\n"));
    // Saved as UTF-16 with its mark, in both byte orders: the same kinds of
    // lines, half of a pair alone, a byte left over, the unit 001A.
    auto utf16 = [](std::u16string_view text, bool lowFirst) {
        // Units are written as they stand, without checking pairs, so a lone surrogate can be put
        // in a seed. The unit 00FC becomes FC 00 with the low byte first, else 00 FC.
        Bytes bytes = lowFirst ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
        for (const char16_t unit : text) {
            const auto low = static_cast<std::uint8_t>(unit & 0xFF);
            const auto high = static_cast<std::uint8_t>(unit >> 8);
            bytes.push_back(lowFirst ? low : high);
            bytes.push_back(lowFirst ? high : low);
        }
        return bytes;
    };
    const std::u16string accentsLine =
        u"; Z\u00FCrich\r\nA O 00010 - 00010 - 00010 - Caf\u00E9 \u2554\u2550\r\nB R 00005 - 00005 - 00005 -\r\n";
    Seed("control_file", "utf16-low-first", utf16(accentsLine, true));
    Seed("control_file", "utf16-high-first", utf16(accentsLine, false));
    Seed("control_file", "utf16-outside",
         utf16(u"A O 00010 - 00010 - 00010 - ok\r\nB O 1 - 2 - 3 - \u20AC \U0001F600\r\n", true));
    Seed("control_file", "utf16-half-pair", utf16(u"A O 00010 - 00010 - 00010 - \xD83Dx\r\n", true));
    Bytes oddSize = utf16(u"A O 00010 - 00010 - 00010 - ab", false);
    // 30 units and the mark take 62 bytes; this one makes 63, leaving half a unit at the end.
    oddSize.push_back('c');
    Seed("control_file", "utf16-odd-size", oddSize);
    Seed("control_file", "utf16-ctrl-z",
         utf16(u"A O 00010 - 00010 - 00010 - Text\r\n\x1A"
               u"B after the end\r\n",
               true));

    // AREAFILE.GE and AREAFILE.GEX.
    auto areaSeed = [](const std::string& name, const AreaFiles& files) {
        Seed("areas", name, JoinParts({files.BuildAreaFile(), files.BuildIndex()}));
    };
    areaSeed("standard", standard.areas);
    areaSeed("many", ManyAreas(60));
    AreaFiles odd = standard.areas;
    const auto fileSize = static_cast<std::uint32_t>(odd.BuildAreaFile().size());
    // One record listed twice, then offsets with 100, 244 and 0 bytes left in the file, and one
    // far beyond its end.
    odd.index = std::vector<std::uint32_t>{odd.RecordOffset(0), odd.RecordOffset(0), fileSize - 100, fileSize - 244,
                                           fileSize, 0xFFFFFFF0u};
    odd.indexTrailingBytes = 7;
    areaSeed("odd-offsets", odd);
    AreaFiles badLetter = standard.areas;
    // The character right after Z, so the first one above the range of group letters.
    badLetter.areas[1].group = '[';
    areaSeed("bad-letter", badLetter);
    AreaFiles smallHeader = standard.areas;
    smallHeader.recordSize = 243;
    areaSeed("small-record", smallHeader);
    AreaFiles empty;
    areaSeed("empty-index", empty);

    // AKA.PRO: the 32 own addresses, then the file.
    auto akaSeed = [](const std::string& name, const SetupFile& own, const std::vector<Address>& aka) {
        const Bytes image = own.Build();
        // Takes the 32 addresses of 8 bytes each, 256 in all, out of the built set-up. No marker
        // follows them: the AKA file simply starts at byte 256 of the input.
        Bytes input(image.begin() + 5067, image.begin() + 5067 + 256);
        const Bytes file = AkaFile(aka);
        input.insert(input.end(), file.begin(), file.end());
        Seed("aka", name, input);
    };
    akaSeed("standard", standard.setup, standard.aka);
    akaSeed("missing", standard.setup, {{2, 280, 1, 0}});
    // The address {2, 280, 1, 0} stands last, at index 299, which does not fit in one byte; the
    // 299 before it are all different from it.
    std::vector<Address> many(300, Address{3, 3, 3, 0});
    many.back() = {2, 280, 1, 0};
    akaSeed("above-255", standard.setup, many);
    // The first and last entries are equal, and the second differs from them only in its last
    // number.
    akaSeed("duplicates", standard.setup, {{2, 280, 1, 1}, {2, 280, 1, 0}, {21, 1, 100, 0}, {2, 280, 1, 1}});

    // tarno-show: a set-up alone (NEW is the same), and against a NEW one.
    const Bytes groups = Concat({GroupRecord("National", 10, 0), GroupRecord("Local", 5, 1u << 31),
                                 GroupRecord("Other", 20, 0x3F)});
    // The second record is all zero, and the fourth holds number 9, which is not its position.
    // That one also names group 4, though there are three group records, and has mode 7.
    Bytes areas = Concat({ShowArea(1, "First", "FIRST.AREA", 1, 0, 10), Bytes(300, 0),
                          ShowArea(3, "Third", "THIRD", 2, 1, 5), ShowArea(9, "Misplaced", "MISPLACED", 4, 7, 1),
                          ShowArea(5, "Fifth", "FIFTH", 3, 3, 20)});
    Seed("show", "alone", JoinParts({Bytes{0, 0}, groups, areas}));
    Seed("show", "alone-all-by-path", JoinParts({Bytes{3, 0}, groups, areas}));
    Bytes changed = areas;
    // Changes the third record, at byte 717 of the file. Then one byte of the fourth changes and
    // two zero records are added, making seven of five; areas itself stays as the old side of the
    // comparison.
    Put16(changed, 2 * 300 + 117, 99);
    changed[3 * 300 + 290] = 1;
    changed.insert(changed.end(), 600, 0);
    const Bytes moreGroups = Concat({groups, GroupRecord("Added", 1, 0)});
    Seed("show", "changed", JoinParts({Bytes{0, 0}, groups, areas, moreGroups, changed}));
    Seed("show", "changed-by-path-lower-case", JoinParts({Bytes{6, 0}, groups, areas, moreGroups, changed}));
    // 7 and 100 bytes too many, so that neither file ends on a whole record.
    Seed("show", "damaged", JoinParts({Bytes{1, 0}, Concat({groups, Bytes(7, 1)}), Concat({areas, Bytes(100, 2)})}));
    Seed("show", "absent", JoinParts({Bytes{0, 5}, groups, areas, groups, areas}));

    // The whole run.
    StandardSetup s = standard;
    Seed("run", "standard", RunInput(s, 0, 0));
    Seed("run", "standard-clear", RunInput(s, 1, 0));
    Seed("run", "lower-case-names", RunInput(s, 2, 0));
    // 205 whole records are enough for the 200 the file must hold, so the 17-byte tail may stay if
    // no area needs a higher record. The group file's 250 bytes are two and a half records of 100.
    s.msgAreas = Records(205, 17);
    s.msgGroups = Records(0, 250);
    Seed("run", "existing-files-partial-tail", RunInput(s, 0, 0));
    // With 120 whole records the file has to grow to 200, which is the case where the old tail
    // must become zero.
    s.msgAreas = Records(120, 40);
    Seed("run", "short-area-file-partial-tail", RunInput(s, 0, 0));
    s = standard;
    s.areas = ManyAreas(40);
    // Defines groups A, B and C, while ManyAreas also uses D: every fourth area names a group
    // without a line here.
    s.control = "A O 00010 - 00010 - 00010 - A\r\nB R 00020 AB- 00020 - 00020 - B\r\nC U 1 - 2 - 3 - C\r\n;\r\n";
    s.aka = {{2, 280, 1, 0}, {2, 280, 1, 1}, {21, 1, 100, 0}};
    // The boards of ManyAreas lie on both sides of these 250 records; area 8, for example, has
    // 297.
    s.msgAreas = Records(250, 0);
    Seed("run", "many-areas", RunInput(s, 0, 0));
    Seed("run", "no-msgareas", RunInput(standard, 0, 1u << 6));
    Seed("run", "no-config", RunInput(standard, 0, 1u << 5));
    return 0;
}
