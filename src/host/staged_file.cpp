#include "host/staged_file.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "host/directory_claim.hpp"
#include "host/memory.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

bool stagingInMemory = false;

// Reads the start of the file met into `into`. A file that ends sooner than
// it did when it was met was saved meanwhile by another program that
// shortened it: that is its change, refused as any other.
void ReadAsMet(StagedFile& staged, std::span<Byte> into) {
    if (ReadAt(staged.originalFile, 0, into) == into.size()) return;
    const FileFacts now = Inspect(staged.originalFile);
    if (now.size >= staged.original.size) throw ShortRead(staged.originalFile);
    throw ReplaceRefused{
        ReplaceRefused::ChangedMeanwhile, staged.name,
        HostCause{staged.target.path, "",
                  "another program saved it while tarno read it: " + std::to_string(staged.original.size) +
                      " bytes when tarno met it, " + std::to_string(now.size) + " now"}};
}

// The old bytes whole; for a dry run's report alone (`forReport`), none
// where they can't be read.
std::optional<std::vector<Byte>> ReadWhole(StagedFile& staged, bool forReport) {
    try {
        std::vector<Byte> bytes(SizeInMemory(staged.original.size));
        ReadAsMet(staged, bytes);
        return bytes;
    } catch (const IoError&) {
        if (!forReport) throw;
    } catch (const std::bad_alloc&) {
        if (!forReport) throw;
    }
    return std::nullopt;
}

// The old bytes, where the run holds them.
std::optional<std::span<const Byte>> OldBytes(const StagedFile& staged) {
    return staged.previousContents ? std::optional(std::span<const Byte>(*staged.previousContents)) : std::nullopt;
}

// ---------------------------------------------------------------- step 1

// Links to the file that this program made itself: its backup (a link of the
// old file where a run was killed between placing the backup and the file)
// and killed runs' temporary names. Each name counts as it is: a symbolic
// link so named is no name of the file, however it leads there.
std::uint64_t OwnLinks(const StagedFile& staged) {
    const std::string& backupName = staged.options.backupName;
    const std::vector<std::string> ours{staged.name, backupName, NameOf(staged.target.path)};
    std::vector<std::string> directories{DirectoryOf(staged.target.path)};
    const std::string backupDirectory = HostPath(staged.options.backupDirectory, "");
    if (!backupName.empty() && backupDirectory != directories.front()) directories.push_back(backupDirectory);
    std::uint64_t own = 0;
    for (const std::string& directory : directories) {
        for (const std::string& name : ListDirectory(directory)) {
            if (!EqualIgnoringAsciiCase(name, backupName) && TemporaryTokenOf(name, ours).empty()) continue;
            const auto facts = InspectPathItself(directory + name);
            if (facts && facts->SameFile(staged.original)) ++own;
        }
    }
    return own;
}

// A temporary file that can't be made (or the check that it could be) is a
// file that can't be opened, as the phases report it ("Unable to open
// MGROUPS.PB"); but a volume too full, or a quota too small, to take one
// more file is a full disk, as a write that meets it is.
IoError TemporaryFileFailure(const IoError& failure) {
    return IoError{failure.dosCode, failure.dosCode != DiskWriteError, failure.cause};
}

// ---------------------------------------------------------------- step 2

// Whether the file met already holds `contents` (a dry run tells by the
// bytes it read, where it could). A read that fails only means the file is
// replaced as usual.
bool HoldsAlready(StagedFile& staged, std::span<const Byte> contents) {
    if (!staged.target.exists || (!staged.inMemory && contents.size() != staged.original.size)) return false;
    if (staged.previousContents) return std::ranges::equal(*staged.previousContents, contents);
    if (staged.inMemory) return false;
    try {
        return FileHolds(staged.originalFile, contents, FileOperation::Compare, contents.size());
    } catch (const IoError&) {
        return false;
    }
}

// ---------------------------------------------------------------- step 3

// The file `name` at `path` must still be the one that was read (`read`).
void CheckStillAsRead(const std::string& name, const std::string& path, const std::optional<Fingerprint>& read) {
    if (auto change = ChangeSince(path, read)) {
        throw ReplaceRefused{ReplaceRefused::ChangedMeanwhile, name, HostCause{path, "", *change}};
    }
}

