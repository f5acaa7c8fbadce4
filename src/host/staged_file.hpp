// Staged replacement of a file: how MGROUPS.PB and MSGAREAS.PB are replaced.
//
// The BBS reads MGROUPS.PB and MSGAREAS.PB blind, so a run must either put
// both new files in place or leave both old ones untouched, and it must never
// overwrite what another program saved meanwhile. Replacing the files takes
// three steps:
//
//   1. BeginStaged, at the step of the run that meets the file: finds it (its
//      spelling on disk, and the file its symbolic links lead to; a linked
//      file's own folder is claimed as the ProBoard directory is), opens it
//      for reading once the host says it may be written and replaced (it is
//      never written itself: an overlay mount would copy it up), notes its
//      facts, refuses a file that other hard links share (names of this
//      program's own making aside: its backup and temporary files), and
//      checks that a temporary file could be made beside it. Nothing is
//      created yet.
//   2. FinishStaged, once the step has the new contents: when they are the
//      bytes the file already holds, nothing more happens (the file is not
//      touched at all); otherwise they go to a temporary file beside it that
//      carries its owner and mode (temporary_file.hpp).
//   3. PutInPlace, once the whole run has succeeded, for all the files
//      together, as one transaction (transaction.hpp):
//        a. the temporary files are synced, and every file of the run, one
//           that stays unchanged too, is checked to be still the one that
//           was read (the same file, size and time; the same bytes where
//           times are too coarse to tell or files are renumbered), and on
//           Linux a read lease is taken on each file to be replaced: a file
//           that another program has open for writing is refused, since
//           that program would go on writing into the old file;
//        b. with --backup, the backup of each file is made beside its
//           backup name: a second name (a hard link) of a file that is about
//           to be replaced, and a synced copy of one that stays, so that a
//           backup never shares a file with what stays in place;
//        c. the plan is journaled, and then the backups are put in place,
//           then the files, MGROUPS.PB first, each on the disk before the
//           next: the backup pair can be mixed only between the two backup
//           renames, the pair only between its two renames, MGROUPS.PB new
//           with MSGAREAS.PB old and never the other way round.
//      When a step fails, or a file turns out to be changed by another
//      program, what was done is put back, in reverse, and the failure is
//      thrown; what could not be put back is told, and the journal left for
//      the next run.
//
// A run that ends early removes its temporary files. A run killed outright
// leaves each file whole, old or new, and its journal: the next run, once it
// holds the directory's claim (directory_claim.hpp), finishes it.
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

#include "host/files.hpp"
#include "host/temporary_file.hpp"
#include "host/transaction.hpp"

namespace tarno::host {

enum class StagingMode {
    TemporaryFile,  // a real run: the new contents go to a temporary file
    InMemory,       // a dry run: the new contents stay in memory
};

// How BeginStaged stages from now on. A run sets it at its start.
void SetStagingMode(StagingMode mode);
StagingMode CurrentStagingMode();

// Where a replaced file is kept when a backup is asked for.
struct BackupPlace {
    std::string dosDirectory;
    std::string name;  // e.g. "MSGAREAS.BAK"; an existing one in any letter case is replaced
    // The backup as the run read it, where it did (a restore puts its bytes
    // back): replacing it is refused unless it is still that file, as a
    // file of the run is.
    std::optional<Fingerprint> asRead;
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

// A file staged by BeginStaged. Only the steps below change it; the rest
// of the program reads it through View().
struct StagedFile {
    std::string name;  // as the program names the file, e.g. "MSGAREAS.PB"
    ReplaceTarget target;
    FileFacts original;     // the file as it was met (when target.exists)
    File originalFile;      // open from BeginStaged until FinishStaged
    bool idsStable = true;  // its folder numbers its files for good
    // The old file's bytes, kept for a dry run's report, and to compare
    // with where times are too coarse to tell a save or files are renumbered.
    std::optional<std::vector<Byte>> previousContents;
    bool keepsOriginal = false;  // previousContents are kept as the bytes are read
    BackupPlace backupPlace;
    bool makeBackup = false;
    bool inMemory = false;   // a dry run: nothing on disk, the contents in heldContents
    bool finished = false;   // FinishStaged has been called
    bool unchanged = false;  // the new contents are the bytes the file already holds
    std::vector<Byte> heldContents;
    TemporaryFile temporary;  // removed with the staged file, unless put in place
    Fingerprint placed;       // the temporary file, to know it once it is in place

    StagedFileView View() const {
        return {name, target, previousContents, heldContents, unchanged, makeBackup, backupPlace.name};
    }
    // The size of the file as it was met (0 where there was none).
    std::uint64_t OriginalSize() const { return original.size; }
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
// change: where a real run reads them too, a failure to read them fails as
// it does there; otherwise a file that can't be read is left out of the
// report.
StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, StageOptions options = {});

// The first into.size() bytes of the file met (it has OriginalSize() bytes),
// for a caller that builds the new contents on the old ones.
void ReadOriginal(StagedFile& file, std::span<Byte> into);

// Step 2. Throws IoError with `opening` set when the temporary file can't be
// created.
void FinishStaged(StagedFile& file, std::span<const Byte> contents);

// Step 3 for the given files, in order, journaled in `journalDirectory`;
// each must be finished, and staged by a real run (a dry run puts nothing in
// place: std::logic_error). On a failure, or a file that another program
// changed (ReplaceRefused), what was done is put back and the failure is
// thrown, after `left` has been told what could not be put back. Returns
// what the old files were kept under that could not be removed once the
// files were in place.
std::vector<HostCause> PutInPlace(std::span<StagedFile*> files, const std::string& journalDirectory,
                                  std::vector<LeftBehind>& left);

// Removes the temporary file without touching the target.
void Discard(StagedFile& file) noexcept;

}  // namespace tarno::host
