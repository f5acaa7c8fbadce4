#include "host/directory_claim.hpp"

#include <utility>

#include "host/files.hpp"
#include "host/lock_file.hpp"
#include "host/staged_file.hpp"
#include "host/temporary_file.hpp"
#include "host/transaction.hpp"

namespace tarno::host {

namespace {

struct Held {
    DirectoryLock lock;
    LockFile lockFile;
    std::string directory;
    // Its leftovers, removed once any journal that names them is finished.
    bool seenByEveryRun = false;
    std::string staleToken;
};

std::vector<Held> claims;

// This run's own claim, met again under another name of the directory.
bool ClaimedAlready(const std::string& hostDirectory, LockOutcome outcome, const DirectoryLock& lock) {
    for (const Held& held : claims) {
        if (held.directory == hostDirectory) return true;
        if (outcome == LockOutcome::Held && held.lock.handle.IsOpen() && held.lock.directory.SameFile(lock.directory)) {
            return true;
        }
    }
    if (claims.empty()) return false;
    try {
        return StillHeld(LockFile{hostDirectory + std::string(LockFileName), {}});
    } catch (const IoError&) {
        return false;  // taking the lock file meets it
    }
}

// Removes the leftovers of `held` no live run can own (temporary_file.hpp names them).
void RemoveLeftovers(const Held& held, std::span<const std::string> replacedNames) {
    std::vector<std::string> names(replacedNames.begin(), replacedNames.end());
    names.insert(names.end(), {std::string(LockFileName), std::string(JournalName)});
    for (const std::string& name : ListDirectory(held.directory)) {
        const std::string_view token = TemporaryTokenOf(name, names);
        if (token.empty() || token == RunToken()) continue;
        if (held.seenByEveryRun || token == held.staleToken) RemoveQuietly(held.directory + name);
    }
}

// Takes the locks of a claim (ClaimDirectory), a new claim held added to `claims`.
Claim TakeLocks(const std::string& hostDirectory, std::string_view anchorFileName) {
    DirectoryLock lock;
    const LockOutcome outcome = LockDirectory(hostDirectory, anchorFileName, lock);
    if (outcome == LockOutcome::Failed) return {Claim::Failed, lock.failure};
    if (ClaimedAlready(hostDirectory, outcome, lock)) return {};
    const bool seenByEveryRun = outcome == LockOutcome::Held && LocksSeenByEveryRun(hostDirectory);
    if (outcome == LockOutcome::Busy) {
        // Its lock file names the holder, once it has made it.
        const auto holder = LockFileHolder(hostDirectory, false);
        return {Claim::InUse, holder.value_or(HostCause{hostDirectory, "", "another run of tarno holds its lock"})};
    }
    if (StagingInMemory()) {
        if (auto holder = LockFileHolder(hostDirectory, seenByEveryRun)) return {Claim::InUse, std::move(*holder)};
        return {.journalWaits = JournalWaits(hostDirectory)};
    }
    const LockFileTaking taking = TakeLockFile(hostDirectory, seenByEveryRun);
    if (taking.outcome == LockFileTaking::Busy) return {Claim::InUse, taking.cause};
    if (taking.outcome == LockFileTaking::Failed) return {Claim::Failed, taking.cause};
    // No locks here and no lock file: the run goes on without.
    if (taking.outcome == LockFileTaking::NotMade && outcome == LockOutcome::Unsupported) return {};
    claims.push_back({std::move(lock), taking.held, hostDirectory, seenByEveryRun, taking.staleToken});
    return {};
}

}  // namespace

void Claim::RefuseUnlessClaimed(const std::string& name) const {
    if (outcome == Claimed) return;
    throw ReplaceRefused{outcome == InUse ? ReplaceRefused::DirectoryInUse : ReplaceRefused::LockFailed, name, cause};
}

Claim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                     std::span<const std::string> replacedNames) {
    const std::size_t first = claims.size();
    Claim claimed = TakeLocks(hostDirectory, anchorFileName);
    if (claims.size() == first) return claimed;
    // The other folders a journal names are claimed for it, and their
    // leftovers wait until it is finished: it may need them.
    claimed.finished = FinishJournal(
        hostDirectory, [&](const std::string& folder) { TakeLocks(folder, "").RefuseUnlessClaimed(folder); });
    for (std::size_t i = first; i < claims.size(); ++i) RemoveLeftovers(claims[i], replacedNames);
    return claimed;
}

std::optional<HostCause> LostClaim() {
    for (const Held& held : claims) {
        if (held.lockFile.path.empty() || StillHeld(held.lockFile)) continue;
        return LockFileHolder(held.directory, false)
            .value_or(HostCause{held.lockFile.path, "", "another run of tarno has taken it over"});
    }
    return std::nullopt;
}

std::vector<HostCause> ReleaseDirectories() noexcept {
    std::vector<HostCause> failures;
    for (const Held& held : claims) {
        if (auto failure = ReleaseLockFile(held.lockFile)) failures.push_back(std::move(*failure));
    }
    claims.clear();
    return failures;
}

}  // namespace tarno::host
