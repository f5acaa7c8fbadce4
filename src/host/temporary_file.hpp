// Temporary files beside the files a run replaces.
//
// A temporary file is named after the file it stands in for, so that a
// leftover tells whose it is:
//
//     <name>.tarno-<process>-<serial>.tmp     MSGAREAS.PB.tarno-412-1.tmp
//
// Serials count from 1 in each run, across all the temporary files it
// makes. A TemporaryFile owns its name: it removes the file when it goes,
// unless the file was put in place (renamed over its target) or let go.
// How a replacement uses these is told in staged_file.hpp.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/files.hpp"

namespace tarno::host {

// Temporary names count from 1 again (each run starts afresh).
void RestartTemporaryNames();

// The name the next temporary file beside `beside` tries first (nothing is
// created, and no serial is used up).
std::string NextTemporaryPath(const std::string& beside);

// Tries the next free temporary names beside `beside` in turn: `attempt`
// is given each name and returns whether it took it (false: the name
// belongs to another file already, try the next). Returns the name taken;
// after a hundred names taken by others, the failure is access denied.
std::string TakeFreeTemporaryName(const std::string& beside, const std::function<bool(const std::string&)>& attempt);

// Whether `name` is a temporary file of this program made for one of
// `replacedNames` (in any letter case).
bool IsTemporaryNameOf(std::string_view name, std::span<const std::string> replacedNames);

class TemporaryFile {
public:
    TemporaryFile() = default;
    // A file already made under `path` that this object now owns.
    explicit TemporaryFile(std::string path, File file = File()) : path_(std::move(path)), file_(std::move(file)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    ~TemporaryFile() { Remove(); }

    bool Exists() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    // The file, open while it is being written (a second name is not open).
    File& Handle() { return file_; }

    // Puts written data on the disk and closes the file.
    void Commit();
    // Renames the file over `target`; from then on it is the target's, and
    // nothing is removed. A failure leaves it this object's.
    void PutInPlace(const std::string& target);
    // Lets the name go without removing the file: it stays on the disk under
    // that name (the caller has said what becomes of it).
    void LetGo() noexcept;
    // Closes and removes the file now.
    void Remove() noexcept;

private:
    std::string path_;
    File file_;
};

// A new, empty temporary file beside `beside`, open for reading and writing;
// a name another file already has (a leftover) is passed over.
TemporaryFile CreateTemporaryBeside(const std::string& beside);

// A second name for the file at `from` (whose facts are `facts`), beside
// `beside`: a hard link, or, where the file system holds no links, a
// complete synced copy with the file's owner and mode.
TemporaryFile SecondNameBeside(const std::string& from, const FileFacts& facts, const std::string& beside);

}  // namespace tarno::host
