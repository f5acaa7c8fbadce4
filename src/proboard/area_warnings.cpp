#include "proboard/area_warnings.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/code_page_437.hpp"
#include "host/text.hpp"
#include "proboard/layout.hpp"
#include "run/diagnostics.hpp"

namespace tarno {

namespace {

// More names than this in one warning are counted, not listed.
constexpr std::size_t NamesListed = 3;

std::span<const Byte> RecordAt(std::span<const Byte> image, std::size_t index) {
    return image.subspan(index * AreaRecordLayout::RecordSize, AreaRecordLayout::RecordSize);
}

std::string TextOf(std::span<const Byte> record, std::size_t offset, std::size_t size) {
    return host::Utf8FromCp437(FieldText(record.subspan(offset, size)));
}

std::string TagOf(const AreaNode& area) {
    const std::string_view tag = FieldText(area.Tag);
    return tag.empty() ? std::string("(no tag)") : host::Utf8FromCp437(tag);
}

// "A", "A and B", "A, B and C", "A, B, C and 2 more".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    const std::size_t shown = names.size() > NamesListed + 1 ? NamesListed : names.size();
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// A text as ProBoard compares it: letters in either case alike, and the
// two separators of a DOS path.
std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = c == '/' ? '\\' : host::AsciiUpper(c);
    return folded;
}

// The written records that share one value of a field: each set of two or
// more, in the order of their first record.
std::vector<std::vector<std::size_t>> Sharing(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt,
                                              std::size_t offset, std::size_t size) {
    std::map<std::string, std::size_t> setOf;
    std::vector<std::vector<std::size_t>> sets;
    for (std::size_t index = 0; index < writtenAt.size(); ++index) {
        if (writtenAt[index] == nullptr) continue;
        const std::string_view value = FieldText(RecordAt(image, index).subspan(offset, size));
        if (value.empty()) continue;
        const auto [at, added] = setOf.try_emplace(Folded(value), sets.size());
        if (added) sets.emplace_back();
        sets[at->second].push_back(index);
    }
    std::erase_if(sets, [](const std::vector<std::size_t>& set) { return set.size() < 2; });
    return sets;
}

// Callers whose level lies between the two may write in the group's areas
// but not read them.
void WarnOfWriteBelowRead(std::span<const AreaNode* const> writtenAt) {
    for (std::size_t index = 0; index < GroupCount; ++index) {
        const GroupEntry& group = State.GroupTable[index];
        const std::uint16_t read = group.Level[1];
        const std::uint16_t write = group.Level[2];
        if (group.Number == 0 || write >= read) continue;
        std::vector<std::string> areas;
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            if (area->Board != 0 && area->Board <= writtenAt.size() && writtenAt[area->Board - 1u] == area) {
                areas.push_back(TagOf(*area));
            }
        }
        if (areas.empty()) continue;
        std::reverse(areas.begin(), areas.end());  // in the order GEcho lists them
        const std::string between = write + 1 == read
                                        ? "of level " + std::to_string(write)
                                        : "of levels " + std::to_string(write) + " to " + std::to_string(read - 1);
        Warn("group " + std::string(1, static_cast<char>('A' + index)) + " (TARNO.CTL line " +
             std::to_string(group.ControlLine) + "): its write level " + std::to_string(write) +
             " is below its read level " + std::to_string(read) + ", so in " + Listed(areas) + " callers " + between +
             " may write but not read");
    }
}

void WarnOfSharedTags(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt) {
    using namespace AreaRecordLayout;
    for (const std::vector<std::size_t>& set : Sharing(image, writtenAt, Tag, TagSize)) {
        std::vector<std::string> boards;
        boards.reserve(set.size());
        for (const std::size_t index : set) boards.push_back(std::to_string(writtenAt[index]->Board));
        Warn("AREAFILE.GE: the areas of boards " + Listed(boards) + " have one echo tag, " +
             TextOf(RecordAt(image, set.front()), Tag, TagSize) + ": ProBoard gets " + std::to_string(set.size()) +
             " areas of one echo");
    }
}

void WarnOfSharedPaths(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt) {
    using namespace AreaRecordLayout;
    for (const std::vector<std::size_t>& set : Sharing(image, writtenAt, Path, PathSize)) {
        std::vector<std::string> areas;
        areas.reserve(set.size());
        for (const std::size_t index : set) {
            areas.push_back(TagOf(*writtenAt[index]) + " (board " + std::to_string(writtenAt[index]->Board) + ")");
        }
        Warn("AREAFILE.GE: areas " + Listed(areas) + " have one message base path, " +
             TextOf(RecordAt(image, set.front()), Path, PathSize) + ": ProBoard keeps their messages in one base");
    }
}

// The name of group `number` in a MGROUPS.PB (record `number` - 1), if the
// file has that record.
std::optional<std::string> OldGroupName(std::span<const Byte> groups, std::uint8_t number) {
    using namespace GroupRecordLayout;
    if (number == 0 || groups.size() / RecordSize < number) return std::nullopt;
    return TextOf(groups.subspan((number - 1u) * RecordSize, RecordSize), Name, NameSize);
}

// The name of the group that gets `number` in the new MGROUPS.PB.
std::optional<std::string> NewGroupName(std::uint8_t number) {
    if (number == 0) return std::nullopt;
    for (const GroupEntry& group : State.GroupTable) {
        if (group.Number == number) return host::Utf8FromCp437(FieldText(group.SetupName));
    }
    return std::nullopt;
}

std::string GroupWords(const std::optional<std::string>& name) { return name ? "\"" + *name + "\"" : "no group"; }

void WarnOfKeptGroups(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt,
                      std::span<const Byte> oldGroups) {
    using namespace AreaRecordLayout;
    for (std::size_t index = 0; index < writtenAt.size(); ++index) {
        const std::span<const Byte> record = RecordAt(image, index);
        if (writtenAt[index] != nullptr || std::all_of(record.begin(), record.end(), [](Byte b) { return b == 0; })) {
            continue;
        }
        const std::uint8_t number = record[Groups];
        const auto before = OldGroupName(oldGroups, number);
        const auto after = NewGroupName(number);
        if (before == after) continue;
        Warn("MSGAREAS.PB area " + std::to_string(index + 1) + " \"" + TextOf(record, Name, NameSize) +
             "\", which no GEcho area writes, keeps its group number " + std::to_string(number) + ": that was " +
             GroupWords(before) + " and is now " + GroupWords(after));
    }
}

}  // namespace

void WarnOfWrittenAreas(std::span<const Byte> image, std::span<const AreaNode* const> writtenAt,
                        std::span<const Byte> oldGroups) {
    WarnOfWriteBelowRead(writtenAt);
    WarnOfSharedTags(image, writtenAt);
    WarnOfSharedPaths(image, writtenAt);
    WarnOfKeptGroups(image, writtenAt, oldGroups);
}

}  // namespace tarno
