// A whole in-process run as a user without special rights, for the cases
// where a file or folder is made unreadable or unwritable: root would pass
// those permission checks, so under root the run happens in a forked child
// that has become "nobody" first. Under any other user the run is forked all
// the same (the child's state cannot leak into later tests).
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {

#ifdef _WIN32
// Windows has no permission bits to take away from a user: the read-only
// attribute is the only one of them it keeps, and it binds administrators
// too (wine, run by root, does not even enforce that). Tests that need
// rights taken away skip there; the read-only attribute has tests of its own.
inline void OpenScratchToOthers(const Scratch&) {}
inline std::optional<RunResult> RunInProcessUnprivileged(const std::filesystem::path&,
                                                        const std::map<std::string, std::string>&,
                                                        const std::vector<std::string>& = {}) {
    return std::nullopt;
}
#else
// Gives the unprivileged user the rights the owner has on the scratch set-up:
// every folder and file may be read and written (mkdtemp makes the root
// folder private to its owner). A test then takes away the one right it is
// about.
inline void OpenScratchToOthers(const Scratch& scratch) {
    namespace fs = std::filesystem;
    fs::permissions(scratch.Root(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(scratch.Root())) {
        if (entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::all);
        } else {
            const auto readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
            fs::permissions(entry.path(), readWrite);
        }
    }
}

// Empty when no unprivileged user could be taken on (the test then skips).
constexpr int CouldNotDropRights = 97;
inline std::optional<RunResult> RunInProcessUnprivileged(const std::filesystem::path& workDir,
                                                        const std::map<std::string, std::string>& environment,
                                                        const std::vector<std::string>& arguments = {}) {
    const bool root = ::geteuid() == 0;
    const passwd* nobody = root ? ::getpwnam("nobody") : nullptr;
    if (root && nobody == nullptr) return std::nullopt;

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(pipeFds[0]);
        // The test's own folder may be closed to that user, and the run comes
        // back to the folder it started in.
        if (::chdir("/") != 0) ::_exit(CouldNotDropRights);
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(CouldNotDropRights);
        }
        if (::access(workDir.c_str(), X_OK) != 0) ::_exit(CouldNotDropRights);
        const RunResult result = RunInProcess(workDir, arguments, environment);
        const std::string message = std::to_string(result.exitCode) + "\n" + result.output;
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t put = ::write(pipeFds[1], message.data() + done, message.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == CouldNotDropRights) return std::nullopt;
    RunResult result;
    const std::size_t lineEnd = message.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lineEnd == std::string::npos) {
        result.output = "the unprivileged run ended abnormally (wait status " + std::to_string(status) + ")";
        return result;  // exit code -1: the test fails and shows why
    }
    result.exitCode = std::stoi(message.substr(0, lineEnd));
    result.output = message.substr(lineEnd + 1);
    return result;
}

#endif

}  // namespace tarno::fixture
