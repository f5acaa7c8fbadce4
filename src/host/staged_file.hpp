// Staged replacement of a file.
//
// The BBS reads MGROUPS.PB and MSGAREAS.PB blind, so a run must either put
// both new files in place or leave both old ones untouched, and it must never
// overwrite what another program saved meanwhile. Replacing a file takes
// three steps:
//
//   1. BeginStaged, at the step of the run that meets the file: finds it (its
//      spelling on disk, and the file its symbolic links lead to), opens it
//      for reading and writing as if it were rewritten in place, notes its
//      facts (to know it again later), refuses a file that other hard links
//      share, and checks that a temporary file could be made beside it.
//      Nothing is created yet.
//   2. FinishStaged, once the step has the new contents: when they are the
//      bytes the file already holds, nothing more happens (the file is not
//      touched at all); otherwise they go to a temporary file beside it that
//      carries its owner and mode.
//   3. PutInPlace, once the whole run has succeeded: syncs the temporary
//      files, makes sure each file in place is still the one that was read,
//      keeps the old file as a backup where asked, renames each temporary
//      file over its file, and syncs the directories. When a step fails, what
//      was already done is put back.
//
// A run that ends early removes its temporary files; a run killed outright
// leaves the old files as they were, and a temporary file that the next run
// removes once it holds the directory's lock (ClaimDirectory).
//
// A dry run stages in memory instead: the same steps and checks, but nothing
// is created, so no file on disk changes, not even for a moment.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

namespace tarno::host {

enum class StagingMode {
    TemporaryFile,  // a real run: the new contents go to a temporary file
    InMemory,       // a dry run: the new contents stay in memory
};

// How BeginStaged stages from now on. A run sets it at its start.
void SetStagingMode(StagingMode mode);
StagingMode CurrentStagingMode();
// Temporary names count from 1 again (each run starts afresh).
void RestartTemporaryNames();

// A file the run must not replace; the run says why in its own words.
struct ReplaceRefused {
    enum Reason {
        OtherHardLinks,    // replacing it would split it from its other names
        ChangedMeanwhile,  // another program saved it after it was read
        DirectoryInUse,    // another run holds the lock of its directory
    };
    Reason reason;
    std::string name;  // the file as the program names it, or the directory
};

// Where a replaced file is kept when a backup is asked for.
struct BackupPlace {
    std::string dosDirectory;
    std::string name;  // e.g. "MSGAREAS.BAK"; an existing one in any letter case is replaced
};

struct StagedFile {
    std::string name;  // as the program names the file, e.g. "MSGAREAS.PB"
    ReplaceTarget target;
    FileFacts original;   // the file as it was met (when target.exists)
    File originalFile;    // open from BeginStaged until FinishStaged
    // The old file's bytes, kept to put it back when a later replacement of
    // the same run fails, for a dry run's report, and to compare with where
    // the file's times are too coarse to tell a new save.
    std::optional<std::vector<Byte>> previousContents;
    bool keepsOriginal = false;  // previousContents are kept as the bytes are read
    BackupPlace backupPlace;     // where its backup goes (and where its links may be ours)
    bool makeBackup = false;
    bool inMemory = false;  // a dry run: nothing on disk, the contents in heldContents
    bool finished = false;   // FinishStaged has been called
    bool unchanged = false;  // the new contents are the bytes the file already holds
    std::vector<Byte> heldContents;
    std::string temporaryPath;
    File temporary;

    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) noexcept;
    ~StagedFile();  // an unfinished staged file removes its temporary file
};

struct StageOptions {
    bool mustExist = false;             // a missing file is one that can't be opened
    bool keepPreviousContents = false;  // keep the old bytes (to put them back)
    bool readByCaller = false;          // the caller reads the old bytes through ReadOriginal
    BackupPlace backupPlace{};
    bool makeBackup = false;
};

// Step 1 for `fileName` in `dosDirectory`. Throws IoError with `opening` set
// when an existing file can't be opened for reading and writing, a missing
// one must exist, or no temporary file could be made; ReplaceRefused for a
// file with other hard links or one in a directory another run holds; any
// other failure (reading the old file, its facts) as a plain IoError. In the
// InMemory mode the old bytes are always kept (for telling what would
// change; when they can't be read they are left out instead of failing).
StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, StageOptions options = {});

// The first into.size() bytes of the file met (it has file.original.size),
// for a caller that builds the new contents on the old ones.
void ReadOriginal(StagedFile& file, std::span<Byte> into);

// Step 2. Throws IoError with `opening` set when the temporary file can't be
// created.
void FinishStaged(StagedFile& file, std::span<const Byte> contents);

// Step 3 for the given files, in order. On a failure, or a file that another
// program changed (ReplaceRefused), the files already put in place get their
// old contents back (or are removed when there was no file before), backups
// are put back as they were, and the failure is thrown. A failure to sync a
// directory comes last, after every file is in place.
void PutInPlace(std::span<StagedFile*> files);

// Removes the temporary file without touching the target.
void Discard(StagedFile& file) noexcept;

// Takes the lock of a directory that the run replaces files in, for the
// whole run. Once held (in a real run) the temporary files that killed runs
// left there are removed: files named as this program names its temporary
// files after one of `replacedNames`, in any letter case. A directory locked
// already by this run, under any name, counts as claimed. A dry run only
// looks whether another run holds it.
enum class DirectoryClaim {
    Claimed,
    InUse,      // another run holds it
    Unclaimed,  // the file system has no locks: the run goes on without
};
DirectoryClaim ClaimDirectory(const std::string& hostDirectory, std::string_view anchorFileName,
                              std::span<const std::string> replacedNames);
// Gives up every lock (the end of a run).
void ReleaseDirectories() noexcept;

// Whether `name` is a temporary file of this program made for one of
// `replacedNames`.
bool IsTemporaryNameOf(std::string_view name, std::span<const std::string> replacedNames);

}  // namespace tarno::host
