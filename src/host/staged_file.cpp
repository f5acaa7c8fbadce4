#include "host/staged_file.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <utility>

#include "host/directory_claim.hpp"
#include "host/memory.hpp"
#include "host/text.hpp"

namespace tarno::host {

// The steps' way into a staged file.
struct StagedFileSteps {
    static StagedFile::Parts& Of(StagedFile& file) { return file.parts_; }
    static const StagedFile::Parts& Of(const StagedFile& file) { return file.parts_; }
};

namespace {

using Parts = StagedFile::Parts;

StagingMode stagingMode = StagingMode::TemporaryFile;

Parts& PartsOf(StagedFile& file) { return StagedFileSteps::Of(file); }

// Reads the start of the file met into `into`. A file that ends sooner than
// it did when it was met was saved meanwhile by another program that
// shortened it: that is its change, refused as any other.
void ReadAsMet(Parts& staged, std::span<Byte> into) {
    if (ReadAt(staged.originalFile, 0, into) == into.size()) return;
    const FileFacts now = Inspect(staged.originalFile);
    if (now.size >= staged.original.size) throw ShortRead(staged.originalFile);
    throw ReplaceRefused{
        ReplaceRefused::ChangedMeanwhile, staged.name,
        HostCause{staged.target.path, "",
                  "another program saved it while tarno read it: " + std::to_string(staged.original.size) +
                      " bytes when tarno met it, " + std::to_string(now.size) + " now"}};
}

std::vector<Byte> ReadWhole(Parts& staged) {
    std::vector<Byte> bytes(SizeInMemory(staged.original.size));
    ReadAsMet(staged, bytes);
    return bytes;
}

// The old bytes for a dry run's report; a file that opened but can't be read
// is left out rather than ending a run the real run would not end.
std::optional<std::vector<Byte>> ReadForReport(Parts& staged) {
    try {
        return ReadWhole(staged);
    } catch (const IoError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- step 1

// Links to the file that this program made itself: its backup (left a link
// of the old file when a run was killed between putting the backup and the
// new file in place) and temporary names of killed runs. Each name counts
// as it is: a symbolic link so named is no name of the file, however it
// leads there.
std::uint64_t OwnLinks(const Parts& staged) {
    const std::vector<std::string> ours{staged.name, staged.backupPlace.name, NameOf(staged.target.path)};
    std::vector<std::string> directories{DirectoryOf(staged.target.path)};
    if (!staged.backupPlace.name.empty()) {
        const std::string backupDirectory = HostPath(staged.backupPlace.dosDirectory, "");
        if (backupDirectory != directories.front()) directories.push_back(backupDirectory);
    }
    std::uint64_t own = 0;
    for (const std::string& directory : directories) {
        for (const std::string& name : ListDirectory(directory)) {
            const bool backup =
                !staged.backupPlace.name.empty() && EqualIgnoringAsciiCase(name, staged.backupPlace.name);
            if (!backup && !IsTemporaryNameOf(name, ours)) continue;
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

// Whether the file met already holds `contents`. A read that fails only
// means the file is replaced as usual.
bool HoldsAlready(Parts& staged, std::span<const Byte> contents) {
    if (!staged.target.exists || contents.size() != staged.original.size) return false;
    if (staged.previousContents) return std::ranges::equal(*staged.previousContents, contents);
    try {
        return FileHolds(staged.originalFile, contents, FileOperation::Compare, contents.size());
    } catch (const IoError&) {
        return false;
    }
}

// ---------------------------------------------------------------- step 3

// Whether the file at `path` is still the one that was read: the same file,
// size and time, and where times are too coarse to tell, the same bytes.
// Empty when it is; else what another program did.
std::optional<std::string> ChangeSinceRead(Parts& staged, const std::string& path) {
    const auto now = InspectPath(path);
    if (!staged.target.exists) {
        if (!now) return std::nullopt;
        return "another program created it during the run";
    }
    if (!now) return "another program removed it during the run";
    if (!now->SameFile(staged.original)) return "another program put another file in its place during the run";
    if (now->size != staged.original.size) {
        return "another program saved it during the run: " + std::to_string(staged.original.size) +
               " bytes when tarno read it, " + std::to_string(now->size) + " now";
    }
    if (!now->Unchanged(staged.original))
        return "another program saved it during the run: its modification time changed";
    if (!staged.original.CoarseTime() || !staged.previousContents) return std::nullopt;
    const std::string otherBytes = "another program saved it during the run: the same size and time, other bytes";
    auto file = OpenPathForReading(path);
    if (!file) return otherBytes;
    if (!FileHolds(*file, *staged.previousContents, FileOperation::Read)) return otherBytes;
    file->Close();
    return std::nullopt;
}

[[noreturn]] void RefuseChanged(const Parts& staged, std::string change) {
    throw ReplaceRefused{ReplaceRefused::ChangedMeanwhile, staged.name,
                         HostCause{staged.target.path, "", std::move(change)}};
}

void CheckStillAsRead(Parts& staged) {
    if (auto change = ChangeSinceRead(staged, staged.target.path)) RefuseChanged(staged, std::move(*change));
}

// After an exchange the file that was in place is under the temporary name:
// it must be the one that was read, else another program saved it just
// before the exchange.
void CheckSwappedOut(Parts& staged) {
    if (auto change = ChangeSinceRead(staged, staged.swappedOut.Path())) RefuseChanged(staged, std::move(*change));
}

// The one-step renames the file systems met so far have refused: once
// refused, they are not tried again in the same step.
struct OneStepRenames {
    bool exchange = true;
    bool ifFree = true;
};

// Puts the staged file in place of its target, by the first way the host
// and file system allow:
//   - an existing file is exchanged with the staged one in one step; the
//     old one stays under the temporary name until the run has succeeded
//     (CheckSwappedOut tells whether it was the one read);
//   - where there was none, the staged file takes the name only if no other
//     program gave it to a file meanwhile;
//   - else it is checked once more and renamed over: a save that lands
//     between the two is lost. Where it may have to be put back
//     (`mayGoBack`: a file follows it), the old file keeps a second name
//     (a link, or a synced copy) until the run has succeeded, as after an
//     exchange.
void SwapIn(Parts& file, OneStepRenames& can, bool mayGoBack) {
    const std::string& target = file.target.path;
    if (file.target.exists && can.exchange) {
        if (ExchangeFiles(file.temporary.Path(), target)) {
            file.swappedOut = TemporaryFile(file.temporary.Path());
            file.temporary.LetGo();
            file.putBy = Parts::PutBy::Exchange;
            return;
        }
        can.exchange = false;
    }
    if (!file.target.exists && can.ifFree) {
        switch (RenameIfFree(file.temporary.Path(), target)) {
            case RenameOutcome::Renamed:
                file.temporary.LetGo();
                file.putBy = Parts::PutBy::NewName;
                return;
            case RenameOutcome::NameTaken: RefuseChanged(file, "another program created it during the run");
            case RenameOutcome::NotPossible: can.ifFree = false; break;
        }
    }
    if (file.target.exists && mayGoBack) file.swappedOut = SecondNameBeside(target, file.original, target);
    CheckStillAsRead(file);
    file.temporary.PutInPlace(target);
    file.putBy = Parts::PutBy::Rename;
}

// How putting a replaced file back went.
struct PutBack {
    bool done = true;
    std::string oldBytesAt;  // where they are when it failed ("" where nowhere)
    HostCause cause;
    bool leftAsItIs = false;  // another program's file is in its place, and stays
};

// Why the old file must not be put back: another program has put a file of
// its own where this run put its new file (another run, through another
// mount of a share), and putting the old one back would lose that program's
// save. Empty when this run's file is still there (or none is).
std::optional<std::string> ReplacedSincePut(const Parts& file) {
    const auto now = InspectPath(file.target.path);
    if (!now || now->SameFile(file.placed)) return std::nullopt;
    return "another program put a file of its own in its place after this run replaced it; that file is left as it is";
}

// Puts back the file a step replaced: its old file, kept under a temporary
// name, takes its name again (a new file is removed). Where that fails, the
// old file stays under the temporary name, and the caller is told where.
PutBack Restore(Parts& file) noexcept {
    try {
        if (file.putBy == Parts::PutBy::Nothing) {
            // Not replaced: a second name kept of it is only that.
            file.swappedOut.Remove();
            return {};
        }
        if (auto replaced = ReplacedSincePut(file)) {
            PutBack left{false, "", HostCause{file.target.path, "", std::move(*replaced)}};
            left.leftAsItIs = true;
            if (file.swappedOut.Exists()) {
                left.cause.reason += "; the old " + file.name + " is kept as " + file.swappedOut.Path();
                file.swappedOut.LetGo();
            }
            file.putBy = Parts::PutBy::Nothing;
            return left;
        }
        if (file.swappedOut.Exists()) {
            file.swappedOut.PutInPlace(file.target.path);
        } else if (!file.target.exists) {
            RemoveFile(file.target.path);
        } else {
            // (Every file that may have to go back keeps its old file.)
            return {false, "", HostCause{file.target.path, "", "its old file was not kept"}};
        }
        file.putBy = Parts::PutBy::Nothing;
        return {};
    } catch (const IoError& failure) {
        PutBack failed{false, "", failure.cause};
        if (file.swappedOut.Exists()) {
            failed.oldBytesAt = file.swappedOut.Path();
            file.swappedOut.LetGo();
        }
        return failed;
    }
}

std::vector<UndoFailure> undoFailures;

// The directories a step changed, and those of them not synced since: a sync
// between two changes makes the first reach the disk before the second.
struct ChangedDirectories {
    std::vector<std::string> all, unsynced;

    void Add(const std::string& directory) {
        for (std::vector<std::string>* list : {&all, &unsynced}) {
            if (std::find(list->begin(), list->end(), directory) == list->end()) list->push_back(directory);
        }
    }
    void Sync() {
        while (!unsynced.empty()) {
            SyncDirectory(unsynced.front());
            unsynced.erase(unsynced.begin());
        }
    }
    void SyncAllQuietly() noexcept {
        for (const std::string& directory : all) {
            try {
                SyncDirectory(directory);
            } catch (const IoError&) {
            }
        }
    }
};

// One file of the pair a step puts in place.
struct PairMember {
    Parts* file;
    BackupChange backup;
    PutBack putBack;
};

// Takes back what a failed step did: the files in the reverse order, then
// the backups, and syncs what was put back.
void TakeBack(std::vector<PairMember>& pair, ChangedDirectories& directories) noexcept {
    for (std::size_t i = pair.size(); i-- > 0;) pair[i].putBack = Restore(*pair[i].file);
    for (PairMember& member : pair) {
        if (auto failure = TakeBackBackup(member.backup)) {
            UndoFailure backup;
            backup.name = member.file->backupPlace.name;
            backup.cause = std::move(*failure);
            undoFailures.push_back(std::move(backup));
        }
    }
    directories.SyncAllQuietly();
    for (const PairMember& member : pair) {
        if (member.putBack.done) continue;
        UndoFailure failure;
        failure.name = member.file->name;
        failure.cause = member.putBack.cause;
        failure.newInPlace = !member.putBack.leftAsItIs;
        failure.existedBefore = member.file->target.exists;
        failure.oldBytesAt = member.putBack.oldBytesAt;
        for (const PairMember& other : pair) {
            if (&other != &member && other.putBack.done && !other.file->unchanged) {
                failure.othersAsBefore.push_back(other.file->name);
            }
        }
        undoFailures.push_back(std::move(failure));
    }
}

}  // namespace

void SetStagingMode(StagingMode mode) { stagingMode = mode; }

std::vector<UndoFailure> TakeUndoFailures() { return std::exchange(undoFailures, {}); }

StagingMode CurrentStagingMode() { return stagingMode; }

StagedFileView StagedFile::View() const {
    return StagedFileView{parts_.name,      parts_.target,     parts_.previousContents, parts_.heldContents,
                          parts_.unchanged, parts_.makeBackup, parts_.backupPlace.name};
}

StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, StageOptions options) {
    StagedFile file;
    Parts& staged = PartsOf(file);
    staged.name = std::string(fileName);
    staged.inMemory = stagingMode == StagingMode::InMemory;
    staged.backupPlace = std::move(options.backupPlace);
    staged.makeBackup = options.makeBackup;
    staged.target = ResolveTarget(dosDirectory, fileName);

    // A file reached through a link may lie in a directory of its own, which
    // another run (through another link) may be working in.
    if (staged.target.throughLink) {
        const std::vector<std::string> names{NameOf(staged.target.path)};
        const ClaimKind kind = staged.inMemory ? ClaimKind::Look : ClaimKind::Hold;
        const DirectoryClaim claim = ClaimDirectory(DirectoryOf(staged.target.path), "", names, kind);
        if (claim == DirectoryClaim::InUse) {
            throw ReplaceRefused{ReplaceRefused::DirectoryInUse, staged.name, LastClaimRefusal()};
        }
        if (claim == DirectoryClaim::Failed) {
            throw ReplaceRefused{ReplaceRefused::LockFailed, staged.name, LastClaimFailure()};
        }
    }

    if (staged.target.exists) {
        auto old = OpenPathToReplace(staged.target.path);
        if (!old) throw IoError{AccessDenied, true, LastOpenFailure()};
        staged.originalFile = std::move(*old);
        staged.original = Inspect(staged.originalFile);
        if (staged.original.linkCount > 1 && staged.original.linkCount - OwnLinks(staged) > 1) {
            throw ReplaceRefused{ReplaceRefused::OtherHardLinks, staged.name,
                                 HostCause{staged.target.path, "",
                                           std::to_string(staged.original.linkCount) +
                                               " names (hard links) share this file; a new file in its place would "
                                               "leave the others with the old bytes"}};
        }
        // Where times are too coarse to tell a save, the real run keeps the
        // bytes to compare with; a dry run then fails where it fails.
        const bool realRunReads = options.keepPreviousContents || staged.original.CoarseTime();
        staged.keepsOriginal = realRunReads || staged.inMemory;
        if (staged.keepsOriginal && !options.readByCaller) {
            staged.previousContents = realRunReads ? ReadWhole(staged) : ReadForReport(staged);
        }
    } else if (options.mustExist) {
        throw IoError{FileNotFound, true, HostCause{staged.target.path, "open", HostReason(ENOENT)}};
    }

    // The directory must let the temporary file be made; the name a real
    // run tries first decides.
    try {
        CheckCreatable(NextTemporaryPath(staged.target.path));
    } catch (const IoError& failure) {
        throw TemporaryFileFailure(failure);
    }
    return file;
}

void ReadOriginal(StagedFile& file, std::span<Byte> into) {
    Parts& staged = PartsOf(file);
    ReadAsMet(staged, into);
    if (!staged.keepsOriginal) return;
    if (staged.inMemory) {
        try {
            staged.previousContents.emplace(into.begin(), into.end());
        } catch (const std::bad_alloc&) {
            staged.previousContents.reset();
        }
    } else {
        staged.previousContents.emplace(into.begin(), into.end());
    }
}

void FinishStaged(StagedFile& file, std::span<const Byte> contents) {
    Parts& staged = PartsOf(file);
    staged.finished = true;
    if (staged.inMemory) {
        staged.heldContents.assign(contents.begin(), contents.end());
        staged.unchanged =
            staged.target.exists && staged.previousContents && *staged.previousContents == staged.heldContents;
        if (staged.originalFile.IsOpen()) staged.originalFile.Close();
        return;
    }
    staged.unchanged = HoldsAlready(staged, contents);
    if (staged.originalFile.IsOpen()) staged.originalFile.Close();
    if (staged.unchanged) return;
    try {
        staged.temporary = CreateTemporaryBeside(staged.target.path);
    } catch (const IoError& failure) {
        throw TemporaryFileFailure(failure);
    }
    if (staged.target.exists) CopyOwnerAndMode(staged.temporary.Handle(), staged.original);
    WriteAll(staged.temporary.Handle(), contents);
    staged.placed = Inspect(staged.temporary.Handle());
}

void PutInPlace(std::span<StagedFile*> files) {
    std::vector<PairMember> pair;
    bool changes = false;
    for (StagedFile* file : files) {
        Parts& staged = PartsOf(*file);
        if (staged.inMemory || !staged.finished) throw std::logic_error("only a finished real run puts files in place");
        pair.push_back({&staged, {}, {}});
        changes = changes || !staged.unchanged;
    }
    if (!changes) return;

    for (PairMember& member : pair) {
        if (!member.file->unchanged) member.file->temporary.Commit();
    }
    // Before anything is replaced, each file in place must still be the one
    // that was read.
    for (PairMember& member : pair) {
        if (!member.file->unchanged) CheckStillAsRead(*member.file);
    }

    ChangedDirectories directories;
    OneStepRenames can;
    try {
        // The backups of the pair (an unchanged file's too, so that the two
        // are a pair), all before the first file is replaced, and on the
        // disk before it.
        for (PairMember& member : pair) {
            Parts& file = *member.file;
            if (!file.makeBackup || !file.target.exists) continue;
            PlaceBackup(file.backupPlace, file.name, file.target.path, file.original, member.backup);
            if (member.backup.placed) directories.Add(DirectoryOf(member.backup.path));
        }
        directories.Sync();
        // The files back to back, each synced before the next, so that a
        // kill or a power cut can leave the first new with the second old,
        // never the other way round.
        std::size_t toReplace = 0;
        for (const PairMember& member : pair) toReplace += member.file->unchanged ? 0 : 1;
        for (PairMember& member : pair) {
            Parts& file = *member.file;
            if (file.unchanged) continue;
            directories.Sync();
            directories.Add(DirectoryOf(file.target.path));
            SwapIn(file, can, --toReplace > 0);
        }
        for (PairMember& member : pair) {
            if (member.file->putBy == Parts::PutBy::Exchange) CheckSwappedOut(*member.file);
        }
    } catch (...) {
        TakeBack(pair, directories);
        throw;
    }
    directories.Sync();
    for (PairMember& member : pair) {
        member.file->swappedOut.Remove();
        member.file->putBy = Parts::PutBy::Nothing;
        SettleBackup(member.backup);
    }
}

void Discard(StagedFile& file) noexcept {
    Parts& staged = PartsOf(file);
    staged.temporary.Remove();
    staged.originalFile = File();
}

}  // namespace tarno::host
