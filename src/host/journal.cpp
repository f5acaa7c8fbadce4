/*
 * Writes the journal of a plan of file replacements and reads it back on a later run. WriteJournal
 * turns the plan into text, brings it to its final name in one step and returns the file open at
 * its end, where Note adds progress lines. ReadJournal loads that text and JournalFrom rebuilds
 * the plan, refusing a journal whose closing count or blocks are incomplete. Writer and reader
 * share no format table: a key or number base changed in one must change in the other.
 */
#include "host/journal.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "host/memory.hpp"
#include "host/temporary_file.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

constexpr std::string_view Start = "tarno journal";

// `directory` must be in the form DirectoryOf gives, separator included, as the two are compared
// as text and PathFrom joins it to a name directly.
std::string PathText(const std::string& directory, const std::string& path) {
    return DirectoryOf(path) == directory ? NameOf(path) : AbsolutePath(path);
}

std::string PathFrom(const std::string& directory, std::string_view text) {
    const std::string path(text);
    return NameOf(path) == path ? directory + path : path;
}

// The checksum goes last because it may be absent, and std::hex is set only there, so the five
// facts before it stay decimal.
std::string FingerprintText(const std::optional<Fingerprint>& print) {
    if (!print) return "none";
    const FileFacts& f = print->facts;
    std::ostringstream text;
    text << f.volume << ' ' << f.fileId << ' ' << f.size << ' ' << f.modifiedSeconds << ' ' << f.modifiedNanoseconds;
    if (print->checksum) text << ' ' << std::hex << *print->checksum;
    return text.str();
}

// Reads the numbers of a fingerprint; false where the text holds none.
template <typename Number>
bool Next(std::string_view& text, Number& value, int base = 10) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    // from_chars skips no spaces itself, hence the loop above; a number too large for its type is
    // an error here too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::optional<Fingerprint> FingerprintFrom(std::string_view text) {
    Fingerprint print;
    FileFacts& f = print.facts;
    if (!Next(text, f.volume) || !Next(text, f.fileId) || !Next(text, f.size) || !Next(text, f.modifiedSeconds) ||
        !Next(text, f.modifiedNanoseconds)) {
        return std::nullopt;
    }
    // A missing checksum leaves the field empty and the fingerprint still counts, unlike a missing
    // fact.
    if (std::uint64_t sum = 0; Next(text, sum, 16)) print.checksum = sum;
    return print;
}

std::optional<JournalText> JournalFrom(const std::string& directory, std::string_view text) {
    const std::vector<std::string_view> lines = LinesOf(text);
    if (lines.empty() || lines.front() != Start) return std::nullopt;
    JournalText journal;
    bool whole = false;
    for (const std::string_view line : lines) {
        if (line == "committed") journal.committed = true;
        const auto keyed = KeyAndValue(line);
        // Once the count has matched, later keyed lines such as "done: 1" can't alter the plan;
        // "committed" is tested above this, so it still counts.
        if (!keyed || whole) continue;
        auto [key, value] = *keyed;
        // Fetched anew for each line, since emplace_back may move the blocks.
        Replacement* r = journal.plan.empty() ? nullptr : &journal.plan.back();
        if (key == "replace") {
            journal.plan.emplace_back().name = std::string(value);
        } else if (key == "plan") {
            std::size_t count = 0;
            // With "plan: 2" after a single block the counts differ, `whole` stays false and the
            // journal is refused below.
            whole = Next(value, count) && count == journal.plan.size();
        } else if (r != nullptr) {
            if (key == "path") r->path = PathFrom(directory, value);
            if (key == "incoming") r->incoming = PathFrom(directory, value);
            if (key == "kept") r->kept = PathFrom(directory, value);
            if (key == "backup") r->backup = value == "yes";
            if (key == "old" || key == "new") {
                const auto print = FingerprintFrom(value);
                // "none" is valid for "old" alone; any other unreadable fingerprint refuses the
                // whole journal.
                if (!print && (key == "new" || value != "none")) return std::nullopt;
                if (key == "old") r->old = print;
                if (key == "new") r->fresh = *print;
            }
        }
    }
    const auto named = [](const Replacement& r) { return !r.path.empty() && !r.incoming.empty() && !r.kept.empty(); };
    if (!whole || !std::ranges::all_of(journal.plan, named)) return std::nullopt;
    return journal;
}

}  // namespace

// Closed before it is renamed, as some FAT drivers write a file's size to
// where its name stood when it was opened.
File WriteJournal(const std::string& directory, const std::vector<Replacement>& plan) {
    std::string text = std::string(Start) + "\r\ntoken: " + RunToken() + "\r\n";
    const auto line = [&](const std::string& key, const std::string& value) { text += key + ": " + value + "\r\n"; };
    for (const Replacement& r : plan) {
        line("replace", r.name);
        line("path", PathText(directory, r.path));
        line("incoming", PathText(directory, r.incoming));
        line("kept", PathText(directory, r.kept));
        line("old", FingerprintText(r.old));
        line("new", FingerprintText(r.fresh));
        line("backup", r.backup ? "yes" : "no");
    }
    // Written after all the blocks, so text cut short lacks it or its matching count.
    line("plan", std::to_string(plan.size()));
    const std::string path = JournalPath(directory);
    TemporaryFile written = CreateTemporaryBeside(path);
    WriteAll(written.Handle(), std::vector<Byte>(text.begin(), text.end()));
    written.Commit();
    const NameOutcome named = RenameIfFree(written.Path(), path);
    // Where the host has no rename that fails on a taken name, a look at the path decides instead;
    // a journal already there is not replaced.
    if (named == NameOutcome::NameTaken || (named == NameOutcome::NotPossible && InspectPath(path))) {
        ThrowHostError(EEXIST, "rename", path);
    }
    if (named == NameOutcome::NotPossible) RenameReplacing(written.Path(), path);
    written.LetGo();
    Opened journal = OpenForAppending(path);
    if (!journal) {
        RemoveQuietly(path);  // no step of it was made
        throw journal.Failure();
    }
    return std::move(*journal);
}

void Note(File& journal, const std::string& line) noexcept {
    try {
        const std::string text = line + "\r\n";
        WriteAll(journal, std::vector<Byte>(text.begin(), text.end()));
    } catch (const IoError&) {
    }
}

bool JournalWaits(const std::string& journalDirectory) {
    try {
        return InspectPath(JournalPath(journalDirectory)).has_value();
    } catch (const IoError&) {
        return false;
    }
}

std::optional<JournalText> ReadJournal(const std::string& directory) {
    const std::string path = JournalPath(directory);
    try {
        if (!InspectPath(path)) return std::nullopt;
    } catch (const IoError& failure) {
        if (failure.dosCode == AccessDenied) return std::nullopt;
        throw;
    }
    Opened file = OpenPathForReading(path);
    if (!file) throw file.Failure();
    std::vector<Byte> bytes(SizeInMemory(Inspect(*file).size));
    // Fewer bytes may be read than the size promised; the rest is cut off, not parsed as zeros.
    bytes.resize(ReadAt(*file, 0, bytes));
    file->Close();
    auto journal = JournalFrom(directory, std::string(bytes.begin(), bytes.end()));
    if (!journal) RemoveFile(path);
    return journal;
}

}  // namespace tarno::host
