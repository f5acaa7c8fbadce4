#include "host/staged_file.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "host/memory.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

StagingMode stagingMode = StagingMode::TemporaryFile;
long temporarySerial = 0;

// Temporary files are named after the file they stand in for, so that a
// leftover tells whose it is: "MSGAREAS.PB.tarno-<process>-<n>.tmp".
constexpr std::string_view TemporaryMark = ".tarno-";
constexpr std::string_view TemporaryEnd = ".tmp";

std::string TemporaryName(const std::string& beside, long serial) {
    return beside + std::string(TemporaryMark) + ProcessTag() + "-" + std::to_string(serial) + std::string(TemporaryEnd);
}

std::string NextTemporaryName(const std::string& beside) { return TemporaryName(beside, ++temporarySerial); }

// Reads are made in pieces of this size where a whole file would be too big
// to hold twice.
constexpr std::size_t ComparePiece = std::size_t{64} * 1024;

std::vector<Byte> ReadWhole(File& file, std::uint64_t size) {
    std::vector<Byte> bytes(SizeInMemory(size));
    if (ReadAt(file, 0, bytes) != bytes.size()) throw IoError{DiskReadError};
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

// A new temporary file beside `beside`; a name another file already has
// (a leftover) is passed over.
File CreateTemporaryBeside(const std::string& beside, std::string& temporaryPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath = NextTemporaryName(beside);
        if (auto created = CreateExclusive(temporaryPath)) return std::move(*created);
    }
    temporaryPath.clear();
    throw IoError{AccessDenied};
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---------------------------------------------------------------- locks

struct Claim {
    DirectoryLock lock;
};
std::vector<Claim> claims;

void RemoveLeftovers(const std::string& hostDirectory, std::span<const std::string> replacedNames) {
    for (const std::string& name : ListDirectory(hostDirectory)) {
        if (IsTemporaryNameOf(name, replacedNames)) RemoveQuietly(hostDirectory + name);
    }
}

// ---------------------------------------------------------------- step 1

// Links to the file that this program made itself: its backup (left a link
// of the old file when a run was killed between putting the backup and the
// new file in place) and temporary names of killed runs. Each name counts
// as it is: a symbolic link so named is no name of the file, however it
// leads there.
std::uint64_t OwnLinks(const StagedFile& staged) {
    const std::vector<std::string> ours{staged.name, staged.backupPlace.name, NameOf(staged.target.path)};
    std::vector<std::string> directories{DirectoryOf(staged.target.path)};
    if (!staged.backupPlace.name.empty()) {
        const std::string backupDirectory = HostPath(staged.backupPlace.dosDirectory, "");
        if (backupDirectory != directories.front()) directories.push_back(backupDirectory);
    }
    std::uint64_t own = 0;
    for (const std::string& directory : directories) {
        for (const std::string& name : ListDirectory(directory)) {
            const bool backup = !staged.backupPlace.name.empty() && EqualIgnoringAsciiCase(name, staged.backupPlace.name);
            if (!backup && !IsTemporaryNameOf(name, ours)) continue;
            const auto facts = InspectPathItself(directory + name);
            if (facts && facts->SameFile(staged.original)) ++own;
        }
    }
    return own;
}

// ---------------------------------------------------------------- step 2

// Whether the file met already holds `contents`. A read that fails only
// means the file is replaced as usual.
bool HoldsAlready(StagedFile& staged, std::span<const Byte> contents) {
    if (!staged.target.exists || contents.size() != staged.original.size) return false;
    if (staged.previousContents) return std::ranges::equal(*staged.previousContents, contents);
    try {
        std::vector<Byte> piece(std::min(ComparePiece, contents.size()));
        for (std::size_t at = 0; at < contents.size(); at += piece.size()) {
            const std::span<Byte> part = std::span<Byte>(piece).first(std::min(piece.size(), contents.size() - at));
            if (ReadAt(staged.originalFile, at, part, FileOperation::Compare) != part.size()) return false;
            if (!std::ranges::equal(part, contents.subspan(at, part.size()))) return false;
        }
        return true;
    } catch (const IoError&) {
        return false;
    }
}

// ---------------------------------------------------------------- step 3

// Whether the file in place is still the one that was read: the same file,
// size and time, and where times are too coarse to tell, the same bytes.
bool StillAsRead(StagedFile& staged) {
    const auto now = InspectPath(staged.target.path);
    if (!staged.target.exists) return !now;
    if (!now || !now->Unchanged(staged.original)) return false;
    if (!staged.original.CoarseTime() || !staged.previousContents) return true;
    auto file = OpenPathForReading(staged.target.path);
    if (!file) return false;
    const std::vector<Byte>& read = *staged.previousContents;
    std::vector<Byte> piece(ComparePiece);
    std::size_t at = 0;
    for (;;) {
        const std::size_t got = ReadAt(*file, at, piece);
        if (got > read.size() - at ||
            !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got),
                        read.begin() + static_cast<std::ptrdiff_t>(at))) {
            return false;
        }
        at += got;
        if (got < piece.size()) break;
    }
    file->Close();
    return at == read.size();
}

