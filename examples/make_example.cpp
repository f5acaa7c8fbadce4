// Writes the bundled example: a small BBS with GEcho and ProBoard files, in
// the folder given as the argument (pb/, ge/ and work/ with TARNO.CTL).
#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using namespace tarno::fixture;

namespace {

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tarno_make_example FOLDER TARNO.CTL\n";
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* dir : {"pb", "ge", "work"}) fs::create_directories(root / dir);

    SetupFile setup;
    setup.sysop = "Anna Example";
    setup.addresses[0] = {2, 280, 50, 0};
    setup.addresses[1] = {2, 280, 50, 1};
    setup.addresses[2] = {21, 100, 7, 0};
    setup.origins[1] = "The Example BBS, Amsterdam * +31-20-0000000";
    setup.origins[2] = "The Example BBS, the othernet line";
    setup.groupNames[0] = "FidoNet national";
    setup.groupNames[1] = "FidoNet international";
    setup.groupNames[2] = "Othernet";
    setup.groupNames[11] = "Local areas";

    AreaFiles areas;
    areas.areas = {
        {.tag = "NET_SYSOP", .comment = "Net sysops only", .origin = "", .board = 1, .group = 'A',
         .originIndex = 1, .akaIndex = 0, .areaType = 0, .baseKind = 1},
        {.tag = "DUTCH.GENERAL", .comment = "Dutch general chat", .board = 2, .group = 'A', .originIndex = 1,
         .akaIndex = 0, .areaType = 0, .baseKind = 1},
        {.tag = "DUTCH.TECH", .comment = "", .board = 3, .group = 'A', .originIndex = 1, .akaIndex = 0,
         .areaType = 0, .baseKind = 1},
        {.tag = "BBS_CARRIER", .comment = "BBS software, international", .path = "D:\\MSGS\\BBSCARR",
         .board = 210, .group = 'B', .originIndex = 1, .akaIndex = 0, .areaType = 0, .baseKind = 2},
        {.tag = "DOS.HELP", .comment = "DOS help", .path = "D:\\MSGS\\DOSHELP", .board = 211, .group = 'B',
         .originIndex = 1, .akaIndex = 1, .areaType = 0, .baseKind = 3},
        {.tag = "OLD.AREA", .comment = "Passthrough, not on the board", .board = 12, .group = 'B',
         .options = 4},
        {.tag = "OTHER.CHAT", .comment = "Othernet chat", .path = "D:\\MSGS\\OTHER", .board = 220,
         .group = 'C', .originIndex = 2, .akaIndex = 2, .areaType = 0, .baseKind = 2},
        {.tag = "LOCAL.NEWS", .comment = "News from the sysop", .origin = "", .board = 20, .group = 'L',
         .originIndex = 1, .akaIndex = 0, .areaType = 4, .baseKind = 1},
        {.tag = "LOCAL.CHAT", .comment = "Local chat", .board = 21, .group = 'L', .originIndex = 1,
         .akaIndex = 0, .areaType = 3, .baseKind = 1},
    };

    WriteFile(root / "ge" / "SETUP.GE", setup.Build());
    WriteFile(root / "ge" / "AREAFILE.GE", areas.BuildAreaFile());
    WriteFile(root / "ge" / "AREAFILE.GEX", areas.BuildIndex());
    WriteFile(root / "pb" / "AKA.PRO", AkaFile({{2, 280, 50, 0}, {2, 280, 50, 1}, {21, 100, 7, 0}}));
    WriteFile(root / "pb" / "CONFIG.PRO", ConfigFile());
    WriteFile(root / "pb" / "MSGAREAS.PB", {});
    fs::copy_file(argv[2], root / "work" / "TARNO.CTL", fs::copy_options::overwrite_existing);
    return 0;
}
