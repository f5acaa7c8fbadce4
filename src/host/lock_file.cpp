#include "host/lock_file.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "host/files_backend.hpp"
#include "host/temporary_file.hpp"
#include "host/text.hpp"

namespace tarno::host {

namespace {

// A lock file of this program is a few dozen bytes; more is read no further.
constexpr std::size_t LongestLockText = 512;

// Rounds of "it exists, it is stale, take it away, try again" before giving
// up: other runs that keep making it are runs at work.
constexpr int TakeOverRounds = 5;

constexpr std::string_view HostLine = "host: ";
constexpr std::string_view ProcessLine = "process: ";
constexpr std::string_view SinceLine = "since: ";

// A lock file as found.
struct SeenLockFile {
    FileFacts facts;
    std::string contents;  // empty when it could not be read
};

// What its lines name (what they do not name stays empty).
struct Holder {
    std::string host;
    std::optional<std::uint64_t> process;
    std::optional<std::int64_t> since;
};

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// `value` in decimal, with leading zeros to `width` digits.
std::string Digits(long long value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// "2024-05-01 21:30:07 UTC": the form of a lock file's time.
constexpr std::string_view TimeForm = "YYYY-MM-DD hh:mm:ss UTC";

std::string TimeText(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    const sys_seconds moment{seconds{secondsSince1970}};
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    return Digits(static_cast<int>(date.year()), 4) + "-" + Digits(static_cast<unsigned>(date.month()), 2) + "-" +
           Digits(static_cast<unsigned>(date.day()), 2) + " " + Digits(time.hours().count(), 2) + ":" +
           Digits(time.minutes().count(), 2) + ":" + Digits(time.seconds().count(), 2) + " UTC";
}

std::optional<std::int64_t> ParseTime(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != TimeForm.size() || !text.ends_with(" UTC")) return std::nullopt;
    for (const std::size_t at : {4, 7}) {
        if (text[at] != '-') return std::nullopt;
    }
    for (const std::size_t at : {13, 16}) {
        if (text[at] != ':') return std::nullopt;
    }
    const auto y = ParseNumber(text.substr(0, 4)), mo = ParseNumber(text.substr(5, 2)),
               d = ParseNumber(text.substr(8, 2));
    const auto h = ParseNumber(text.substr(11, 2)), mi = ParseNumber(text.substr(14, 2)),
               s = ParseNumber(text.substr(17, 2));
    if (!y || !mo || !d || !h || !mi || !s || text[10] != ' ') return std::nullopt;
    const year_month_day date{year{static_cast<int>(*y)}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const sys_seconds moment = sys_days{date} + hours{static_cast<hours::rep>(*h)} +
                               minutes{static_cast<minutes::rep>(*mi)} + seconds{static_cast<seconds::rep>(*s)};
    return moment.time_since_epoch().count();
}

Holder ParseHolder(std::string_view text) {
    Holder holder;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(HostLine)) holder.host = std::string(line.substr(HostLine.size()));
        if (line.starts_with(ProcessLine)) holder.process = ParseNumber(line.substr(ProcessLine.size()));
        if (line.starts_with(SinceLine)) holder.since = ParseTime(line.substr(SinceLine.size()));
    }
    return holder;
}

std::string LockText() {
    return std::string(HostLine) + HostName() + "\r\n" + std::string(ProcessLine) + ProcessTag() + "\r\n" +
           std::string(SinceLine) + TimeText(SecondsNow()) + "\r\n";
}

// The lock file's own file operations call the host directly, out of the
// fault seam's count (as the directory's lock does): the seam's numbers
// stand for the conversion's file work, and a lock file that can't be made
// only means a run without one.

// The start of an open file, up to LongestLockText bytes.
std::string ReadStart(File& file) {
    std::array<Byte, LongestLockText> text{};
    const std::uint64_t start = 0;
    const std::size_t got = ReadFull(file, text, &start);
    return std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(got));
}

// The lock file at `path`; nothing when there is none.
std::optional<SeenLockFile> ReadLockFile(const std::string& path) {
    const auto facts = os::InspectPath(path);
    if (!facts) return std::nullopt;
    auto file = os::OpenPath(path);
    // One that can't be read still holds the lock; its age tells.
    if (!file) return SeenLockFile{*facts, {}};
    return SeenLockFile{os::Inspect(*file), ReadStart(*file)};
}

bool NamesThisMachine(const Holder& holder) {
    return !holder.host.empty() && EqualIgnoringAsciiCase(holder.host, HostName());
}

