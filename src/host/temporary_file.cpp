/*
 * Makes, tracks and removes temporary files that sit beside the file they stand in for. Names come
 * from one counter shared by the whole process, and TakeFreeTemporaryName runs the retry loop for
 * both exclusive creation and hard linking. The result is a TemporaryFile, whose non-empty path_
 * means it still has to delete that name. A written file goes through creation, writing by way of
 * Handle, Commit and then PutInPlace, which ends that duty.
 */
#include "host/temporary_file.hpp"

#include <algorithm>
#include <utility>

#include "host/text.hpp"

namespace tarno::host {

namespace {

// The last serial tried. A refused name uses its serial up too: with 4 here and 5 taken, 6 is
// tried next.
long temporarySerial = 0;

constexpr std::string_view TemporaryMark = ".tarno-";
constexpr std::string_view TemporaryEnd = ".tmp";

// Names tried before giving up: leftovers never fill this many.
constexpr int NamesToTry = 100;

std::string TemporaryName(const std::string& beside, long serial) {
    return beside + std::string(TemporaryMark) + ProcessTag() + "-" + std::to_string(serial) +
           std::string(TemporaryEnd);
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void RestartTemporaryNames() { temporarySerial = 0; }

std::string NextTemporaryPath(const std::string& beside) { return TemporaryName(beside, temporarySerial + 1); }

std::string TakeFreeTemporaryName(const std::string& beside, const std::function<bool(const std::string&)>& attempt) {
    for (int tried = 0; tried < NamesToTry; ++tried) {
        std::string name = TemporaryName(beside, ++temporarySerial);
        if (attempt(name)) return name;
    }
    throw IoError{AccessDenied, false,
                  HostCause{beside, "create", "a hundred names for a temporary file beside it are taken already"}};
}

bool IsTemporaryNameOf(std::string_view name, std::span<const std::string> replacedNames) {
    if (!name.ends_with(TemporaryEnd)) return false;
    // The last mark counts, since the replaced name may hold one itself: in
    // A.tarno-1-1.tmp.tarno-412-2.tmp the base is A.tarno-1-1.tmp. The mark can't overlap the
    // ending, so the length computed below never wraps.
    const std::size_t mark = name.rfind(TemporaryMark);
    if (mark == std::string_view::npos) return false;
    // <name>.tarno-<process>-<serial>.tmp
    const std::string_view numbers =
        name.substr(mark + TemporaryMark.size(), name.size() - mark - TemporaryMark.size() - TemporaryEnd.size());
    // A second dash lands in the serial part and fails the digit check, so 412-1-2 is refused.
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || !AllDigits(numbers.substr(0, dash)) || !AllDigits(numbers.substr(dash + 1))) {
        return false;
    }
    const std::string_view base = name.substr(0, mark);
    return std::any_of(replacedNames.begin(), replacedNames.end(),
                       [&](const std::string& replaced) { return EqualIgnoringAsciiCase(base, replaced); });
}

// Emptying the other's path keeps its destructor from deleting the file that moved here.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), file_(std::move(other.file_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // Deletes the file held so far, which would otherwise lose its owner; on self-assignment
        // it would delete the very file being kept.
        Remove();
        path_ = std::exchange(other.path_, std::string());
        file_ = std::move(other.file_);
    }
    return *this;
}

void TemporaryFile::Commit() {
    Flush(file_);
    file_.Close();
}

void TemporaryFile::PutInPlace(const std::string& target) {
    // If this throws, path_ is still set and the destructor removes the file.
    RenameReplacing(path_, target);
    file_ = File();
    path_.clear();
}

void TemporaryFile::LetGo() noexcept {
    file_ = File();
    path_.clear();
}

void TemporaryFile::Remove() noexcept {
    file_ = File();
    if (path_.empty()) return;
    RemoveQuietly(path_);
    path_.clear();
}

TemporaryFile CreateTemporaryBeside(const std::string& beside) {
    File created;
    std::string path = TakeFreeTemporaryName(beside, [&](const std::string& name) {
        auto file = CreateExclusive(name);
        if (!file) return false;
        created = std::move(*file);
        return true;
    });
    return TemporaryFile(std::move(path), std::move(created));
}

namespace {

// A complete copy of a file under a new temporary name beside `beside`,
// synced, with the copied file's owner and mode: a second name where no link
// can be made.
TemporaryFile CopyBeside(const std::string& from, const FileFacts& facts, const std::string& beside) {
    // Owned from here on, so a throw in a later step removes the unfinished copy.
    TemporaryFile copy = CreateTemporaryBeside(beside);
    CopyOwnerAndMode(copy.Handle(), facts);
    auto source = OpenPathForReading(from);
    if (!source) throw IoError{AccessDenied, false, LastOpenFailure()};
    CopyContents(*source, copy.Handle());
    source->Close();
    copy.Commit();
    return copy;
}

}  // namespace

TemporaryFile SecondNameBeside(const std::string& from, const FileFacts& facts, const std::string& beside) {
    bool linkPossible = true;
    std::string name = TakeFreeTemporaryName(beside, [&](const std::string& candidate) {
        switch (HardLink(from, candidate)) {
            case LinkOutcome::Linked: return true;
            case LinkOutcome::NameTaken: return false;
            case LinkOutcome::NotPossible: break;
        }
        // Returning true ends the search, as another name wouldn't help. The name is dropped with
        // nothing made under it, and the copy takes a fresh serial.
        linkPossible = false;
        return true;
    });
    if (!linkPossible) return CopyBeside(from, facts, beside);
    return TemporaryFile(std::move(name));
}

}  // namespace tarno::host
