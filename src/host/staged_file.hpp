// Staged replacement of a file: how MGROUPS.PB and MSGAREAS.PB are replaced.
//
// The BBS reads MGROUPS.PB and MSGAREAS.PB blind, so a run must either put
// both new files in place or leave both old ones untouched, and it must never
// overwrite what another program saved meanwhile. Replacing a file takes
// three steps:
//
//   1. BeginStaged, at the step of the run that meets the file: finds it (its
//      spelling on disk, and the file its symbolic links lead to; a linked
//      file's own folder is claimed as the ProBoard directory is), opens it
//      for reading once the host says it may be written (it is never
//      written itself: an overlay mount would copy it up), notes its
//      facts (to know it again later), refuses a file that other hard links
//      share (names of this program's own making aside: its backup and
//      temporary files of killed runs), and checks that a temporary file
//      could be made beside it. Nothing is created yet.
//   2. FinishStaged, once the step has the new contents: when they are the
//      bytes the file already holds, nothing more happens (the file is not
//      touched at all); otherwise they go to a temporary file beside it that
//      carries its owner and mode (temporary_file.hpp).
//   3. PutInPlace, once the whole run has succeeded, for the pair of files
//      in order (MGROUPS.PB first):
//        a. syncs and closes the temporary files, and makes sure each file in
//           place is still the one that was read (the same file, size and
//           time, and where times are too coarse to tell, the same bytes);
//        b. where backups are asked for, places the backup of each file of
//           the pair that exists, the unchanged one's too (backup.hpp), and
//           syncs their directory: every backup is on the disk before the
//           first file is replaced;
//        c. puts the files in place back to back, syncing the directory of
//           each before the next, so that even a power cut can't keep the
//           second rename and lose the first. An existing file is exchanged
//           with its temporary file in one step (renameat2 with
//           RENAME_EXCHANGE): no save another program makes can land between
//           a check and the rename. A new file takes its name only where no
//           other file has it (RENAME_NOREPLACE). Where the file system
//           refuses both (FUSE, some network file systems; Windows has no
//           exchange), the file is checked once more and renamed over: a
//           save landing between the two is lost there;
//        d. after exchanges, checks that each file now under its temporary
//           name is the one that was read: one that another program saved
//           in the meantime is refused as in a;
//        e. syncs the directory of the second file, and removes the old
//           files under their temporary names and the old backups kept
//           aside.
//      When a step fails, or a file turns out to be changed by another
//      program, what was already done is put back: each replaced file gets
//      its old file again by one rename (the one under the temporary name;
//      a new file is removed), unless another program (another run, through
//      another mount of a share) has put a file of its own in its place
//      since, which is left as it is; the old backups go back, the
//      directories are synced, and the failure is thrown. Where a file
//      can't be put back, its old file stays under the temporary name, and
//      TakeUndoFailures tells where.
//
// A run that ends early removes its temporary files. A run killed outright
// leaves each file whole, old or new: MGROUPS.PB new with MSGAREAS.PB old
// only between the two renames of c, never the other way round, and a file
// replaced always has its backup. The next run, once it holds the
// directory's claim (directory_claim.hpp), removes the temporary files left
// and completes the pair.
//
// A dry run stages in memory instead: the same steps and checks, but nothing
// is created, so no file on disk changes, not even for a moment; what it
// would change is read through View().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/backup.hpp"
#include "host/files.hpp"
#include "host/temporary_file.hpp"

namespace tarno::host {

enum class StagingMode {
    TemporaryFile,  // a real run: the new contents go to a temporary file
    InMemory,       // a dry run: the new contents stay in memory
};

// How BeginStaged stages from now on. A run sets it at its start.
void SetStagingMode(StagingMode mode);
StagingMode CurrentStagingMode();

// A file the run must not replace; the run says why in its own words.
struct ReplaceRefused {
    enum Reason {
        OtherHardLinks,    // replacing it would split it from its other names
        ChangedMeanwhile,  // another program saved it after it was read
        DirectoryInUse,    // another run holds the lock of its directory
        LockFailed,        // the lock of its directory could not be taken
    };
    Reason reason;
    std::string name;  // the file as the program names it, or the directory
    HostCause cause;   // the file as the host spells it, and what was found
};

// What a dry run tells of a staged file, read-only.
struct StagedFileView {
    std::string_view name;  // as the program names it: "MSGAREAS.PB"
    const ReplaceTarget& target;
    // The old file's bytes, where they were read (a file met: always, but
    // for one that couldn't be read).
    const std::optional<std::vector<Byte>>& previousContents;
    std::span<const Byte> newContents;
    bool unchanged;               // the new contents are the bytes the file already holds
    bool makesBackup;             // a real run would keep the old file as a backup
    std::string_view backupName;  // "MSGAREAS.BAK"
};

class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // An unfinished staged file removes its temporary file as it goes.
    StagedFile(StagedFile&&) noexcept = default;
    StagedFile& operator=(StagedFile&&) noexcept = default;
    ~StagedFile() = default;

