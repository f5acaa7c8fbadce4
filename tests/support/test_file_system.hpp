// The simulated file system a test build of the program (tarno_seamed,
// tarno_held) runs on, from its environment: TARNO_TEST_FILE_SYSTEM, a
// comma-separated list of
//   no-links               no second names for files (FAT)
//   no-exchange            no exchange of two names, no rename that refuses a taken name (FUSE)
//   no-exchange-for:NAME   that refused for the file NAME alone (a link into a network folder)
//   no-leases              no read leases (network file systems)
//   no-locks               no directory locks (a share whose locks are per mount): only TARNO.LCK
//   in-use:NAME            the file NAME held open on another machine (SMB): a rename over it fails
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "host/files.hpp"
#include "host/process.hpp"

namespace tarno::fixture {

inline void SimulateTestFileSystem() {
    const auto list = host::EnvironmentVariable("TARNO_TEST_FILE_SYSTEM");
    if (!list) return;
    host::FileSystemTraits traits;
    std::string_view rest = *list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        if (word == "no-links") traits.linkError = EPERM;
        if (word == "no-exchange") traits.exchangeError = EINVAL;
        if (word.starts_with("no-exchange-for:")) traits.exchangeRefusedFor = std::string(word.substr(16));
        if (word == "no-leases") traits.leaseError = EINVAL;
        if (word == "no-locks") traits.lockError = ENOLCK;
        if (word.starts_with("in-use:")) traits.inUseFor = std::string(word.substr(7));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    host::SimulateFileSystemForTesting(traits);
}

}  // namespace tarno::fixture
