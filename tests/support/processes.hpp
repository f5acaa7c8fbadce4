// The tarno binary as a child process under hostile conditions: a file size
// limit, an unprivileged user, a closed or broken standard output, signals
// sent while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/runner.hpp"

namespace tarno::fixture {

enum class StandardOutput {
    Pipe,        // read by the test
    Closed,      // descriptor 1 not open at all
    BrokenPipe,  // a pipe whose reader is gone before the child starts
};

struct ChildLaunch {
    std::filesystem::path workDir;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    // RLIMIT_FSIZE in the child, with SIGXFSZ ignored: a write past the limit
    // fails as on a full disk.
    std::optional<std::uint64_t> fileSizeLimit;
    // RLIMIT_NOFILE in the child: an open past the limit fails with EMFILE
    // (the program's libraries must still be loadable, one at a time).
    std::optional<std::uint64_t> openFilesLimit;
    // Run as this user (and group) instead; needs root.
    std::optional<std::pair<uid_t, gid_t>> user;
    // The user's supplementary groups (none by default).
    std::vector<gid_t> groups;
    StandardOutput output = StandardOutput::Pipe;
    // The binary to run; empty for the one under test.
    std::string binary;
    // Signals the child starts with ignored (as nohup starts a program).
    std::vector<int> ignoredSignals;
};

struct Child {
    pid_t pid = -1;
    int outputFd = -1;  // read end of standard output, -1 when not a pipe
    std::string output;
};

// The tarno that can be held at the rename of a file: started with
// TARNO_HOLD_AT=<file name> and TARNO_HOLD_FIFO=<a FIFO>, it writes "held at
// <path>" on standard output right before that rename and goes on once the
// FIFO was opened for writing and closed (FeedFifo with no bytes).
std::string HeldTarnoBinary();

Child StartChild(const ChildLaunch& launch);
// Reads standard output until `text` has appeared (true) or the child ended
// or `limit` passed (false).
bool ReadUntil(Child& child, std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60));
// Reads the rest of standard output and waits for the child; a child still
// running after `limit` is killed (exit code -1).
RunResult FinishChild(Child& child, std::chrono::seconds limit = std::chrono::seconds(60));
RunResult RunChild(const ChildLaunch& launch);
// Closes the test's end of the child's standard output (a reader gone early).
void CloseOutput(Child& child);

// Writes `bytes` into a FIFO once a child has it open, then closes it; false
// when no child opened it within `limit`.
bool FeedFifo(const std::filesystem::path& fifo, const std::vector<std::uint8_t>& bytes,
              std::chrono::seconds limit = std::chrono::seconds(60));

bool RunningAsRoot();
// The user an unprivileged child runs as when the tests run as root: "nobody".
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();
// Gives a folder and everything in it to `user`.
void HandOver(const std::filesystem::path& folder, std::pair<uid_t, gid_t> user);

}  // namespace tarno::fixture
