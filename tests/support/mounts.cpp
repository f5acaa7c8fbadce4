/*
 * Runs the outside programs a mount test needs, both one-shot tools and servers that stay up, and
 * ties a mount to the life of an object. Mount's constructor runs its command through RunTool and
 * its destructor unmounts again. For a share, SparePort picks a port, StartServer polls it through
 * Listening until the server is up, and StopServer takes the pid that StartServer returned.
 */
#include "support/mounts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarno::fixture {

// Taken by value because argv needs writable char pointers into strings that outlive the spawn. A
// program killed by a signal gives -1 too.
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

namespace {

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which one.
// After the close another program could take it before the server binds.
unsigned short SparePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) throw std::runtime_error("no socket for a spare port");
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(probe);
        throw std::runtime_error("no spare port on 127.0.0.1");
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

// The kernel completes a connection once the server has called listen, so true doesn't mean that
// it accepts yet.
bool Listening(unsigned short port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) return false;
    const sockaddr_in address = Loopback(port);
    const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

pid_t StartServer(const std::vector<std::string>& command, unsigned short port, const std::string& log) {
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t server = ::fork();
    if (server < 0) throw std::runtime_error("fork failed");
    if (server == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Any listener on the port ends this wait, so the port must be free beforehand. A failed exec
    // shows up here as a child that ended with 127; waitpid has then reaped it, and StopServer
    // isn't needed.
    while (!Listening(port)) {
        int status = 0;
        if (::waitpid(server, &status, WNOHANG) == server) {
            throw std::runtime_error(command.front() + " ended at its start (see " + log + ")");
        }
        if (std::chrono::steady_clock::now() > end) {
            StopServer(server);
            throw std::runtime_error(command.front() + " did not listen within 20 seconds (see " + log + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return server;
}

// A negative pid signals a process group; where the server made none, the second kill still
// reaches the server itself. The -1 at the end turns a repeated call into a no-op.
void StopServer(pid_t& server) noexcept {
    if (server <= 0) return;
    ::kill(-server, SIGTERM);
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    server = -1;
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
        // EINVAL (not a mount point) and ENOENT (gone) leave nothing to retry. Other errors get up
        // to 100 tries 20 ms apart, about 2 seconds.
        if (::umount2(point_.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ignored;
    // Deletes the folder only if it is empty; the error code keeps a failure from throwing out of
    // the destructor.
    std::filesystem::remove(point_, ignored);
}

}  // namespace tarno::fixture
