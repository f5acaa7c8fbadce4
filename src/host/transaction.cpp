#include "host/transaction.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "host/journal.hpp"
#include "host/temporary_file.hpp"

namespace tarno::host {

namespace {

// The directories a step changed, and those of them not synced since: a sync
// between two changes makes the first reach the disk before the second.
struct Directories {
    std::vector<std::string> unsynced;

    void Add(const std::string& path) {
        const std::string directory = DirectoryOf(path);
        if (std::ranges::find(unsynced, directory) == unsynced.end()) unsynced.push_back(directory);
    }
    void Sync() {
        for (const std::string& directory : unsynced) SyncDirectory(directory);
        unsynced.clear();
    }
    void SyncQuietly() noexcept {
        try {
            Sync();
        } catch (const IoError&) {
            unsynced.clear();
        }
    }
};

constexpr std::uint64_t ChecksumStart = 0xcbf29ce484222325u;

// FNV-1a, 64 bits, carried on from `sum` over `bytes`.
std::uint64_t Checksum(std::span<const Byte> bytes, std::uint64_t sum = ChecksumStart) {
    for (const Byte b : bytes) sum = (sum ^ b) * 0x100000001b3u;
    return sum;
}

std::uint64_t ChecksumOfFile(const std::string& path) {
    Opened file = OpenPathForReading(path);
    if (!file) throw file.Failure();
    std::uint64_t sum = ChecksumStart;
    ReadInPieces(*file, FileOperation::Read, std::nullopt, [&](std::span<const Byte> piece) {
        sum = Checksum(piece, sum);
        return true;
    });
    file->Close();
    return sum;
}

[[noreturn]] void Refuse(const Replacement& r, ReplaceRefused::Reason reason, std::string what) {
    throw ReplaceRefused{reason, r.name, HostCause{r.path, "", std::move(what)}};
}

void RefuseIfChanged(const Replacement& r, const std::string& path) {
    if (auto change = ChangeSince(path, r.old)) Refuse(r, ReplaceRefused::ChangedMeanwhile, std::move(*change));
}

// The old file's second name where it is not exchanged: a link, or where
// there are none a copy (of the bytes as read, where the run holds them).
void Keep(Replacement& r) {
    const NameOutcome linked = HardLink(r.path, r.kept);
    if (linked == NameOutcome::NameTaken) ThrowHostError(EEXIST, "link", r.kept);
    if (linked == NameOutcome::NotPossible) {
        auto copy = CreateExclusive(r.kept);
        if (!copy) ThrowHostError(EEXIST, "create", r.kept);
        WriteCopy(*copy, r.old->facts, r.path, r.oldBytes);
    }
    const auto kept = InspectPath(r.kept);
    if (!kept || kept->size != r.old->facts.size) {
        throw std::logic_error("the old " + r.name + " is not kept where the replacement may be undone");
    }
}

// Ends `r`'s lease, refused where a program began to open it for writing.
void LetLeaseGo(Replacement& r) {
    if (r.lease.IsOpen() && !LeaseIntact(r.lease)) {
        Refuse(r, ReplaceRefused::OpenForWriting, "another program began to open it for writing");
    }
    r.lease = File();
}

struct Renames {
    bool exchange = true;  // until a file system refuses it
    bool ifFree = true;
};

// One replacement's step (transaction.hpp); `mayBeUndone`: the old file kept.
void Put(Replacement& r, Renames& can, bool mayBeUndone) {
    if (r.old && can.exchange) {
        if (ExchangeFiles(r.incoming, r.path)) {
            r.by = Replacement::By::Exchange;
            RefuseIfChanged(r, r.incoming);
            return;
        }
        can.exchange = false;
    }
    if (!r.old && can.ifFree) {
        switch (RenameIfFree(r.incoming, r.path)) {
            case NameOutcome::Done: r.by = Replacement::By::NewName; return;
            case NameOutcome::NameTaken:
                Refuse(r, ReplaceRefused::ChangedMeanwhile, "another program created it during the run");
            case NameOutcome::NotPossible: can.ifFree = false; break;
        }
    }
    if (r.old && mayBeUndone) {
        Keep(r);
        // On the disk before the rename: a power cut could keep that alone.
        SyncDirectory(DirectoryOf(r.kept));
    }
    // Checked once more right before: a save that lands between this check
    // and the rename is lost (the file system has no exchange).
    RefuseIfChanged(r, r.path);
    // The lease is let go first: a share refuses to replace a file that is
    // open, this run's own descriptor too.
    LetLeaseGo(r);
    try {
        RenameReplacing(r.incoming, r.path);
    } catch (const IoError& failure) {
        if (!failure.cause.inUse) throw;
        Refuse(r, ReplaceRefused::InUse,
               failure.cause.operation + ": " + failure.cause.reason +
                   " (another program holds it open, on this machine or another; tried again for about two seconds)");
    }
    r.by = r.old ? Replacement::By::Rename : Replacement::By::NewName;
}

// The file that holds `r`'s old bytes now, where it has been replaced.
std::string OldFileOf(const Replacement& r) {
    if (r.by == Replacement::By::Exchange) return r.incoming;
    if (r.by == Replacement::By::Rename) return r.kept;
    return "";
}

// The inverse of Put (transaction.hpp); returns what went wrong.
std::optional<LeftBehind> PutBack(const Replacement& r) noexcept {
    const std::string keptAt = OldFileOf(r);
    try {
        // A backup made as a second name of the file it keeps changes with a
        // save into that file: it is still the run's while it is that file.
        const auto now = r.backup && !r.fresh.checksum ? InspectPath(r.path) : std::nullopt;
        const auto change = now && now->SameFile(r.fresh.facts) ? std::nullopt : ChangeSince(r.path, r.fresh);
        if (change) {
            std::string what = "another program put a file of its own in its place after this run replaced it (" +
                               *change + "); that file is left as it is";
            return LeftBehind{r.name, keptAt, HostCause{r.path, "", std::move(what)}, true};
        }
        if (r.by == Replacement::By::NewName) {
            RemoveFile(r.path);
        } else if (r.by == Replacement::By::Rename || !ExchangeFiles(r.incoming, r.path)) {
            RenameReplacing(keptAt, r.path);
        }
        return std::nullopt;
    } catch (const IoError& failure) {
        return LeftBehind{r.name, keptAt, failure.cause};
    } catch (const std::exception& failure) {
        return LeftBehind{r.name, keptAt, HostCause{r.path, "", failure.what()}};
    }
}

// An old file that a killed run's journal could not put back is the
// sysop's to look at: it is given a name that no run takes for a leftover
// (where that fails, it stays as it is, and goes with the leftovers).
// Returns its name now.
std::string KeptForGood(const std::string& path) {
    const std::optional<std::string> kept = KeptNameOf(path);
    if (!kept) return path;
    try {
        const NameOutcome named = RenameIfFree(path, *kept);
        if (named == NameOutcome::Done) return *kept;
        if (named == NameOutcome::NotPossible && !InspectPathItself(*kept)) {
            RenameReplacing(path, *kept);
            return *kept;
        }
    } catch (const IoError&) {
    }
    return path;
}

// Adds `name` to `names`, a list for people ("MGROUPS.PB and MSGAREAS.PB").
void AddName(std::string& names, const std::string& name) { names += (names.empty() ? "" : " and ") + name; }

// Removes each name in `names` that is there; the failures.
std::vector<HostCause> RemoveNames(const std::vector<std::string>& names) noexcept {
    std::vector<HostCause> failures;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        try {
            RemoveFile(name);
        } catch (const IoError& failure) {
            failures.push_back(failure.cause);
        }
    }
    return failures;
}

}  // namespace