    StagedFileView View() const;
    // The size of the file as it was met (0 where there was none).
    std::uint64_t OriginalSize() const { return parts_.original.size; }

    // Everything a staged file holds. Only the steps below reach it (through
    // StagedFileSteps, in staged_file.cpp); the rest of the program reads a
    // staged file through View().
    struct Parts {
        std::string name;  // as the program names the file, e.g. "MSGAREAS.PB"
        ReplaceTarget target;
        FileFacts original;  // the file as it was met (when target.exists)
        File originalFile;   // open from BeginStaged until FinishStaged
        // The old file's bytes, kept for a dry run's report, and to compare
        // with where the file's times are too coarse to tell a new save.
        std::optional<std::vector<Byte>> previousContents;
        bool keepsOriginal = false;  // previousContents are kept as the bytes are read
        BackupPlace backupPlace;     // where its backup goes (and where its links may be ours)
        bool makeBackup = false;
        bool inMemory = false;   // a dry run: nothing on disk, the contents in heldContents
        bool finished = false;   // FinishStaged has been called
        bool unchanged = false;  // the new contents are the bytes the file already holds
        std::vector<Byte> heldContents;
        TemporaryFile temporary;
        FileFacts placed;  // the temporary file, to know it once it is in place
        // How PutInPlace put it in place, to put it back when a later step
        // fails.
        enum class PutBy { Nothing, Exchange, NewName, Rename };
        PutBy putBy = PutBy::Nothing;
        // After an exchange: the old file, under the temporary file's name,
        // until the run has succeeded.
        TemporaryFile swappedOut;
    };

private:
    friend struct StagedFileSteps;
    Parts parts_;
};

struct StageOptions {
    bool mustExist = false;             // a missing file is one that can't be opened
    bool keepPreviousContents = false;  // read the old bytes whole as the file is met
    bool readByCaller = false;          // the caller reads the old bytes through ReadOriginal
    BackupPlace backupPlace{};
    bool makeBackup = false;
};

// Step 1 for `fileName` in `dosDirectory`. Throws IoError with `opening` set
// when an existing file can't be read or may not be written, a missing
// one must exist, or no temporary file could be made; ReplaceRefused for a
// file with other hard links or one in a directory another run holds; any
// other failure (reading the old file, its facts) as a plain IoError. In the
// InMemory mode the old bytes are always read, for telling what would
// change: where a real run reads them too (kept to be put back), a failure
// to read them fails as it does there; otherwise a file that can't be read
// is left out of the report.
StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, StageOptions options = {});

// The first into.size() bytes of the file met (it has OriginalSize() bytes),
// for a caller that builds the new contents on the old ones.
void ReadOriginal(StagedFile& file, std::span<Byte> into);

// Step 2. Throws IoError with `opening` set when the temporary file can't be
// created.
void FinishStaged(StagedFile& file, std::span<const Byte> contents);

// Step 3 for the given files, in order; each must be finished, and staged by
// a real run (a dry run puts nothing in place: std::logic_error). On a
// failure, or a file that another program changed (ReplaceRefused), the
// files already put in place get their old contents back (or are removed
// when there was no file before), backups are put back as they were, and the
// failure is thrown. A failure to sync the directory after the last file
// comes last, with every file in place; a sync before it that fails stops
// before the next file and puts back what was done.
void PutInPlace(std::span<StagedFile*> files);

// A file that PutInPlace could not put back as it was after a failure, and
// why (the failure that led there is thrown as usual).
struct UndoFailure {
    std::string name;  // as the program names it: "MGROUPS.PB", "MGROUPS.BAK"
    HostCause cause;
    // A file of the run (not a backup) left with its new bytes: whether there
    // was a file before, where its old bytes are kept (a host path; "" where
    // none could be kept), and the other files of the run that hold their
    // old bytes.
    bool newInPlace = false;
    bool existedBefore = false;
    std::string oldBytesAt;
    std::vector<std::string> othersAsBefore;
};
// The files that could not be put back since the last call.
std::vector<UndoFailure> TakeUndoFailures();

// Removes the temporary file without touching the target.
void Discard(StagedFile& file) noexcept;

}  // namespace tarno::host
