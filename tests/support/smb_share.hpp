// A folder shared as a Windows or Samba server shares a board's folder: an
// smbd of the test's own on 127.0.0.1 (a spare port, a configuration, state
// folders and a password database of its own in a scratch folder, and a
// password the test makes for root), and two smbnetfs mounts of the one
// share (the kernel here has no cifs module; smbnetfs is the FUSE client).
// The two mounts behave as two machines do: each keeps its own directory
// locks. Needs root, /dev/fuse, smbd, smbpasswd and smbnetfs; Unavailable()
// says what is missing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/mounts.hpp"

namespace tarno::fixture {

class SmbShare {
public:
    static std::optional<std::string> Unavailable();

    // Shares `folder`, mounting it at work/first and work/second; smbd's
    // configuration, state and log go to work/smbd, each mount's to
    // work/first.home and work/second.home. Throws with the reason when
    // smbd or smbnetfs can't be started.
    SmbShare(const std::filesystem::path& folder, const std::filesystem::path& work);
    ~SmbShare();
    SmbShare(const SmbShare&) = delete;
    SmbShare& operator=(const SmbShare&) = delete;

    // The shared folder as each mount shows it.
    const std::filesystem::path& First() const { return firstFolder_; }
    const std::filesystem::path& Second() const { return secondFolder_; }

private:
    pid_t smbd_ = -1;
    std::optional<Mount> first_;
    std::optional<Mount> second_;
    std::filesystem::path firstFolder_, secondFolder_;
};

}  // namespace tarno::fixture
