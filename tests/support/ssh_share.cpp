/*
 * Runs a private sshd and reaches one folder through two sshfs mounts that log in as root by key.
 * The constructor makes the keys, writes the configuration, starts sshd and then mounts; teardown
 * removes the mounts before stopping the server.
 */
#include "support/ssh_share.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tarno::fixture {

namespace fs = std::filesystem;

namespace {

constexpr const char* Sshd = "/usr/sbin/sshd";

}  // namespace

std::optional<std::string> SshShare::Unavailable() {
    if (auto reason = MountsUnavailable({"sshfs", "ssh-keygen"}, true)) return reason;
    if (::access(Sshd, X_OK) != 0) return std::string(Sshd) + " is not installed (openssh-server)";
    return std::nullopt;
}

SshShare::SshShare(const fs::path& folder, const fs::path& work) {
    const fs::path dir = work / "sshd";
    fs::create_directories(dir);
    // ssh-keygen writes each public half beside its key with .pub added; the client's becomes the
    // authorized key below.
    for (const char* key : {"host_key", "client_key"}) {
        if (RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / key).string()}) != 0) {
            throw std::runtime_error("ssh-keygen could not make a key");
        }
    }
    // copy_file throws if the target exists, so `work` must not hold an earlier set-up.
    fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
    // sshd's privilege separation wants this folder.
    fs::create_directories("/run/sshd");
    const unsigned short port = SparePort();
    {
        std::ofstream config(dir / "sshd_config");
        // StrictModes is off because sshd would otherwise reject an authorized_keys file whose
        // folders others can write to. internal-sftp serves sshfs without a separate sftp program.
        config << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << (dir / "host_key").string()
               << "\nPidFile " << (dir / "sshd.pid").string() << "\nAuthorizedKeysFile "
               << (dir / "authorized_keys").string()
               << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\nLogLevel ERROR\n";
    }
    const std::string log = (dir / "sshd.log").string();
    // -D keeps sshd from detaching, so sshd_ stays the process to stop.
    sshd_ = StartServer({Sshd, "-D", "-f", (dir / "sshd_config").string(), "-E", log}, port, log);
    // The host key is new for each set-up, so it is neither checked nor remembered; BatchMode
    // makes ssh fail rather than wait for an answer.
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
        // Only first_ can hold a mount here: nothing follows the second emplace, and a failed one
        // leaves second_ empty.
        first_.reset();
        StopServer(sshd_);
        throw;
    }
}

SshShare::~SshShare() {
    // Unmounts while sshd still answers; references from First() and Second() end here.
    second_.reset();
    first_.reset();
    StopServer(sshd_);
}

}  // namespace tarno::fixture
