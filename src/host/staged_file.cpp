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

std::vector<Byte> ReadWhole(File& file, std::uint64_t size) {
    std::vector<Byte> bytes(SizeInMemory(size));
    if (ReadAt(file, 0, bytes) != bytes.size()) throw ShortRead(file);
    return bytes;
}

// The old bytes for a dry run's report; a file that opened but can't be read
// is left out rather than ending a run the real run would not end.
std::optional<std::vector<Byte>> ReadForReport(File& file, std::uint64_t size) noexcept {
    try {
        return ReadWhole(file, size);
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

// Whether the file in place is still the one that was read: the same file,
// size and time, and where times are too coarse to tell, the same bytes.
// Empty when it is; else what another program did.
std::optional<std::string> ChangeSinceRead(Parts& staged) {
    const auto now = InspectPath(staged.target.path);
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
    auto file = OpenPathForReading(staged.target.path);
    if (!file) return otherBytes;
    if (!FileHolds(*file, *staged.previousContents, FileOperation::Read)) return otherBytes;
    file->Close();
    return std::nullopt;
}

void CheckStillAsRead(Parts& staged) {
    if (auto change = ChangeSinceRead(staged)) {
        throw ReplaceRefused{ReplaceRefused::ChangedMeanwhile, staged.name,
                             HostCause{staged.target.path, "", std::move(*change)}};
    }
}

std::vector<UndoFailure> undoFailures;

// Why the old file must not be put back: another program has put a file of
// its own where this run put its new file, and putting the old one back
// would lose that program's save. Empty when this run's file is still there
// (or none is).
std::optional<HostCause> ReplacedSincePut(Parts& file) {
    const auto now = InspectPath(file.target.path);
    if (!now || now->SameFile(file.placed)) return std::nullopt;
    return HostCause{file.target.path, "",
                     "another program put a file of its own in its place after this run replaced it; that file is "
                     "left as it is"};
}

// Replaces the target of an already-committed staged file by its previous
// contents, through a temporary file of its own with the old owner and mode.
void Restore(Parts& file) noexcept {
    try {
        if (auto replaced = ReplacedSincePut(file)) {
            undoFailures.push_back({file.name, std::move(*replaced)});
            return;
        }
        if (!file.target.exists) {
            RemoveFile(file.target.path);
            return;
        }
        if (!file.previousContents) return;
        TemporaryFile back = CreateTemporaryBeside(file.target.path);
        CopyOwnerAndMode(back.Handle(), file.original);
        WriteAll(back.Handle(), *file.previousContents);
        back.Commit();
        back.PutInPlace(file.target.path);
    } catch (const IoError& failure) {
        // Nothing more can be done; the failure that led here is reported,
        // and this one beside it.
        undoFailures.push_back({file.name, failure.cause});
    }
}

void AddDirectory(std::vector<std::string>& directories, const std::string& directory) {
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
        directories.push_back(directory);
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
        if (ClaimDirectory(DirectoryOf(staged.target.path), "", names, kind) == DirectoryClaim::InUse) {
            throw ReplaceRefused{ReplaceRefused::DirectoryInUse, staged.name, LastClaimRefusal()};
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
        staged.keepsOriginal = options.keepPreviousContents || staged.inMemory || staged.original.CoarseTime();
        if (staged.keepsOriginal && !options.readByCaller) {
            if (staged.inMemory && !options.keepPreviousContents) {
                staged.previousContents = ReadForReport(staged.originalFile, staged.original.size);
            } else {
                staged.previousContents = ReadWhole(staged.originalFile, staged.original.size);
            }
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
    if (ReadAt(staged.originalFile, 0, into) != into.size()) throw ShortRead(staged.originalFile);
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
    std::vector<Parts*> changed;
    for (StagedFile* file : files) {
        Parts& staged = PartsOf(*file);
        if (staged.inMemory || !staged.finished) throw std::logic_error("only a finished real run puts files in place");
        if (!staged.unchanged) changed.push_back(&staged);
    }
    if (changed.empty()) return;

    for (Parts* file : changed) file->temporary.Commit();
    // Before anything is replaced, each file in place must still be the one
    // that was read; each is looked at once more right before its own turn.
    for (Parts* file : changed) CheckStillAsRead(*file);

    std::vector<BackupChange> backups(changed.size());
    std::vector<std::string> directories;
    std::size_t replaced = 0;
    try {
        for (std::size_t i = 0; i < changed.size(); ++i) {
            Parts& file = *changed[i];
            if (i > 0) CheckStillAsRead(file);
            if (file.makeBackup && file.target.exists) {
                PlaceBackup(file.backupPlace, file.target.path, file.original, backups[i]);
                AddDirectory(directories, DirectoryOf(backups[i].path));
            }
            AddDirectory(directories, DirectoryOf(file.target.path));
            file.temporary.PutInPlace(file.target.path);
            ++replaced;
        }
    } catch (...) {
        for (std::size_t done = replaced; done-- > 0;) Restore(*changed[done]);
        for (std::size_t i = 0; i < backups.size(); ++i) {
            if (auto failure = TakeBackBackup(backups[i]))
                undoFailures.push_back({changed[i]->backupPlace.name, *failure});
        }
        // What was put back must last as well.
        for (const std::string& directory : directories) {
            try {
                SyncDirectory(directory);
            } catch (const IoError&) {
            }
        }
        throw;
    }
    for (BackupChange& backup : backups) SettleBackup(backup);
    for (const std::string& directory : directories) SyncDirectory(directory);
}

void Discard(StagedFile& file) noexcept {
    Parts& staged = PartsOf(file);
    staged.temporary.Remove();
    staged.originalFile = File();
}

}  // namespace tarno::host
