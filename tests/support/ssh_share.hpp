// A folder shared as two machines share a board's folder over the network:
// an sshd of the test's own on 127.0.0.1 (a spare port, its own
// configuration, host key and an authorized key made in a scratch folder),
// and two sshfs mounts of the one folder. The two mounts behave as two
// machines do: each keeps its own directory locks. Needs root, /dev/fuse,
// sshd, sshfs and ssh-keygen; Unavailable() says what is missing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/mounts.hpp"

namespace tarno::fixture {

class SshShare {
public:
    static std::optional<std::string> Unavailable();

    // Shares `folder`, mounting it at work/first and work/second; the keys,
    // configuration and log of sshd go to work/sshd. Throws with the reason
    // when sshd or sshfs can't be started.
    SshShare(const std::filesystem::path& folder, const std::filesystem::path& work);
    ~SshShare();
    SshShare(const SshShare&) = delete;
    SshShare& operator=(const SshShare&) = delete;

    const std::filesystem::path& First() const { return first_->Point(); }
    const std::filesystem::path& Second() const { return second_->Point(); }

private:
    pid_t sshd_ = -1;
    std::optional<Mount> first_;
    std::optional<Mount> second_;
};

}  // namespace tarno::fixture