// The lease (Linux) holds off a program that opens the file for writing until
// its step. The file is opened as its replacement needs it (Windows: DELETE
// access), so that a host that can tell that another program holds it says
// so here, before anything changes (through smbnetfs only the rename tells).
File LeaseOn(StagedFile& staged) {
    Opened file = OpenPathToReplace(staged.target.path);
    for (int tries = 1; !file && file.failure.inUse && WaitBeforeTryingAgain(tries); ++tries) {
        file = OpenPathToReplace(staged.target.path);
    }
    if (!file && file.failure.inUse) throw ReplaceRefused{ReplaceRefused::InUse, staged.name, file.failure};
    if (!file) return File();  // none to be had: the checks alone stand
    const LeaseOutcome lease = TakeReadLease(*file);
    if (lease == LeaseOutcome::OpenForWriting) {
        throw ReplaceRefused{ReplaceRefused::OpenForWriting, staged.name,
                             HostCause{staged.target.path, "fcntl", "another program has it open for writing"}};
    }
    return lease == LeaseOutcome::Held ? std::move(*file) : File();
}

// The facts of a file that must be there.
FileFacts Facts(const std::string& path) {
    const auto facts = InspectPath(path);
    if (!facts) ThrowHostError(ENOENT, "stat", path);
    return *facts;
}

// Adds to `plan` the replacement of the backup name, where one is asked for,
// by a temporary file made beside it (`backups` owns it until the plan runs);
// none where the backup is a name already of the file about to be replaced
// (it keeps the old bytes once the file has its new one).
void PrepareBackup(StagedFile& staged, const std::optional<Fingerprint>& read, std::vector<Replacement>& plan,
                   std::vector<TemporaryFile>& backups) {
    if (!staged.options.makeBackup || !staged.target.exists) return;
    const StageOptions& options = staged.options;
    const auto existing = FindExisting(options.backupDirectory, options.backupName);
    Replacement r;
    r.name = options.backupName;
    r.path = existing ? *existing : HostPath(options.backupDirectory, options.backupName);
    r.backup = true;
    // A backup the run read (backupAsRead): checked here, and again as it
    // is replaced.
    if (options.backupAsRead) CheckStillAsRead(options.backupName, r.path, options.backupAsRead);
    const auto backup = existing ? InspectPathItself(*existing) : std::nullopt;
    if (backup && backup->SameFile(staged.original) && !staged.unchanged) return;
    // Named after the file it keeps.
    const std::string beside = HostPath(options.backupDirectory, staged.name);
    std::optional<TemporaryFile> made;
    if (!staged.unchanged) made = LinkBeside(staged.target.path, beside);
    const auto bytes = OldBytes(staged);
    if (!made) {
        made = CreateTemporaryBeside(beside);
        WriteCopy(made->Handle(), staged.original, staged.target.path, bytes);
        // A copy read from the file holds it as read only if it is still that file.
        if (!bytes) CheckStillAsRead(staged.name, staged.target.path, read);
    }
    const bool idsStable = FileIdsStable(DirectoryOf(r.path));
    r.incoming = made->Path();
    r.fresh = FingerprintOf(Facts(made->Path()), idsStable, bytes, made->Path());
    r.old = options.backupAsRead;
    if (!r.old && backup) r.old = FingerprintOf(Facts(r.path), idsStable, std::nullopt, r.path);
    r.kept = ReserveTemporaryPath(r.path);
    backups.push_back(std::move(*made));
    plan.push_back(std::move(r));
}

}  // namespace

void StageInMemory(bool inMemory) { stagingInMemory = inMemory; }

bool StagingInMemory() { return stagingInMemory; }

StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, const StageOptions& options) {
    StagedFile staged{.name = std::string(fileName),
                      .target = ResolveTarget(dosDirectory, fileName),
                      .options = options,
                      .inMemory = stagingInMemory};

    // A file reached through a link may lie in a directory of its own, which
    // another run (through another link) may be working in.
    if (staged.target.throughLink) {
        const std::vector<std::string> names{NameOf(staged.target.path)};
        ClaimDirectory(DirectoryOf(staged.target.path), "", names).RefuseUnlessClaimed(staged.name);
    }

    if (staged.target.exists) {
        Opened old = OpenPathToReplace(staged.target.path);
        if (!old) throw IoError{AccessDenied, true, old.failure};
        staged.originalFile = std::move(*old);
        staged.original = Inspect(staged.originalFile);
        if (staged.original.linkCount > 1 && staged.original.linkCount - OwnLinks(staged) > 1) {
            throw ReplaceRefused{ReplaceRefused::OtherHardLinks, staged.name,
                                 HostCause{staged.target.path, "",
                                           std::to_string(staged.original.linkCount) +
                                               " names (hard links) share this file; a new file in its place would "
                                               "leave the others with the old bytes"}};
        }
        staged.idsStable = FileIdsStable(DirectoryOf(staged.target.path));
        const bool realRunReads = options.keepPreviousContents || staged.original.CoarseTime() || !staged.idsStable;
        staged.keepsOriginal = realRunReads || staged.inMemory;
        if (staged.keepsOriginal && !options.readByCaller) staged.previousContents = ReadWhole(staged, !realRunReads);
    } else if (options.mustExist) {
        throw IoError{FileNotFound, true, HostCause{staged.target.path, "open", HostReason(ENOENT)}};
    }

    // Whether a temporary file can be made: the name a real run tries first decides.
    try {
        CheckCreatable(NextTemporaryPath(staged.target.path));
    } catch (const IoError& failure) {
        IoError told = TemporaryFileFailure(failure);
        // A dry run makes no temporary file: it names the folder.
        if (staged.inMemory) told.cause.path = DirectoryOf(staged.target.path);
        throw told;
    }
    return staged;
}