void CheckStillAsRead(StagedFile& staged) {
    if (!StillAsRead(staged)) throw ReplaceRefused{ReplaceRefused::ChangedMeanwhile, staged.name};
}

// A complete copy of a file under a new temporary name beside `beside`,
// synced, with the copied file's owner and mode: a backup where no link can
// be made.
std::string CopyBeside(const std::string& from, const FileFacts& facts, const std::string& beside) {
    std::string copyPath;
    File copy = CreateTemporaryBeside(beside, copyPath);
    try {
        CopyOwnerAndMode(copy, facts);
        auto source = OpenPathForReading(from);
        if (!source) throw IoError{AccessDenied};
        std::vector<Byte> piece(ComparePiece);
        for (std::uint64_t at = 0;;) {
            const std::size_t got = ReadAt(*source, at, piece);
            WriteAll(copy, std::span<const Byte>(piece).first(got));
            at += got;
            if (got < piece.size()) break;
        }
        source->Close();
        Flush(copy);
        copy.Close();
    } catch (...) {
        copy = File();
        RemoveQuietly(copyPath);
        throw;
    }
    return copyPath;
}

// A second name for `from` beside `beside`: a hard link, or a copy where the
// file system holds none.
std::string SecondNameBeside(const std::string& from, const FileFacts& facts, const std::string& beside) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NextTemporaryName(beside);
        switch (HardLink(from, name)) {
            case LinkOutcome::Linked: return name;
            case LinkOutcome::NameTaken: continue;
            case LinkOutcome::NotPossible: return CopyBeside(from, facts, beside);
        }
    }
    throw IoError{AccessDenied};
}

// What putting a backup in place changed, to take it back.
struct BackupChange {
    std::string path;        // the backup's name (an existing one in its spelling on disk)
    std::string keptOld;     // the old backup under a temporary name, if there was one
    bool keptOldByLink = false;
    bool placed = false;     // `path` now names the replaced file
};

// Makes the file at `staged.target.path` its backup, keeping the old backup
// under a temporary name until the run has succeeded.
void PlaceBackup(const StagedFile& staged, BackupChange& change) {
    const BackupPlace& place = staged.backupPlace;
    const auto existing = FindExisting(place.dosDirectory, place.name);
    change.path = existing ? *existing : HostPath(place.dosDirectory, place.name);
    if (existing) {
        // A backup that is already a name of the file replaced (what a run
        // killed between putting the backup and the new file in place
        // leaves) holds the old bytes as it is: there is no old backup to
        // keep aside, no second name to make, and nothing to take back. (A
        // rename between two names of one file would do nothing at all.)
        const auto backup = InspectPathItself(*existing);
        if (backup && backup->SameFile(staged.original)) return;
        for (int attempt = 0; attempt < 100 && change.keptOld.empty(); ++attempt) {
            std::string name = NextTemporaryName(change.path);
            const LinkOutcome outcome = HardLink(change.path, name);
            if (outcome == LinkOutcome::NameTaken) continue;
            if (outcome == LinkOutcome::NotPossible) {
                // No links here: the old backup moves aside instead.
                RenameReplacing(change.path, name);
            }
            change.keptOld = name;
            change.keptOldByLink = outcome == LinkOutcome::Linked;
        }
        if (change.keptOld.empty()) throw IoError{AccessDenied};
    }
    std::string second;
    try {
        second = SecondNameBeside(staged.target.path, staged.original, change.path);
        RenameReplacing(second, change.path);
    } catch (...) {
        if (!second.empty()) RemoveQuietly(second);
        if (!change.keptOld.empty()) {
            if (change.keptOldByLink) {
                RemoveQuietly(change.keptOld);
            } else {
                try {
                    RenameReplacing(change.keptOld, change.path);
                } catch (const IoError&) {
                }
            }
            change.keptOld.clear();
        }
        throw;
    }
    change.placed = true;
}

void TakeBackBackup(BackupChange& change) noexcept {
    if (!change.placed) return;
    try {
        if (change.keptOld.empty()) {
            RemoveFile(change.path);
        } else {
            RenameReplacing(change.keptOld, change.path);
            change.keptOld.clear();
        }
    } catch (const IoError&) {
        // Nothing more can be done; the failure that led here is reported.
    }
    change.placed = false;
}

