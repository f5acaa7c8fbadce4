// Temporary files beside the files a run replaces, named after the file
// they stand in for (a leftover tells whose it is) with the run's token, a
// random text TARNO.LCK and the journal name too (it tells which run made
// it), and a serial from 1 in each run:
//
//     <name>.tarno-<token>-<serial>.tmp     MSGAREAS.PB.tarno-9f2c41d0-1.tmp
//
// (A process number would repeat: in a container tarno is process 1 every
// night.) A TemporaryFile owns its name: it removes the file when it goes,
// unless the file was let go.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/files.hpp"

namespace tarno::host {

// A new run: a new token, and serials from 1 again.
void StartTemporaryNames();
// The token of this run.
const std::string& RunToken();
// Test seam: the token the next StartTemporaryNames() takes instead of a
// random one (empty: random again).
void SetRunTokenForTesting(std::string token);

// The next temporary name beside `beside`: only told, or taken for a file
// the caller makes there later (nothing is created).
std::string NextTemporaryPath(const std::string& beside);
std::string ReserveTemporaryPath(const std::string& beside);

// Tries the next temporary names beside `beside` in turn: `attempt` is given
// each and returns whether it took it (false: something has that name
// already). Returns the name taken; after a hundred taken ones, the failure
// is access denied.
std::string TakeFreeTemporaryName(const std::string& beside, const std::function<bool(const std::string&)>& attempt);

// Whether `name` is a temporary file of this program made for one of
// `replacedNames` (in any letter case), and the token it carries.
bool IsTemporaryNameOf(std::string_view name, std::span<const std::string> replacedNames);
std::string_view TokenOf(std::string_view temporaryName);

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
    // The file, open while it is being written.
    File& Handle() { return file_; }

    // Puts written data on the disk and closes the file.
    void Commit();
    // Lets the name go without removing the file: it stays on the disk under
    // that name (the caller has said what becomes of it).
    void LetGo() noexcept;
    // Closes and removes the file now.
    void Remove() noexcept;

private:
    std::string path_;
    File file_;
};

// A new, empty temporary file beside `beside`, open for reading and writing.
TemporaryFile CreateTemporaryBeside(const std::string& beside);

// A second name for the file at `from`, beside `beside`: a hard link; empty
// where the file system holds no link between the two.
std::optional<TemporaryFile> LinkBeside(const std::string& from, const std::string& beside);

// Makes `copy` a complete copy, on the disk and closed, with the owner and
// mode of `model`: of the file `from` (whose bytes are read), or of `bytes`.
void WriteCopy(File& copy, const FileFacts& model, const std::string& from, std::optional<std::span<const Byte>> bytes);
// Such a copy beside `beside`.
TemporaryFile CopyBeside(const std::string& beside, const FileFacts& model, const std::string& from,
                         std::optional<std::span<const Byte>> bytes = std::nullopt);

}  // namespace tarno::host
