/*
 * Runs mount tools as child processes and ties a mounted file system to the life of an object. A
 * test asks MountsUnavailable for a reason to skip, then constructs a Mount, which creates its
 * mount point and runs the given command through RunTool; the destructor unmounts and removes the
 * folder. RunTool waits for the command to exit, so the mount has to outlive that process.
 */
#include "support/mounts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarno::fixture {

int RunTool(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself; on any non-zero value there is no child to
    // wait for.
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

std::optional<std::string> MountsUnavailable(const std::vector<std::string>& tools, bool fuse) {
    if (::geteuid() != 0) return "mounting needs root";
    if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    for (const std::string& tool : tools) {
        if (!OnPath(tool)) return tool + " is not installed";
    }
    return std::nullopt;
}

Mount::Mount(const std::vector<std::string>& command, std::filesystem::path point) : point_(std::move(point)) {
    std::filesystem::create_directories(point_);
    if (RunTool(command) != 0) throw std::runtime_error(command.front() + " could not mount " + point_.string());
}

Mount::~Mount() {
    // A FUSE daemon may still be busy with the last close for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // EINVAL means nothing is mounted here and ENOENT that the folder is gone, so neither is
        // tried again. Anything else, such as EBUSY, gets up to 100 tries 20 ms apart, about two
        // seconds.
        if (::umount2(point_.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ignored;
    // Not recursive, so files of a mount that would not go away are not deleted through it.
    std::filesystem::remove(point_, ignored);
}

}  // namespace tarno::fixture
