#include "support/fat_volume.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tarno::fixture {

namespace fs = std::filesystem;

namespace {

// Runs a program (found on PATH) with its output dropped; its exit code.
int RunTool(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OnPath(const std::string& tool) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/bin"}) {
        if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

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
