/*
 * Serves a folder through an sshd of its own on the loopback address and mounts it twice with
 * sshfs, as two separate clients. The constructor makes the keys and the configuration, starts the
 * server, waits until it accepts connections and only then mounts. Teardown goes the other way,
 * mounts before server. The keys, configuration, pid file and log share one folder under the work
 * directory.
 */
#include "support/ssh_share.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarno::fixture {

namespace fs = std::filesystem;

namespace {

// sshd insists on being started by its absolute path, so this also serves as its argv[0].
constexpr const char* Sshd = "/usr/sbin/sshd";

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that nothing listens on just now.
unsigned short SparePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) throw std::runtime_error("no socket for a spare port");
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one. The probe
    // is closed before returning so that sshd can bind the port.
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

bool Listening(unsigned short port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) return false;
    const sockaddr_in address = Loopback(port);
    const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

}  // namespace

std::optional<std::string> SshShare::Unavailable() {
    if (auto reason = MountsUnavailable({"sshfs", "ssh-keygen"}, true)) return reason;
    if (::access(Sshd, X_OK) != 0) return std::string(Sshd) + " is not installed (openssh-server)";
    return std::nullopt;
}

SshShare::SshShare(const fs::path& folder, const fs::path& work) {
    const fs::path dir = work / "sshd";
    fs::create_directories(dir);
    for (const char* key : {"host_key", "client_key"}) {
        if (RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / key).string()}) != 0) {
            throw std::runtime_error("ssh-keygen could not make a key");
        }
    }
    // The client key becomes the one key the server accepts. copy_file throws when the target
    // exists, so each share needs a fresh work directory.
    fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
    // sshd's privilege separation wants this folder.
    fs::create_directories("/run/sshd");
    const unsigned short port = SparePort();
    {
        // The inner scope closes the stream, which writes the file out before sshd reads it.
        std::ofstream config(dir / "sshd_config");
        config << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << (dir / "host_key").string()
               << "\nPidFile " << (dir / "sshd.pid").string() << "\nAuthorizedKeysFile "
               << (dir / "authorized_keys").string()
               << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\nLogLevel ERROR\n";
    }
    // With -D sshd stays in the foreground, so this pid remains the server's for waitpid and kill.
    // If the exec fails, _exit ends the child without running the parent's exit handlers or
    // flushing its copied buffers.
    sshd_ = ::fork();
    if (sshd_ < 0) throw std::runtime_error("fork failed");
    if (sshd_ == 0) {
        const std::string config = (dir / "sshd_config").string(), log = (dir / "sshd.log").string();
        ::execl(Sshd, Sshd, "-D", "-f", config.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Listening(port)) {
        int status = 0;
        // WNOHANG returns 0 while sshd runs and its pid once it has ended. The child is then
        // reaped, so the pid is cleared and never signalled later.
        if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
            sshd_ = -1;
            throw std::runtime_error("sshd ended at its start (see " + (dir / "sshd.log").string() + ")");
        }
        if (std::chrono::steady_clock::now() > end) {
            // The destructor doesn't run when a constructor throws, so the server has to be
            // stopped here by hand.
            StopServer();
            throw std::runtime_error("sshd did not listen within 20 seconds");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The host key is new for each share, so host checking is off and nothing is remembered.
    // BatchMode makes ssh fail instead of waiting at a prompt.
    const auto mount = [&](const char* name) {
        return std::vector<std::string>{"sshfs",
                                        "-p",
                                        std::to_string(port),
                                        "-o",
                                        "IdentityFile=" + (dir / "client_key").string() +
                                            ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
                                        "root@127.0.0.1:" + folder.string(),
                                        (work / name).string()};
    };
    try {
        first_.emplace(mount("first"), work / "first");
        second_.emplace(mount("second"), work / "second");
    } catch (...) {
        // Members would be destroyed only after this handler, when the server is already gone, so
        // the first mount is dropped explicitly while sshd still answers.
        first_.reset();
        StopServer();
        throw;
    }
}

void SshShare::StopServer() noexcept {
    // Does nothing without a running server, so a second call is harmless. Otherwise it blocks
    // until sshd has ended, leaving no zombie.
    if (sshd_ <= 0) return;
    ::kill(sshd_, SIGTERM);
    int status = 0;
    ::waitpid(sshd_, &status, 0);
    sshd_ = -1;
}

SshShare::~SshShare() {
    second_.reset();
    first_.reset();
    StopServer();
}

}  // namespace tarno::fixture
