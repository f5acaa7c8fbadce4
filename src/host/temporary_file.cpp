/*
 * Builds the names of temporary files beside a target, makes files or hard links under them, and
 * reads such names back to tell whose a leftover is. The run's token and the serial are state of
 * the whole process, set by StartTemporaryNames or, failing that, by the first name asked for.
 * Creating and linking both go through one search for a free name and hand the result to a
 * TemporaryFile, which removes it unless LetGo is called first.
 */
#include "host/temporary_file.hpp"

#include <algorithm>
#include <functional>
#include <random>

#include "host/text.hpp"

namespace tarno::host {

namespace {

std::string runToken;
std::string tokenForTesting;
long temporarySerial = 0;

constexpr std::string_view TemporaryMark = ".tarno-";
constexpr std::string_view TemporaryEnd = ".tmp";

// Eight hex digits tell runs apart well enough, and keep every name short of
// 39 characters: FAT keeps a long name in entries of 13 characters, and some
// of its drivers (fusefat among them) spoil a name that fills its entries.
constexpr std::size_t TokenDigits = 8;

// Names tried before giving up: leftovers never fill this many.
constexpr int NamesToTry = 100;

// The next temporary name beside `beside`; `take`: its serial is taken.
std::string TemporaryName(const std::string& beside, bool take) {
    // The token is asked for before the serial is read: the first call may start the names and set
    // the serial back to 0, and a serial taken earlier would then be given out twice.
    const std::string& token = RunToken();
    const long serial = take ? ++temporarySerial : temporarySerial + 1;
    return beside + std::string(TemporaryMark) + token + "-" + std::to_string(serial) + std::string(TemporaryEnd);
}

// Empty text fails too, so "MSGAREAS.PB.tarno--1.tmp", whose token is empty, isn't taken for a
// leftover.
bool AllOf(std::string_view text, std::string_view characters) {
    return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// Tries the next temporary names beside `beside` until `attempt` takes one
// (false: something has that name already).
std::string TakeFreeTemporaryName(const std::string& beside, const std::function<bool(const std::string&)>& attempt) {
    // Each try uses up a serial, so a name found taken isn't tried again in this run.
    for (int tried = 0; tried < NamesToTry; ++tried) {
        std::string name = TemporaryName(beside, true);
        if (attempt(name)) return name;
    }
    throw IoError{AccessDenied, false,
                  HostCause{beside, "create", "a hundred names for a temporary file beside it are taken already"}};
}

}  // namespace

void StartTemporaryNames() {
    temporarySerial = 0;
    runToken = tokenForTesting;
    if (!runToken.empty()) return;
    std::random_device source;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    for (std::size_t i = 0; i < TokenDigits; ++i) runToken += "0123456789abcdef"[digit(source)];
}

const std::string& RunToken() {
    if (runToken.empty()) StartTemporaryNames();
    return runToken;
}

void SetRunTokenForTesting(std::string token) { tokenForTesting = std::move(token); }

std::string NextTemporaryPath(const std::string& beside) { return TemporaryName(beside, false); }

std::string ReserveTemporaryPath(const std::string& beside) { return TemporaryName(beside, true); }

// Tokens are hex digits; older versions used the process number.
std::string_view TemporaryTokenOf(std::string_view name, std::span<const std::string> replacedNames) {
    const std::size_t mark = name.rfind(TemporaryMark);
    if (!name.ends_with(TemporaryEnd) || mark == std::string_view::npos) return {};
    // The mark ends in a dash and ".tmp" holds none, so the two can't overlap and the length can't
    // fall below zero. "MSGAREAS.PB.tarno-9f2c41d0-1.tmp" leaves "9f2c41d0-1".
    const std::string_view numbers =
        name.substr(mark + TemporaryMark.size(), name.size() - mark - TemporaryMark.size() - TemporaryEnd.size());
    const std::size_t dash = numbers.find('-');
    const std::string_view token = numbers.substr(0, dash), replaced = name.substr(0, mark);
    const auto isReplaced = [&](const std::string& other) { return EqualIgnoringAsciiCase(replaced, other); };
    const bool ours = dash != std::string_view::npos && AllOf(token, "0123456789abcdef") &&
                      AllOf(numbers.substr(dash + 1), "0123456789") && std::ranges::any_of(replacedNames, isReplaced);
    // The token is a view into `name`, valid only as long as its characters are.
    return ours ? token : std::string_view();
}

std::optional<std::string> KeptNameOf(const std::string& temporaryPath) {
    if (!temporaryPath.ends_with(TemporaryEnd)) return std::nullopt;
    return temporaryPath.substr(0, temporaryPath.size() - TemporaryEnd.size()) + ".old";
}

// The file owned so far is removed first, hence the check for self-assignment; `other` is left
// without a path, so its destructor removes nothing.
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::exchange(other.path_, {});
        file_ = std::move(other.file_);
    }
    return *this;
}

// The path stays set: a committed file is still removed with its object until LetGo.
void TemporaryFile::Commit() {
    Flush(file_);
    file_.Close();
}

void TemporaryFile::LetGo() noexcept {
    file_ = File();
    path_.clear();
}

void TemporaryFile::Remove() noexcept {
    file_ = File();
    if (!path_.empty()) RemoveQuietly(path_);
    path_.clear();
}

TemporaryFile CreateTemporaryBeside(const std::string& beside) {
    std::optional<File> created;
    std::string path = TakeFreeTemporaryName(beside, [&](const std::string& name) {
        created = CreateExclusive(name);
        return created.has_value();
    });
    return TemporaryFile(std::move(path), std::move(*created));
}

std::optional<TemporaryFile> LinkBeside(const std::string& from, const std::string& beside) {
    NameOutcome outcome = NameOutcome::Done;
    std::string name = TakeFreeTemporaryName(beside, [&](const std::string& candidate) {
        outcome = HardLink(from, candidate);
        // Only a taken name is worth another try; where no link is possible the search ends here,
        // and the outcome is looked at afterwards.
        return outcome != NameOutcome::NameTaken;
    });
    if (outcome != NameOutcome::Done) return std::nullopt;
    return TemporaryFile(std::move(name));
}

void WriteCopy(File& copy, const FileFacts& model, const std::string& from,
               std::optional<std::span<const Byte>> bytes) {
    // Owner and mode come before the first byte, so the contents don't lie there under other
    // rights meanwhile.
    CopyOwnerAndMode(copy, model);
    if (bytes) {
        WriteAll(copy, *bytes);
    } else {
        Opened source = OpenPathForReading(from);
        if (!source) throw source.Failure();
        CopyContents(*source, copy);
        source->Close();
    }
    Flush(copy);
    copy.Close();
}

}  // namespace tarno::host