// Replaces the target of an already-committed staged file by its previous
// contents, through a temporary file of its own with the old owner and mode.
void Restore(StagedFile& file) noexcept {
    std::string temporaryPath;
    try {
        if (!file.target.exists) {
            RemoveFile(file.target.path);
            return;
        }
        if (!file.previousContents) return;
        File back = CreateTemporaryBeside(file.target.path, temporaryPath);
        CopyOwnerAndMode(back, file.original);
        WriteAll(back, *file.previousContents);
        Flush(back);
        back.Close();
        RenameReplacing(temporaryPath, file.target.path);
        temporaryPath.clear();
    } catch (const IoError&) {
        // Nothing more can be done; the failure that led here is reported.
    }
    if (!temporaryPath.empty()) RemoveQuietly(temporaryPath);
}

void AddDirectory(std::vector<std::string>& directories, const std::string& directory) {
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
        directories.push_back(directory);
    }
}

}  // namespace

void SetStagingMode(StagingMode mode) { stagingMode = mode; }

StagingMode CurrentStagingMode() { return stagingMode; }

void RestartTemporaryNames() { temporarySerial = 0; }

bool IsTemporaryNameOf(std::string_view name, std::span<const std::string> replacedNames) {
    if (!name.ends_with(TemporaryEnd)) return false;
    const std::size_t mark = name.rfind(TemporaryMark);
    if (mark == std::string_view::npos) return false;
    // <name>.tarno-<process>-<serial>.tmp
    const std::string_view numbers =
        name.substr(mark + TemporaryMark.size(), name.size() - mark - TemporaryMark.size() - TemporaryEnd.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || !AllDigits(numbers.substr(0, dash)) || !AllDigits(numbers.substr(dash + 1))) {
        return false;
    }
    const std::string_view base = name.substr(0, mark);
    return std::any_of(replacedNames.begin(), replacedNames.end(),
                       [&](const std::string& replaced) { return EqualIgnoringAsciiCase(base, replaced); });
}

DirectoryClaim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                              std::span<const std::string> replacedNames) {
    DirectoryLock lock;
    const LockOutcome outcome = LockDirectory(hostDirectory, anchorFileName, lock);
    if (outcome == LockOutcome::Unsupported) return DirectoryClaim::Unclaimed;
    // This run's own lock, met again under another name of the directory,
    // is no other run.
    for (const Claim& claim : claims) {
        if (claim.lock.directory.SameFile(lock.directory)) return DirectoryClaim::Claimed;
    }
    if (outcome == LockOutcome::Busy) return DirectoryClaim::InUse;
    // A dry run changes nothing, leftovers included, and holds no lock that
    // could turn a real run away.
    if (stagingMode == StagingMode::InMemory) return DirectoryClaim::Claimed;
    RemoveLeftovers(hostDirectory, replacedNames);
    claims.push_back(Claim{std::move(lock)});
    return DirectoryClaim::Claimed;
}

