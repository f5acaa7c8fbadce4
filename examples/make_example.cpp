// Writes the example board: a small BBS with GEcho and ProBoard files, laid
// out as a sysop's board is, in the folder given as the argument:
//   pb/     AKA.PRO, CONFIG.PRO, and the MGROUPS.PB and MSGAREAS.PB that
//           ProBoard's set-up left before tarno ever ran
//   gecho/  SETUP.GE, AREAFILE.GE, AREAFILE.GEX
//   tarno/  TARNO.CTL (a copy of the control file named)
// so that in tarno/ a run with PB=../pb GE=../gecho converts it. Every
// binary file is made here, by the project's own fixture builders. It is
// the bundled example of `make demo`, the practice board of the release
// files, and what the Windows builds are compared on.
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/fixtures.hpp"
#include "support/show_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tarno::fixture;

namespace {

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The message groups as the sysop once set them up by hand.
Bytes EarlierGroups() { return Concat({GroupRecord("FidoNet", 10, 0), GroupRecord("Local", 5, 0)}); }

// The message areas of before: an echo area GEcho still carries (rewritten
// in its record with the levels of TARNO.CTL), a chat at the board number
// GEcho's LOCAL.CHAT now takes, and a local area of the sysop's own that a
// run keeps and only "clear" erases. Each stands in the record of its
// number.
Bytes EarlierAreas() {
    constexpr std::size_t RecordSize = 300;
    const auto earlier = std::to_array<AreaFields>({
        {.number = 1,
         .name = "Net sysops only",
         .tag = "NET_SYSOP",
         .baseKind = 1,
         .group = 1,
         .levels = {10, 10, 100}},
        {.number = 21,
         .name = "Chat with the sysop",
         .tag = "SYSOP.CHAT",
         .type = 3,
         .baseKind = 1,
         .group = 2,
         .levels = {5, 5, 100}},
        {.number = 30, .name = "Sysop's corner", .type = 4, .baseKind = 1, .group = 2, .levels = {100, 100, 100}},
    });
    Bytes areas = EmptyRecords(30, RecordSize);
    for (const AreaFields& area : earlier) PutRecord(areas, area.number - 1u, AreaRecord(area));
    return areas;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tarno_make_example FOLDER TARNO.CTL\n";
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* dir : {"pb", "gecho", "tarno"}) fs::create_directories(root / dir);

    const StandardSetup example = StandardSetup::Example();
    WriteFile(root / "gecho" / "SETUP.GE", example.setup.Build());
    WriteFile(root / "gecho" / "AREAFILE.GE", example.areas.BuildAreaFile());
    WriteFile(root / "gecho" / "AREAFILE.GEX", example.areas.BuildIndex());
    WriteFile(root / "pb" / "AKA.PRO", AkaFile(example.aka));
    WriteFile(root / "pb" / "CONFIG.PRO", example.config);
    WriteFile(root / "pb" / "MGROUPS.PB", EarlierGroups());
    WriteFile(root / "pb" / "MSGAREAS.PB", EarlierAreas());
    fs::copy_file(argv[2], root / "tarno" / "TARNO.CTL", fs::copy_options::overwrite_existing);
    return 0;
}
