#include "proboard/area_warnings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/code_page_437.hpp"
#include "host/text.hpp"
#include "proboard/layout.hpp"
#include "run/diagnostics.hpp"

namespace tarno {

namespace {

// More names than this in one warning are counted, not listed.
constexpr std::size_t NamesListed = 3;

std::string TextOf(std::span<const Byte> record, std::size_t offset, std::size_t size) {
    return host::Utf8FromCp437(FieldText(record.subspan(offset, size)));
}

std::string TagOf(const AreaNode& area) {
    const std::string_view tag = FieldText(area.Tag);
    return tag.empty() ? std::string("(no tag)") : host::Utf8FromCp437(tag);
}

// How many names a list of `count` shows: all of them, or NamesListed and
// a count of the rest.
std::size_t NamesShown(std::size_t count) { return count > NamesListed + 1 ? NamesListed : count; }

// "A", "A and B", "A, B and C", "A, B, C and 2 more", of `count` names, of
// which `names` holds the first NamesShown(count).
std::string Listed(const std::vector<std::string>& names, std::size_t count) {
    std::string text;
    const std::size_t shown = NamesShown(count);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == count ? " and " : ", ";
        text += names[i];
    }
    if (shown < count) text += " and " + std::to_string(count - shown) + " more";
    return text;
}
std::string Listed(const std::vector<std::string>& names) { return Listed(names, names.size()); }

// Texts as ProBoard compares them: letters in either case alike, and the
// two separators of a DOS path.
constexpr std::array<Byte, 256> FoldedTable() {
    std::array<Byte, 256> folded{};
    for (std::size_t c = 0; c < folded.size(); ++c) {
        folded[c] = c == '/' ? Byte{'\\'} : static_cast<Byte>(host::AsciiUpper(static_cast<char>(c)));
    }
    return folded;
}
constexpr std::array<Byte, 256> FoldedBytes = FoldedTable();

Byte Folded(char c) { return FoldedBytes[static_cast<Byte>(c)]; }

bool SameFolded(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return Folded(x) == Folded(y); });
}

// Eight bytes folded at once as Folded folds each (a set-up of thousands of
// areas hashes every tag and path): a..z to A..Z, '/' to '\'. Each test
// stays within its byte, so no byte's result depends on another's.
std::uint64_t FoldedWord(std::uint64_t bytes) {
    constexpr std::uint64_t Ones = 0x0101010101010101u, Low7 = 0x7F * Ones, High = 0x80 * Ones;
    const std::uint64_t low = bytes & Low7;
    const std::uint64_t fromA = low + (0x80 - 'a') * Ones;      // high bit: 'a' or above
    const std::uint64_t pastZ = low + (0x80 - 'z' - 1) * Ones;  // high bit: above 'z'
    bytes ^= (fromA & ~pastZ & ~bytes & High) >> 2;             // 0x20 off each letter
    const std::uint64_t other = bytes ^ ('/' * Ones);           // zero where a byte is '/'
    const std::uint64_t slashes = ~(((other & Low7) + Low7) | other | Low7);
    return bytes ^ ((slashes >> 7) * ('/' ^ '\\'));
}

