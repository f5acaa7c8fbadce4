#include "support/fat_volume.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/mounts.hpp"

namespace tarno::fixture {

namespace fs = std::filesystem;

std::optional<std::string> FatVolume::Unavailable() {
    if (::geteuid() != 0) return "mounting a FAT image through FUSE needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    for (const char* tool : {"mkfs.vfat", "fusefat", "fusermount"}) {
        if (!OnPath(tool)) return std::string(tool) + " is not installed (dosfstools, fusefat, fuse)";
    }
    return std::nullopt;
}

FatVolume::FatVolume(const fs::path& folder, std::uint64_t bytes) : image_(folder / "fat16.img"), mountPoint_(folder / "fat") {
    {
        std::ofstream image(image_, std::ios::binary);
        image.seekp(static_cast<std::streamoff>(bytes - 1));
        image.put('\0');
    }
    fs::create_directories(mountPoint_);
    if (RunTool({"mkfs.vfat", "-F", "16", image_.string()}) != 0) throw std::runtime_error("mkfs.vfat failed");
    if (RunTool({"fusefat", "-o", "rw+", image_.string(), mountPoint_.string()}) != 0) {
        throw std::runtime_error("fusefat could not mount " + image_.string());
    }
    mounted_ = true;
}

FatVolume::~FatVolume() {
    if (mounted_) {
        // The daemon may still be busy with the last close for a moment.
        for (int attempt = 0; attempt < 50 && RunTool({"fusermount", "-u", mountPoint_.string()}) != 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ignored;
    fs::remove(mountPoint_, ignored);
    fs::remove(image_, ignored);
}

}  // namespace tarno::fixture