// Whether no run that still goes on can hold the lock file found.
bool Stale(const SeenLockFile& seen) {
    const Holder holder = ParseHolder(seen.contents);
    if (NamesThisMachine(holder) && holder.process) {
        // This very process holds no lock file it has not made: the number
        // is used again since its holder ended.
        if (std::to_string(*holder.process) == ProcessTag()) return true;
        if (!ProcessRunning(*holder.process)) return true;
    }
    // A machine's clock and the file server's may differ: the later of the
    // two times it tells counts.
    const std::int64_t made = std::max(seen.facts.modifiedSeconds, holder.since.value_or(seen.facts.modifiedSeconds));
    return SecondsNow() - made > LongestRunSeconds;
}

HostCause HolderOf(const std::string& path, const SeenLockFile& seen) {
    const Holder holder = ParseHolder(seen.contents);
    const std::string since = TimeText(holder.since.value_or(seen.facts.modifiedSeconds));
    if (holder.host.empty() || !holder.process) {
        return HostCause{path, "", "another run of tarno holds it (it names no holder), since " + since};
    }
    return HostCause{path, "",
                     "another run of tarno holds it: process " + std::to_string(*holder.process) + " on " +
                         holder.host + ", since " + since};
}

// Fills a lock file just made; false, with the file removed again, when it
// can't be written.
bool Fill(File& file, const std::string& path, LockFile& held) {
    std::string contents = LockText();
    const std::vector<Byte> bytes(contents.begin(), contents.end());
    try {
        WriteFull(file, bytes);
        held.facts = os::Inspect(file);
        file = File();
    } catch (const IoError&) {
        file = File();
        os::RemoveQuietly(path);
        return false;
    }
    held.path = path;
    held.contents = std::move(contents);
    return true;
}

// Takes away the stale lock file `seen` at `path`: renamed aside to a name of
// this run's own, then removed if it is the very file found stale. If it is
// not, another run has taken the stale one away and made its own lock since,
// and that is given back. (Should a third run make a lock file in the
// moment between, two runs go on; that needs three runs at once on a stale
// lock, and each still checks its files before it replaces them.)
void TakeAwayStale(const std::string& path, const SeenLockFile& seen) {
    TemporaryFile aside(
        TakeFreeTemporaryName(path, [](const std::string& name) { return os::CreateExclusive(name).has_value(); }));
    try {
        os::RenameReplacing(path, aside.Path());
    } catch (const IoError& failure) {
        if (failure.dosCode == FileNotFound) return;  // another run took it away first
        throw;
    }
    const auto taken = ReadLockFile(aside.Path());
    if (taken && taken->facts.SameFile(seen.facts) && taken->contents == seen.contents) return;  // removed with `aside`
    if (os::HardLink(aside.Path(), path) != LinkOutcome::NotPossible) return;
    os::RenameReplacing(aside.Path(), path);
    aside.LetGo();
}

}  // namespace

std::int64_t SecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

LockFileOutcome TakeLockFile(const std::string& hostDirectory, LockFile& held, HostCause& holder) {
    const std::string path = hostDirectory + std::string(LockFileName);
    for (int round = 0; round < TakeOverRounds; ++round) {
        std::optional<File> made;
        try {
            made = os::CreateExclusive(path);
        } catch (const IoError&) {
            return LockFileOutcome::NotMade;
        }
        if (made) return Fill(*made, path, held) ? LockFileOutcome::Held : LockFileOutcome::NotMade;
        try {
            const auto seen = ReadLockFile(path);
            if (!seen) continue;  // its holder has just removed it
            if (!Stale(*seen)) {
                holder = HolderOf(path, *seen);
                return LockFileOutcome::Busy;
            }
            TakeAwayStale(path, *seen);
        } catch (const IoError& failure) {
            // A lock file that can't be looked at may be held.
            holder = failure.cause;
            return LockFileOutcome::Busy;
        }
    }
    holder = HostCause{path, "", "other runs of tarno keep making it"};
    return LockFileOutcome::Busy;
}

bool LockFileTaken(const std::string& hostDirectory, HostCause& holder) {
    const std::string path = hostDirectory + std::string(LockFileName);
    try {
        const auto seen = ReadLockFile(path);
        if (!seen || Stale(*seen)) return false;
        holder = HolderOf(path, *seen);
        return true;
    } catch (const IoError&) {
        // A folder that can't be looked into holds no lock file to find; the
        // run meets the folder itself.
        return false;
    }
}

bool IsLockFileOf(const std::string& hostDirectory, const LockFile& held) {
    if (held.path.empty()) return false;
    try {
        const auto facts = os::InspectPath(hostDirectory + std::string(LockFileName));
        return facts && facts->SameFile(held.facts);
    } catch (const IoError&) {
        return false;
    }
}

void ReleaseLockFile(const LockFile& held) noexcept {
    if (held.path.empty()) return;
    try {
        const auto now = ReadLockFile(held.path);
        if (now && now->facts.SameFile(held.facts) && now->contents == held.contents) os::RemoveQuietly(held.path);
    } catch (...) {
        // The lock file stays; the next run finds it stale.
    }
}

}  // namespace tarno::host
