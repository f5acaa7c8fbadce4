// File systems mounted for a test, as a sysop's board meets them: an overlay
// (a container, a live system), a read-only bind mount (a read-only share, a
// snapshot), a FUSE mount (bindfs, ntfs-3g), a small tmpfs. Mounting needs
// root and, for FUSE, /dev/fuse; MountsUnavailable() says what is missing,
// for the test to skip with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno::fixture {

// Runs a program (found on PATH) with its output dropped; its exit code, -1
// when it could not be started or did not exit.
int RunTool(std::vector<std::string> arguments);
// Whether a program is installed (in the usual bin and sbin folders).
bool OnPath(const std::string& tool);

// A port of 127.0.0.1 that nothing listens on just now (throws when there
// is none), and whether something listens on one, for the servers of the
// share tests.
unsigned short SparePort();
bool Listening(unsigned short port);

// A server of the test's own: `command` started with its standard
// descriptors on /dev/null, and waited for until it listens on `port`.
// Throws with the reason (see `log`, where it writes) when it ends at its
// start or does not listen within 20 seconds.
pid_t StartServer(const std::vector<std::string>& command, unsigned short port, const std::string& log);
// Ends it, and the process group it may have made of its own; `server` is
// -1 afterwards.
void StopServer(pid_t& server) noexcept;

// Why mounts made with `tools` can't be had here (root, /dev/fuse where
// `fuse`, the tools themselves), or nothing when they can.
std::optional<std::string> MountsUnavailable(const std::vector<std::string>& tools, bool fuse);

// A file system mounted at `point` by `command` (a mount, bindfs, ntfs-3g
// ... command line) while the object lives; unmounted when it goes, tried
// again while the file system is still busy.
class Mount {
public:
    Mount(const std::vector<std::string>& command, std::filesystem::path point);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const std::filesystem::path& Point() const { return point_; }

private:
    std::filesystem::path point_;
};

}  // namespace tarno::fixture
