#include "host/directory_claim.hpp"

#include <utility>
#include <vector>

#include "host/backup.hpp"
#include "host/files.hpp"
#include "host/lock_file.hpp"
#include "host/temporary_file.hpp"

namespace tarno::host {

namespace {

struct Claim {
    DirectoryLock lock;
    LockFile lockFile;
};

std::vector<Claim> claims;
HostCause lastRefusal;
HostCause lastClaimFailure;

// Whether the leftover temporary file at `path` can be no live run's. Where
// every run sees the directory's lock (a local file system), none can be
// once this run holds it. Where a run on another machine or through another
// mount may not see it (network and FUSE file systems), a young one may be
// such a run's file in the middle of its work: only one older than any run
// lasts is surely nobody's.
bool LeftoverMayGo(const std::string& path, bool locksSeenByEveryRun) {
    if (locksSeenByEveryRun) return true;
    try {
        const auto facts = InspectPath(path);
        return facts && SecondsNow() - facts->modifiedSeconds > LongestRunSeconds;
    } catch (const IoError&) {
        return false;
    }
}

// Removes the leftovers no live run can own, but never the only copy of a
// backup's bytes: that one is put back as the backup.
void RemoveLeftovers(const std::string& hostDirectory, std::span<const std::string> replacedNames,
                     std::span<const std::string> backupNames) {
    const bool locksSeenByEveryRun = LocksSeenByEveryRun(hostDirectory);
    for (const std::string& name : ListDirectory(hostDirectory)) {
        if (!IsTemporaryNameOf(name, replacedNames)) continue;
        if (!LeftoverMayGo(hostDirectory + name, locksSeenByEveryRun)) continue;
        if (PutLeftoverBackupInPlace(hostDirectory, name, replacedNames, backupNames)) continue;
        RemoveQuietly(hostDirectory + name);
    }
}

// The lock file beside the directory's lock, which runs on other machines
// see too (lock_file.hpp). A dry run only looks at it.
bool LockFileRefuses(const std::string& hostDirectory, ClaimKind kind, LockFile& held) {
    if (kind == ClaimKind::Look) return LockFileTaken(hostDirectory, lastRefusal);
    return TakeLockFile(hostDirectory, held, lastRefusal) == LockFileOutcome::Busy;
}

}  // namespace

const HostCause& LastClaimFailure() { return lastClaimFailure; }

DirectoryClaim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                              std::span<const std::string> replacedNames, ClaimKind kind,
                              std::span<const std::string> backupNames) {
    DirectoryLock lock;
    const LockOutcome outcome = LockDirectory(hostDirectory, anchorFileName, lock);
    if (outcome == LockOutcome::Failed) {
        lastClaimFailure = lock.failure;
        return DirectoryClaim::Failed;
    }
    // This run's own lock, met again under another name of the directory,
    // is no other run.
    for (const Claim& claim : claims) {
        if (outcome != LockOutcome::Unsupported && claim.lock.directory.SameFile(lock.directory)) {
            return DirectoryClaim::Claimed;
        }
        if (IsLockFileOf(hostDirectory, claim.lockFile)) return DirectoryClaim::Claimed;
    }
    if (outcome == LockOutcome::Busy) {
        lastRefusal = HostCause{hostDirectory, "", "another run of tarno holds its lock"};
        return DirectoryClaim::InUse;
    }
    LockFile lockFile;
    if (LockFileRefuses(hostDirectory, kind, lockFile)) return DirectoryClaim::InUse;
    if (outcome == LockOutcome::Unsupported && lockFile.path.empty()) return DirectoryClaim::Unclaimed;
    if (kind == ClaimKind::Look) return DirectoryClaim::Claimed;
    // The temporary names of the lock file's own take-over are leftovers too.
    std::vector<std::string> leftoverNames(replacedNames.begin(), replacedNames.end());
    leftoverNames.emplace_back(LockFileName);
    RemoveLeftovers(hostDirectory, leftoverNames, backupNames);
    claims.push_back({std::move(lock), std::move(lockFile)});
    return DirectoryClaim::Claimed;
}

const HostCause& LastClaimRefusal() { return lastRefusal; }

void ReleaseDirectories() noexcept {
    for (const Claim& claim : claims) ReleaseLockFile(claim.lockFile);
    claims.clear();
}

}  // namespace tarno::host
