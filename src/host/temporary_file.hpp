// Temporary files beside the files a run replaces, named after the file
// they stand in for (a leftover tells whose it is), the run's token (random:
// in a container tarno is process 1 every night) and a serial from 1:
//
//     <name>.tarno-<token>-<serial>.tmp     MSGAREAS.PB.tarno-9f2c41d0-1.tmp
//
// TARNO.LCK and the journal carry the token too. A TemporaryFile owns its
// name: it removes the file when it goes, unless the file was let go.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// The token `name` carries where it is a temporary file of this program
// made for one of `replacedNames` (in any letter case); empty where not.
std::string_view TemporaryTokenOf(std::string_view name, std::span<const std::string> replacedNames);
// The name a file under a temporary name is kept under for good, one that
// no run takes for a leftover (it ends in .old instead); none for a name
// that is no temporary name.
std::optional<std::string> KeptNameOf(const std::string& temporaryPath);

class TemporaryFile {
public:
    TemporaryFile() = default;
    // A file already made under `path` that this object now owns.
    explicit TemporaryFile(std::string path, File file = File()) : path_(std::move(path)), file_(std::move(file)) {}
    TemporaryFile(TemporaryFile&& other) noexcept { *this = std::move(other); }
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    ~TemporaryFile() { Remove(); }

    const std::string& Path() const { return path_; }
    // The file, open while it is being written.
    File& Handle() { return file_; }

    // Puts written data on the disk and closes the file.
    void Commit();
    // Lets the name go: the file stays on the disk under it (the caller has
    // said what becomes of it).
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

}  // namespace tarno::host