void ReadOriginal(StagedFile& staged, std::span<Byte> into) {
    ReadAsMet(staged, into);
    if (!staged.keepsOriginal) return;
    try {
        staged.previousContents.emplace(into.begin(), into.end());
    } catch (const std::bad_alloc&) {
        if (!staged.inMemory) throw;  // a dry run leaves the file out of its report
    }
}

void FinishStaged(StagedFile& staged, std::span<const Byte> contents) {
    if (staged.inMemory) staged.newContents.assign(contents.begin(), contents.end());
    staged.unchanged = HoldsAlready(staged, contents);
    if (staged.originalFile.IsOpen()) staged.originalFile.Close();
    if (staged.inMemory || staged.unchanged) return;
    try {
        staged.temporary = CreateTemporaryBeside(staged.target.path);
    } catch (const IoError& failure) {
        throw TemporaryFileFailure(failure);
    }
    if (staged.target.exists) CopyOwnerAndMode(staged.temporary.Handle(), staged.original);
    WriteAll(staged.temporary.Handle(), contents);
    staged.placed =
        FingerprintOf(Inspect(staged.temporary.Handle()), staged.idsStable, contents, staged.temporary.Path());
}

std::vector<HostCause> PutInPlace(std::span<StagedFile*> files, const std::string& journalDirectory,
                                  std::vector<LeftBehind>& left) {
    const auto unfinished = [](const StagedFile* staged) {
        return staged->inMemory || (!staged->unchanged && staged->temporary.Path().empty());
    };
    if (std::ranges::any_of(files, unfinished)) throw std::logic_error("only a finished real run puts files in place");
    if (std::ranges::all_of(files, [](const StagedFile* staged) { return staged->unchanged; })) return {};
    // The backups first, then the files.
    std::vector<Replacement> plan, replaced;
    std::vector<TemporaryFile> backups;
    for (StagedFile* staged : files) {
        if (!staged->unchanged) staged->temporary.Commit();
        // Every file still as it was read, one that stays unchanged too: a
        // save to it must not go by unseen (nor into its backup).
        std::optional<Fingerprint> read;
        if (staged->target.exists) {
            read = FingerprintOf(staged->original, staged->idsStable, OldBytes(*staged), staged->target.path);
        }
        CheckStillAsRead(staged->name, staged->target.path, read);
        File lease = staged->target.exists && !staged->unchanged ? LeaseOn(*staged) : File();
        PrepareBackup(*staged, read, plan, backups);
        if (staged->unchanged) continue;
        replaced.push_back({.name = staged->name,
                            .path = staged->target.path,
                            .incoming = staged->temporary.Path(),
                            .kept = ReserveTemporaryPath(staged->target.path),
                            .old = read,
                            .fresh = staged->placed,
                            .oldBytes = OldBytes(*staged),
                            .lease = std::move(lease)});
    }
    std::ranges::move(replaced, std::back_inserter(plan));
    // The run's locks must still be its own (known by their token).
    if (auto holder = LostClaim()) throw ReplaceRefused{ReplaceRefused::DirectoryInUse, "", *holder};
    // From here the plan owns every name it makes, the temporary files too.
    for (TemporaryFile& backup : backups) backup.LetGo();
    for (StagedFile* staged : files) staged->temporary.LetGo();
    return RunPlan(plan, journalDirectory, left);
}

void Discard(StagedFile& staged) noexcept {
    staged.temporary.Remove();
    staged.originalFile = File();
}

}  // namespace tarno::host