std::optional<std::string> ChangeSince(const std::string& path, const std::optional<Fingerprint>& expected) {
    const auto now = InspectPath(path);
    if (!now) return expected ? std::optional<std::string>("another program removed it during the run") : std::nullopt;
    if (!expected) return "another program created it during the run";
    const FileFacts& was = expected->facts;
    if (now->size != was.size) {
        return "another program saved it during the run: " + std::to_string(was.size) + " bytes when tarno read it, " +
               std::to_string(now->size) + " now";
    }
    if (expected->checksum) {
        if (ChecksumOfFile(path) == *expected->checksum) return std::nullopt;
        return "another program saved it during the run: the same size, other bytes";
    }
    if (!now->SameFile(was)) return "another program put another file in its place during the run";
    if (!now->Unchanged(was)) return "another program saved it during the run: its modification time changed";
    return std::nullopt;
}

Fingerprint FingerprintOf(const FileFacts& facts, bool idsStable, std::optional<std::span<const Byte>> bytes,
                          const std::string& path) {
    if (idsStable && !facts.CoarseTime()) return {facts, std::nullopt};
    return {facts, bytes ? Checksum(*bytes) : ChecksumOfFile(path)};
}

std::vector<HostCause> RunPlan(std::vector<Replacement>& plan, const std::string& journalDirectory,
                               std::vector<LeftBehind>& left) {
    // Every name the plan may make must be its own.
    for (const Replacement& r : plan) {
        if (r.old && (r.kept.empty() || r.kept == r.path || r.kept == r.incoming)) {
            throw std::logic_error("a replacement that may be undone names no place to keep " + r.name + "'s old file");
        }
    }
    Directories directories;
    File journal;
    Renames can;
    try {
        journal = WriteJournal(journalDirectory, plan);
        // The journal, the new files and the second names reach the disk
        // before the first of them takes a name.
        directories.Add(JournalPath(journalDirectory));
        for (const Replacement& r : plan) directories.Add(r.incoming);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            Replacement& r = plan[i];
            directories.Sync();
            Put(r, can, true);
            directories.Add(r.path);
            LetLeaseGo(r);
            Note(journal, "done: " + std::to_string(i));
        }
    } catch (...) {
        const std::size_t leftBefore = left.size();
        for (auto r = plan.rbegin(); r != plan.rend(); ++r) {
            r->lease = File();
            if (r->by == Replacement::By::Nothing) continue;
            directories.SyncQuietly();
            if (auto failure = PutBack(*r)) left.push_back(std::move(*failure));
            directories.Add(r->path);
        }
        directories.SyncQuietly();
        if (left.size() == leftBefore) {
            std::vector<std::string> made;
            for (const Replacement& r : plan) made.insert(made.end(), {r.incoming, r.kept});
            RemoveNames(made);
            if (journal.IsOpen()) {
                journal = File();
                RemoveQuietly(JournalPath(journalDirectory));
            }
        }
        throw;
    }
    // The run has succeeded: the old files' second names go, then the journal
    // (which still names any that stays). A last sync that fails ends the run,
    // the files in place but not known to be on the disk, the old ones gone.
    std::exception_ptr unsynced;
    try {
        directories.Sync();
    } catch (const IoError&) {
        unsynced = std::current_exception();
    }
    Note(journal, "committed");
    journal = File();
    std::vector<std::string> oldNames(plan.size());
    std::ranges::transform(plan, oldNames.begin(), OldFileOf);
    std::vector<HostCause> stay = RemoveNames(oldNames);
    if (stay.empty()) stay = RemoveNames({JournalPath(journalDirectory)});
    if (unsynced) std::rethrow_exception(unsynced);
    return stay;
}