// A hash of the folded text: equal texts have equal hashes. A multiply per
// eight bytes, its bits mixed down once at the end (the table takes its low
// bits).
std::uint32_t FoldedHash(std::string_view text) {
    constexpr std::uint64_t Prime = 0x100000001B3u;
    std::uint64_t hash = 0xCBF29CE484222325u ^ text.size();
    // (Whole words in the host's byte order, the last bytes shifted in one
    // by one: only equal texts must hash alike. A copy of a length known
    // only at run time is a call, and reading its bytes back as one word
    // stalls.)
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        hash = (hash ^ FoldedWord(word)) * Prime;
    }
    if (at < text.size()) {
        std::uint64_t word = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            word |= std::uint64_t{static_cast<Byte>(text[i])} << (8 * (i - at));
        }
        hash = (hash ^ FoldedWord(word)) * Prime;
    }
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93u;
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The written records whose areas share one value: each set of two or more,
// in the order of their first record, each in record order (whatever the
// order of `values`). Each record is
// put into a table by the hash of its value (open addressing: a set-up of
// 6500 areas costs no allocation per area), where it joins the first record
// of the same value.
template <typename ValueOf>
std::vector<std::vector<std::size_t>> Sharing(const std::vector<HashedValue>& values,
                                              std::span<const AreaNode* const> writtenAt, ValueOf valueOf) {
    // (Four bytes an entry: a set-up has at most 32767 areas.)
    constexpr std::uint32_t Free = UINT32_MAX;
    const auto value = [&](std::size_t entry) { return valueOf(*writtenAt[values[entry].index]); };
    const std::size_t mask = std::bit_ceil(2 * values.size() + 1) - 1;
    std::vector<std::uint32_t> slots(mask + 1, Free);  // the first entry of each value
    std::vector<std::uint32_t> firstOf(values.size());
    std::vector<std::uint32_t> count(values.size(), 0);
    for (std::size_t entry = 0; entry < values.size(); ++entry) {
        std::size_t slot = values[entry].hash & mask;
        while (slots[slot] != Free &&
               (values[slots[slot]].hash != values[entry].hash || !SameFolded(value(slots[slot]), value(entry)))) {
            slot = (slot + 1) & mask;
        }
        if (slots[slot] == Free) slots[slot] = static_cast<std::uint32_t>(entry);
        firstOf[entry] = slots[slot];
        ++count[firstOf[entry]];
    }
    std::vector<std::vector<std::size_t>> sets;
    std::vector<std::uint32_t> setOf(values.size(), Free);
    for (std::size_t entry = 0; entry < values.size(); ++entry) {
        const std::uint32_t first = firstOf[entry];
        if (count[first] < 2) continue;
        if (setOf[first] == Free) {
            setOf[first] = static_cast<std::uint32_t>(sets.size());
            sets.emplace_back();
        }
        sets[setOf[first]].push_back(values[entry].index);
    }
    for (std::vector<std::size_t>& set : sets) std::ranges::sort(set);
    std::ranges::sort(sets, [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return sets;
}

// The echo tag and the message base path of an area as its record holds
// them: cut to the width of their fields (an area of the base kind without
// a path has none).
std::string_view WrittenTag(const AreaNode& area) { return FieldText(area.Tag).substr(0, AreaRecordLayout::TagLength); }
std::string_view WrittenPath(const AreaNode& area) {
    if (area.BaseKind == BaseKindWithoutPath || !area.Path) return {};
    return std::string_view(*area.Path).substr(0, AreaRecordLayout::PathLength);
}

// Callers whose level lies between the two may write in the group's areas
// but not read them.
void WarnOfWriteBelowRead(std::span<const AreaNode* const> writtenAt) {
    for (std::size_t index = 0; index < GroupCount; ++index) {
        const GroupEntry& group = State.GroupTable[index];
        const std::uint16_t read = group.Level[1];
        const std::uint16_t write = group.Level[2];
        if (group.Number == 0 || write >= read) continue;
        // Its areas written, in the order GEcho lists them (the reverse of
        // the group's list).
        std::vector<const AreaNode*> written;
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            if (area->Board != 0 && area->Board <= writtenAt.size() && writtenAt[area->Board - 1u] == area) {
                written.push_back(area);
            }
        }
        if (written.empty()) continue;
        std::reverse(written.begin(), written.end());
        std::vector<std::string> areas;
        for (std::size_t at = 0; at < NamesShown(written.size()); ++at) areas.push_back(TagOf(*written[at]));
        const std::string between = write + 1 == read
                                        ? "of level " + std::to_string(write)
                                        : "of levels " + std::to_string(write) + " to " + std::to_string(read - 1);
        Warn("group " + std::string(1, static_cast<char>('A' + index)) + " (TARNO.CTL line " +
             std::to_string(group.ControlLine) + "): its write level " + std::to_string(write) +
             " is below its read level " + std::to_string(read) + ", so in " + Listed(areas, written.size()) +
             " callers " + between + " may write but not read");
    }
}

// Two areas written with one echo tag, or with one message base path, as
// their records hold them.
void WarnOfSharedTagsAndPaths(std::span<const AreaNode* const> writtenAt, WrittenValues values) {
    const auto replaced = [&](const HashedValue& value) { return writtenAt[value.index] != value.area; };
    std::vector<HashedValue>& tags = values.tags;
    std::vector<HashedValue>& paths = values.paths;
    std::erase_if(tags, replaced);
    std::erase_if(paths, replaced);
    for (const std::vector<std::size_t>& set : Sharing(tags, writtenAt, WrittenTag)) {
        std::vector<std::string> boards;
        boards.reserve(set.size());
        for (const std::size_t index : set) boards.push_back(std::to_string(index + 1));
        Warn("AREAFILE.GE: the areas of boards " + Listed(boards) + " have one echo tag, " +
             host::Utf8FromCp437(WrittenTag(*writtenAt[set.front()])) + ": ProBoard gets " +
             std::to_string(set.size()) + " areas of one echo");
    }
    for (const std::vector<std::size_t>& set : Sharing(paths, writtenAt, WrittenPath)) {
        std::vector<std::string> areas;
        areas.reserve(set.size());
        for (const std::size_t index : set) {
            areas.push_back(TagOf(*writtenAt[index]) + " (board " + std::to_string(index + 1) + ")");
        }
        Warn("AREAFILE.GE: areas " + Listed(areas) + " have one message base path, " +
             host::Utf8FromCp437(WrittenPath(*writtenAt[set.front()])) + ": ProBoard keeps their messages in one base");
    }
}

// The name of group `number` in a MGROUPS.PB (record `number` - 1), if the
// file has that record.
std::optional<std::string> OldGroupName(std::span<const Byte> groups, std::size_t number) {
    using namespace GroupRecordLayout;
    if (number == 0 || groups.size() / RecordSize < number) return std::nullopt;
    return TextOf(groups.subspan((number - 1) * RecordSize, RecordSize), Name, NameSize);
}

// The name of the group that gets `number` in the new MGROUPS.PB.
std::optional<std::string> NewGroupName(std::size_t number) {
    if (number == 0) return std::nullopt;
    for (const GroupEntry& group : State.GroupTable) {
        if (group.Number == number) return host::Utf8FromCp437(FieldText(group.SetupName));
    }
    return std::nullopt;
}

std::string GroupWords(const std::optional<std::string>& name) { return name ? "\"" + *name + "\"" : "no group"; }

// What a group number of a kept record named before the run and names
// after it, where the two differ, and the kept records that have it.
struct GroupChange {
    std::string before, after;
    std::size_t areas = 0;           // the kept records that have it
    std::vector<std::string> shown;  // the first of them: 30 "Sysop's corner"
};

// One warning per group number, naming its kept records (a board's local
// areas are often many, all in one group).
void WarnOfKeptGroups(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt,
                      std::span<const Byte> oldGroups) {
    using namespace AreaRecordLayout;
    constexpr std::size_t GroupNumbers = 256;
    std::array<std::optional<GroupChange>, GroupNumbers> changes;
    bool anyChange = false;
    for (std::size_t number = 1; number < GroupNumbers; ++number) {
        auto before = OldGroupName(oldGroups, number);
        auto after = NewGroupName(number);
        if (before != after) changes[number] = GroupChange{GroupWords(before), GroupWords(after), 0, {}};
        anyChange = anyChange || before != after;
    }
    if (!anyChange) return;
    for (std::size_t index = 0; index < image.size() / RecordSize; ++index) {
        if (index < writtenAt.size() && writtenAt[index] != nullptr) continue;
        // A record with a group number is no zero record.
        const std::span<const Byte> record = AreaRecordLayout::RecordOf(image, index);
        auto& change = changes[record[Groups]];
        if (!change) continue;
        // (One more than NamesListed is shown when it is the last.)
        if (change->shown.size() <= NamesListed) {
            change->shown.push_back(std::to_string(index + 1) + " \"" + TextOf(record, Name, NameSize) + "\"");
        }
        ++change->areas;
    }
    for (std::size_t number = 1; number < GroupNumbers; ++number) {
        const auto& change = changes[number];
        if (!change || change->areas == 0) continue;
        const bool one = change->areas == 1;
        Warn("MSGAREAS.PB " + std::string(one ? "area " : "areas ") + Listed(change->shown, change->areas) +
             ", which no GEcho area writes, " + (one ? "keeps its" : "keep their") + " group number " +
             std::to_string(number) + ": that was " + change->before + " and is now " + change->after);
    }
}

}  // namespace

void NoteWrittenArea(WrittenValues& values, const AreaNode& area) {
    const auto index = static_cast<std::uint32_t>(area.Board - 1u);
    if (const auto tag = WrittenTag(area); !tag.empty()) values.tags.push_back({FoldedHash(tag), index, &area});
    if (const auto path = WrittenPath(area); !path.empty()) values.paths.push_back({FoldedHash(path), index, &area});
}

void WarnOfWrittenAreas(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt, WrittenValues values,
                        std::span<const Byte> oldGroups) {
    WarnOfWriteBelowRead(writtenAt);
    WarnOfSharedTagsAndPaths(writtenAt, std::move(values));
    WarnOfKeptGroups(image, writtenAt, oldGroups);
}

}  // namespace tarno
