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

    const StandardSetup example = StandardSetup::Example();
    WriteFile(root / "ge" / "SETUP.GE", example.setup.Build());
    WriteFile(root / "ge" / "AREAFILE.GE", example.areas.BuildAreaFile());
    WriteFile(root / "ge" / "AREAFILE.GEX", example.areas.BuildIndex());
    WriteFile(root / "pb" / "AKA.PRO", AkaFile(example.aka));
    WriteFile(root / "pb" / "CONFIG.PRO", example.config);
    WriteFile(root / "pb" / "MSGAREAS.PB", *example.msgAreas);
    fs::copy_file(argv[2], root / "work" / "TARNO.CTL", fs::copy_options::overwrite_existing);
    return 0;
}