std::vector<std::string> FinishJournal(const std::string& journalDirectory,
                                       const std::function<void(const std::string&)>& claimFolder) {
    auto journal = ReadJournal(journalDirectory);
    if (!journal) return {};
    const std::vector<Replacement>& plan = journal->plan;
    for (const Replacement& r : plan) {
        if (DirectoryOf(r.path) != journalDirectory) claimFolder(DirectoryOf(r.path));
    }
    std::string completed, putBack, lost;
    if (!journal->committed) {
        std::vector<bool> done;
        bool forward = false;
        for (const Replacement& r : plan) {
            done.push_back(!ChangeSince(r.path, r.fresh));
            forward = forward || (!r.backup && done.back());
        }
        Directories directories;
        Renames can;
        for (std::size_t n = 0; n < plan.size(); ++n) {
            const std::size_t i = forward ? n : plan.size() - 1 - n;
            const Replacement& r = plan[i];
            // A share that replaces a file removes the old one first (SMB): a
            // crash in between leaves the name missing, the old file under its
            // second name. The name is given what the direction calls for.
            const bool missing = r.old && !InspectPath(r.path) && !ChangeSince(r.kept, r.old);
            if (forward == done[i] && !missing) continue;
            directories.Sync();
            try {
                if (!forward && !r.old) {
                    RemoveFile(r.path);
                } else {
                    // Back, the old file goes in from the incoming name after an
                    // exchange, from the kept one after a rename. A missing name
                    // is given where it is still free.
                    Replacement step;
                    step.name = r.name;
                    step.path = r.path;
                    step.incoming = r.incoming;
                    step.old = forward ? r.old : r.fresh;
                    step.fresh = forward ? r.fresh : *r.old;
                    if (missing) step.old.reset();
                    if (ChangeSince(step.incoming, step.fresh)) {
                        if (forward || ChangeSince(r.kept, step.fresh))
                            Refuse(r, ReplaceRefused::ChangedMeanwhile, "its file is gone");
                        step.incoming = r.kept;
                    }
                    Put(step, can, false);
                }
                AddName(forward ? completed : putBack, r.name);
            } catch (const ReplaceRefused& refused) {
                // A file in use waits for a run that finds it free.
                if (refused.reason == ReplaceRefused::InUse) throw;
                AddName(lost, r.name);
            }
            directories.Add(r.path);
        }
        directories.Sync();
    }
    // The names the journal lists go; where a step was lost the pair stays as
    // it is, the old files of those replaced kept.
    std::string keep;
    for (const Replacement& r : plan) {
        for (const std::string& name : {r.incoming, r.kept}) {
            if (!lost.empty() && r.old && !ChangeSince(name, r.old)) {
                AddName(keep, KeptForGood(name));
            } else {
                RemoveNames({name});
            }
        }
    }
    RemoveFile(JournalPath(journalDirectory));
    const std::string killed = "a run of tarno was killed while it put its files in place: ";
    std::vector<std::string> said;
    if (!completed.empty()) said.push_back(killed + completed + " put in place now, as that run would have");
    if (!putBack.empty()) said.push_back(killed + putBack + " put back as it was before that run");
    if (!lost.empty()) {
        said.push_back(killed + lost + " could not be finished: another program changed it since" +
                       (keep.empty() ? std::string() : "; the old files are kept as " + keep));
    }
    return said;
}

}  // namespace tarno::host
