// Staged replacement of a file: how MGROUPS.PB and MSGAREAS.PB are replaced.
//
// The BBS reads its files blind, so a run puts all its new files in place
// or leaves all the old ones untouched, and never overwrites what another
// program saved meanwhile. Three steps:
//
//   1. BeginStaged, where the run meets the file: finds it (its spelling on
//      disk; where its symbolic links lead, whose folder is claimed as the
//      ProBoard directory is), opens it for reading once the host says it may
//      be replaced (never for writing: an overlay would copy it up), notes
//      its facts, refuses a file other hard links share (tarno's own aside),
//      and checks that a temporary file could be made beside it.
//   2. FinishStaged, with the new contents: the bytes the file holds already
//      leave it untouched; others go to a temporary file of its owner and mode.
//   3. PutInPlace, once the whole run has succeeded, for all its files as one
//      transaction (transaction.hpp): every file (one that stays too) is
//      checked to be still the one read, and on Linux leased (one a program
//      has open for writing is refused: it would write on into the old
//      file); with --backup each backup is made, a second name of a file
//      about to be replaced or a copy of one that stays; then the plan is
//      journaled and run: the backups, then the files, MGROUPS.PB first,
//      each on the disk before the next. So the backup pair can be mixed only
//      between its two renames, the pair only between its two (MGROUPS.PB
//      new, MSGAREAS.PB old). A failure puts back what was done, in reverse;
//      what could not be is told, the journal left for the next run.
//
// A run that ends early removes its temporary files; one killed outright
// leaves each file whole and its journal, which the next run finishes once
// it holds the directory's claim (directory_claim.hpp). A dry run stages in
// memory: the same steps and checks, nothing created or changed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"
#include "host/temporary_file.hpp"
#include "host/transaction.hpp"

namespace tarno::host {

// Whether BeginStaged stages the new contents in memory from now on (a dry
// run) or in temporary files (a real run); a run sets it at its start.
void StageInMemory(bool inMemory);
bool StagingInMemory();

struct StageOptions {
    bool mustExist = false;             // a missing file is one that can't be opened
    bool keepPreviousContents = false;  // read the old bytes whole as the file is met
    bool readByCaller = false;          // the caller reads the old bytes through ReadOriginal
    bool makeBackup = false;            // a real run keeps the old file as a backup, named thus:
    std::string backupDirectory{};      // (a DOS path)
    std::string backupName{};           // e.g. "MSGAREAS.BAK"; an existing one in any letter case is replaced
    // The backup as the run read it, where it did (a restore puts its bytes
    // back): replaced only while it is still that file, as the run's files are.
    std::optional<Fingerprint> backupAsRead{};
};

// A file staged by BeginStaged; only the steps below change it, the rest of
// the program only reads it.
struct StagedFile {
    std::string name;  // as the program names the file, e.g. "MSGAREAS.PB"
    ReplaceTarget target;
    FileFacts original{};   // the file as it was met (size 0 where there was none)
    File originalFile{};    // open from BeginStaged until FinishStaged
    bool idsStable = true;  // its folder numbers its files for good
    // The old bytes, for a dry run's report, and to compare with where
    // times are coarse or files renumbered.
    std::optional<std::vector<Byte>> previousContents{};
    bool keepsOriginal = false;  // previousContents are kept as the bytes are read
    StageOptions options{};      // as BeginStaged was asked to stage it
    bool inMemory = false;       // a dry run: nothing on disk, the contents in newContents
    bool unchanged = false;      // the new contents are the bytes the file already holds
    std::vector<Byte> newContents{};
    TemporaryFile temporary{};  // removed with the staged file, unless put in place
    Fingerprint placed{};       // the temporary file, to know it once it is in place
};

// Step 1. Throws IoError with `opening` set where the file can't be read or
// may not be written, must exist and doesn't, or no temporary file could be
// made; ReplaceRefused for other hard links or a folder another run holds.
// A dry run always reads the old bytes: where a real run reads them too, a
// failure fails as there; else the file is left out of the report.
StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName, const StageOptions& options = {});

// The first into.size() bytes of the file met, for a caller that builds the
// new contents on the old ones.
void ReadOriginal(StagedFile& file, std::span<Byte> into);

// Step 2. Throws IoError with `opening` set when the temporary file can't be
// created.
void FinishStaged(StagedFile& file, std::span<const Byte> contents);

// Step 3 for the finished files of a real run, in order, journaled in
// `journalDirectory`. On a failure (IoError, ReplaceRefused) what was done
// is put back and the failure thrown, `left` told what could not be.
// Returns what the old files were kept under that could not be removed.
std::vector<HostCause> PutInPlace(std::span<StagedFile*> files, const std::string& journalDirectory,
                                  std::vector<LeftBehind>& left);

// Removes the temporary file without touching the target.
void Discard(StagedFile& file) noexcept;

}  // namespace tarno::host