void ReleaseDirectories() noexcept { claims.clear(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : name(std::move(other.name)),
      target(std::move(other.target)),
      original(other.original),
      originalFile(std::move(other.originalFile)),
      previousContents(std::move(other.previousContents)),
      keepsOriginal(other.keepsOriginal),
      backupPlace(std::move(other.backupPlace)),
      makeBackup(other.makeBackup),
      inMemory(other.inMemory),
      finished(other.finished),
      unchanged(other.unchanged),
      heldContents(std::move(other.heldContents)),
      temporaryPath(std::exchange(other.temporaryPath, std::string())),
      temporary(std::move(other.temporary)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        Discard(*this);
        name = std::move(other.name);
        target = std::move(other.target);
        original = other.original;
        originalFile = std::move(other.originalFile);
        previousContents = std::move(other.previousContents);
        keepsOriginal = other.keepsOriginal;
        backupPlace = std::move(other.backupPlace);
        makeBackup = other.makeBackup;
        inMemory = other.inMemory;
        finished = other.finished;
        unchanged = other.unchanged;
        heldContents = std::move(other.heldContents);
        temporaryPath = std::exchange(other.temporaryPath, std::string());
        temporary = std::move(other.temporary);
    }
    return *this;
}

StagedFile::~StagedFile() { Discard(*this); }

StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, StageOptions options) {
    StagedFile staged;
    staged.name = std::string(fileName);
    staged.inMemory = stagingMode == StagingMode::InMemory;
    staged.backupPlace = std::move(options.backupPlace);
    staged.makeBackup = options.makeBackup;
    staged.target = ResolveTarget(dosDirectory, fileName);

    // A file reached through a link may lie in a directory of its own, which
    // another run (through another link) may be working in.
    if (staged.target.throughLink) {
        const std::vector<std::string> names{NameOf(staged.target.path)};
        if (ClaimDirectory(DirectoryOf(staged.target.path), "", names) == DirectoryClaim::InUse) {
            throw ReplaceRefused{ReplaceRefused::DirectoryInUse, staged.name};
        }
    }

    if (staged.target.exists) {
        auto old = OpenPathForUpdate(staged.target.path);
        if (!old) throw IoError{AccessDenied, true};
        staged.originalFile = std::move(*old);
        staged.original = Inspect(staged.originalFile);
        if (staged.original.linkCount > 1 && staged.original.linkCount - OwnLinks(staged) > 1) {
            throw ReplaceRefused{ReplaceRefused::OtherHardLinks, staged.name};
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
        throw IoError{FileNotFound, true};
    }

    // The directory must let the temporary file be made; the name a real
    // run tries first decides.
    try {
        CheckCreatable(TemporaryName(staged.target.path, temporarySerial + 1));
    } catch (const IoError& failure) {
        throw IoError{failure.dosCode, true};
    }
    return staged;
}

void ReadOriginal(StagedFile& file, std::span<Byte> into) {
    if (ReadAt(file.originalFile, 0, into) != into.size()) throw IoError{DiskReadError};
    if (file.keepsOriginal) {
        if (file.inMemory) {
            try {
                file.previousContents.emplace(into.begin(), into.end());
            } catch (const std::bad_alloc&) {
                file.previousContents.reset();
            }
        } else {
            file.previousContents.emplace(into.begin(), into.end());
        }
    }
}

void FinishStaged(StagedFile& file, std::span<const Byte> contents) {
    file.finished = true;
    if (file.inMemory) {
        file.heldContents.assign(contents.begin(), contents.end());
        file.unchanged = file.target.exists && file.previousContents && *file.previousContents == file.heldContents;
        if (file.originalFile.IsOpen()) file.originalFile.Close();
        return;
    }
    file.unchanged = HoldsAlready(file, contents);
    if (file.originalFile.IsOpen()) file.originalFile.Close();
    if (file.unchanged) return;
    try {
        file.temporary = CreateTemporaryBeside(file.target.path, file.temporaryPath);
    } catch (const IoError& failure) {
        throw IoError{failure.dosCode, true};
    }
    if (file.target.exists) CopyOwnerAndMode(file.temporary, file.original);
    WriteAll(file.temporary, contents);
}

void PutInPlace(std::span<StagedFile*> files) {
    for (StagedFile* file : files) {
        if (file->inMemory || !file->finished) throw IoError{InvalidHandle};  // a dry run puts nothing in place
    }
    std::vector<StagedFile*> changed;
    for (StagedFile* file : files) {
        if (!file->unchanged) changed.push_back(file);
    }
    if (changed.empty()) return;

    for (StagedFile* file : changed) {
        Flush(file->temporary);
        file->temporary.Close();
    }
    // Before anything is replaced, each file in place must still be the one
    // that was read; each is looked at once more right before its own turn.
    for (StagedFile* file : changed) CheckStillAsRead(*file);

    std::vector<BackupChange> backups(changed.size());
    std::vector<std::string> directories;
    std::size_t replaced = 0;
    try {
        for (std::size_t i = 0; i < changed.size(); ++i) {
            StagedFile& file = *changed[i];
            if (i > 0) CheckStillAsRead(file);
            if (file.makeBackup && file.target.exists) {
                PlaceBackup(file, backups[i]);
                AddDirectory(directories, DirectoryOf(backups[i].path));
            }
            AddDirectory(directories, DirectoryOf(file.target.path));
            RenameReplacing(file.temporaryPath, file.target.path);
            file.temporaryPath.clear();
            ++replaced;
        }
    } catch (...) {
        for (std::size_t done = replaced; done-- > 0;) Restore(*changed[done]);
        for (BackupChange& backup : backups) TakeBackBackup(backup);
        // What was put back must last as well.
        for (const std::string& directory : directories) {
            try {
                SyncDirectory(directory);
            } catch (const IoError&) {
            }
        }
        throw;
    }
    for (const BackupChange& backup : backups) {
        if (!backup.keptOld.empty()) RemoveQuietly(backup.keptOld);
    }
    for (const std::string& directory : directories) SyncDirectory(directory);
}

void Discard(StagedFile& file) noexcept {
    file.temporary = File();
    file.originalFile = File();
    if (!file.temporaryPath.empty()) {
        RemoveQuietly(file.temporaryPath);
        file.temporaryPath.clear();
    }
}

}  // namespace tarno::host
