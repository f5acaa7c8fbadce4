// Staged replacement of a file.
//
// The BBS reads MGROUPS.PB and MSGAREAS.PB blind, so a run must either put
// both new files in place or leave both old ones untouched. A staged file is
// written under a temporary name in the target's own directory and put in
// place by one atomic rename once the whole run has succeeded. Until then the
// old file is never opened for writing; a run that ends early removes the
// temporary file, and a run killed outright leaves the old file as it was.
//
// A dry run stages in memory instead: it makes the same checks a real run
// makes before it writes anything (an existing file must open for reading and
// writing, and the directory must let a new file be created), but it creates
// nothing, so no file on disk changes, not even for a moment.
#pragma once

#include <optional>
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

struct StagedFile {
    std::string targetPath;  // host path of the file it replaces (an existing case variant, or the new name)
    bool targetExisted = false;
    std::string temporaryPath;
    File temporary;
    // The old file's bytes, kept so that the old file can be put back when a
    // later replacement of the same run fails.
    std::optional<std::vector<Byte>> previousContents;
    // Staged in memory (a dry run): `temporary` is not open, there is no
    // temporary file, and the new contents are held here.
    bool inMemory = false;
    std::vector<Byte> heldContents;

    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) noexcept;
    ~StagedFile();  // an unfinished staged file removes its temporary file
};

struct StageOptions {
    bool keepPreviousContents = false;
};

// Starts the replacement of `fileName` in `dosDirectory`. An existing file (in
// any letter case) must be openable for reading and writing, as if it were
// rewritten in place. Throws IoError with `opening` set when it isn't or when
// the temporary file can't be created; any other failure (reading the old
// file, copying its permissions) throws a plain IoError. In the InMemory mode
// the previous contents of an existing file are always kept (for telling what
// would change; when they can't be read they are left out instead of
// failing), and CheckCreatable stands in for creating the temporary file.
StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName,
                       StageOptions options = {});

// Appends `data` to the new contents (the temporary file, or memory).
void WriteStaged(StagedFile& file, std::span<const Byte> data);

// Puts the staged files in place in the given order. When one fails, the ones
// already put in place get their previous contents back (or are removed when
// there was no file before) and the failure is thrown.
void PutInPlace(std::span<StagedFile*> files);

// Removes the temporary file without touching the target.
void Discard(StagedFile& file) noexcept;

}  // namespace tarno::host
