// A FAT16 file system for a test: an image made with mkfs.vfat (dosfstools)
// and mounted through FUSE with fusefat, as a sysop mounts a DOS partition or
// a DOSBox disk image on the host. Mounting needs root, /dev/fuse and both
// tools; Unavailable() says which is missing, for the test to skip with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/mounts.hpp"

namespace tarno::fixture {

class FatVolume {
public:
    // Why no FAT volume can be had here, or nothing when one can.
    static std::optional<std::string> Unavailable();

    // Makes an image of `bytes` in `folder` and mounts it at folder/fat.
    explicit FatVolume(const std::filesystem::path& folder, std::uint64_t bytes = 32u << 20);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    const std::filesystem::path& Root() const { return mount_->Point(); }

private:
    std::filesystem::path image_;
    std::optional<Mount> mount_;
};

}  // namespace tarno::fixture
