#include "host/directory_claim.hpp"

#include <utility>
#include <vector>

#include "host/backup.hpp"
#include "host/files.hpp"
#include "host/temporary_file.hpp"

namespace tarno::host {

namespace {

std::vector<DirectoryLock> claims;
HostCause lastClaimFailure;

void RemoveLeftovers(const std::string& hostDirectory, std::span<const std::string> replacedNames,
                     std::span<const std::string> backupNames) {
    for (const std::string& name : ListDirectory(hostDirectory)) {
        if (!IsTemporaryNameOf(name, replacedNames)) continue;
        if (PutLeftoverBackupInPlace(hostDirectory, name, replacedNames, backupNames)) continue;
        RemoveQuietly(hostDirectory + name);
    }
}

}  // namespace

const HostCause& LastClaimFailure() { return lastClaimFailure; }

DirectoryClaim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                              std::span<const std::string> replacedNames, ClaimKind kind,
                              std::span<const std::string> backupNames) {
    DirectoryLock lock;
    const LockOutcome outcome = LockDirectory(hostDirectory, anchorFileName, lock);
    if (outcome == LockOutcome::Unsupported) return DirectoryClaim::Unclaimed;
    if (outcome == LockOutcome::Failed) {
        lastClaimFailure = lock.failure;
        return DirectoryClaim::Failed;
    }
    // This run's own lock, met again under another name of the directory,
    // is no other run.
    for (const DirectoryLock& claim : claims) {
        if (claim.directory.SameFile(lock.directory)) return DirectoryClaim::Claimed;
    }
    if (outcome == LockOutcome::Busy) return DirectoryClaim::InUse;
    if (kind == ClaimKind::Look) return DirectoryClaim::Claimed;
    RemoveLeftovers(hostDirectory, replacedNames, backupNames);
    claims.push_back(std::move(lock));
    return DirectoryClaim::Claimed;
}

void ReleaseDirectories() noexcept { claims.clear(); }

}  // namespace tarno::host
