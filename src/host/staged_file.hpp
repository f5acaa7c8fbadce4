// Staged replacement of a file.
//
// The BBS reads MGROUPS.PB and MSGAREAS.PB blind, so a run must either put
// both new files in place or leave both old ones untouched. A staged file is
// written under a temporary name in the target's own directory and put in
// place by one atomic rename once the whole run has succeeded. Until then the
// old file is never opened for writing; a run that ends early removes the
// temporary file, and a run killed outright leaves the old file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

namespace tarno::host {

struct StagedFile {
    std::string targetPath;  // host path of the file it replaces (an existing case variant, or the new name)
    bool targetExisted = false;
    std::string temporaryPath;
    File temporary;
    // The old file's bytes, kept so that the old file can be put back when a
    // later replacement of the same run fails.
    std::optional<std::vector<Byte>> previousContents;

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
// rewritten in place. Throws IoError when it isn't or when the temporary file
// can't be created.
StagedFile BeginStaged(std::string_view dosDirectory, std::string_view fileName,
                       StageOptions options = {});

// Puts the staged files in place in the given order. When one fails, the ones
// already put in place get their previous contents back (or are removed when
// there was no file before) and the failure is thrown.
void PutInPlace(std::span<StagedFile*> files);

// Removes the temporary file without touching the target.
void Discard(StagedFile& file) noexcept;

}  // namespace tarno::host
