/*
 * Makes a zero-filled image, formats it as FAT16 and mounts it through FUSE, then undoes both on
 * destruction.
 */
#include "support/fat_volume.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tarno::fixture {

namespace fs = std::filesystem;

std::optional<std::string> FatVolume::Unavailable() { return MountsUnavailable({"mkfs.vfat", "fusefat"}, true); }

FatVolume::FatVolume(const fs::path& folder, std::uint64_t bytes) : image_(folder / "fat16.img") {
    {
        std::ofstream image(image_, std::ios::binary);
        // Writing just the last byte gives the image its full length without writing out the rest.
        image.seekp(static_cast<std::streamoff>(bytes - 1));
        image.put('\0');
    }
    if (RunTool({"mkfs.vfat", "-F", "16", image_.string()}) != 0) throw std::runtime_error("mkfs.vfat failed");
    mount_.emplace(std::vector<std::string>{"fusefat", "-o", "rw+", image_.string(), (folder / "fat").string()},
                   folder / "fat");
}

FatVolume::~FatVolume() {
    // The mount goes first, since fusefat works on the image file.
    mount_.reset();
    std::error_code ignored;
    fs::remove(image_, ignored);
}

}  // namespace tarno::fixture
