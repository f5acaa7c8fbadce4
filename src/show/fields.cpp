/*
 * Turns decoded group and area records into words for the text view and into JSON. Two tables hold
 * one row per field, pairing its words and its JSON key with a function for each form. The
 * comparison in show/diff.cpp walks these tables through the spans handed out here, deciding by
 * the JSON values whether a field changed and using the text only to word the change. GroupJson
 * and AreaJson build a whole record from the same rows, so a row added to a table reaches both
 * uses.
 */
#include "show/fields.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "control/flags.hpp"
#include "host/code_page_437.hpp"

namespace tarno::show {

namespace {

// Indexed by the mode value, so the order matters: 0 gives "O", 3 gives "L", and 4 falls through
// to "4 (no mode letter)".
constexpr std::array<char, 4> ModeLetters{'O', 'R', 'U', 'L'};
constexpr std::uint16_t NoAddress = 255;

Json AccessJson(Access access) { return Json{{"level", access.level}, {"flags", FlagLetters(access.flags)}}; }

std::string AccessWords(Access access) { return std::to_string(access.level) + " " + FlagWords(access.flags); }

std::string ModeWords(unsigned mode) {
    if (mode < ModeLetters.size()) return std::string(1, ModeLetters[mode]);
    return std::to_string(mode) + " (no mode letter)";
}

// The order of the checks matters: without known names only the number is shown, and the range
// check must come before names is indexed. With names of size 3, group 2 is looked up and group 3
// gives "3 (not in MGROUPS.PB)".
std::string GroupWords(const GroupNames& groups, unsigned number) {
    if (!groups.known) return std::to_string(number);
    if (number == 0) return "0 (no group)";
    if (number >= groups.names.size()) return std::to_string(number) + " (not in MGROUPS.PB)";
    const std::string& name = groups.names[number];
    return std::to_string(number) + " (" + (name.empty() ? std::string("no name") : name) + ")";
}

std::string AddressWords(unsigned address) { return std::to_string(address) + (address == NoAddress ? " (none)" : ""); }

// The ways a table row presents its field, by the kind of member.
template <auto Member>
Json TextJson(const AreaFields& area) {
    return Utf8FromCp437(area.*Member);
}
// The text stays in code page 437, as WriteCp437Line expects it, while TextJson converts the same
// member to UTF-8.
template <auto Member>
std::string TextText(const AreaFields& area, const GroupNames&) {
    return TextWords(area.*Member);
}
template <auto Member>
Json NumberJson(const AreaFields& area) {
    return area.*Member;
}
template <auto Member>
std::string NumberText(const AreaFields& area, const GroupNames&) {
    return std::to_string(area.*Member);
}
template <std::size_t Which>
Json AccessJsonOf(const AreaFields& area) {
    return AccessJson(area.access[Which]);
}
template <std::size_t Which>
std::string AccessTextOf(const AreaFields& area, const GroupNames&) {
    return AccessWords(area.access[Which]);
}

template <auto Member>
constexpr AreaField TextField(std::string_view words, std::string_view key) {
    return {words, key, TextJson<Member>, TextText<Member>};
}
template <auto Member>
constexpr AreaField NumberField(std::string_view words, std::string_view key) {
    return {words, key, NumberJson<Member>, NumberText<Member>};
}
// The one argument serves as both words and JSON key, so it must suit both. Which picks the
// element of area.access: 0 read, 1 write, 2 sysop.
template <std::size_t Which>
constexpr AreaField AccessField(std::string_view words) {
    return {words, words, AccessJsonOf<Which>, AccessTextOf<Which>};
}

// The row order is the order in which a comparison lists changed fields. The stored number must
// stay last, because StoredNumberField returns the last row.
const std::array<AreaField, 16> AreaTable{{
    TextField<&AreaFields::name>("name", "name"),
    TextField<&AreaFields::tag>("tag", "tag"),
    TextField<&AreaFields::shortTag>("short tag", "short_tag"),
    {"group", "group", NumberJson<&AreaFields::group>,
     [](const AreaFields& area, const GroupNames& groups) { return GroupWords(groups, area.group); }},
    {"mode", "mode", NumberJson<&AreaFields::mode>,
     [](const AreaFields& area, const GroupNames&) { return ModeWords(area.mode); }},
    NumberField<&AreaFields::type>("type", "type"),
    NumberField<&AreaFields::baseKind>("base kind", "base_kind"),
    TextField<&AreaFields::path>("path", "path"),
    AccessField<0>("read"),
    AccessField<1>("write"),
    AccessField<2>("sysop"),
    TextField<&AreaFields::origin>("origin", "origin"),
    {"address number", "address", NumberJson<&AreaFields::address>,
     [](const AreaFields& area, const GroupNames&) { return AddressWords(area.address); }},
    TextField<&AreaFields::groupText>("group text", "group_text"),
    {"carried words", "carried", NumberJson<&AreaFields::carried>,
     [](const AreaFields& area, const GroupNames&) {
         // NumberText can't serve here, since std::to_string takes a single number and this member
         // is an array.
         return std::to_string(area.carried[0]) + " " + std::to_string(area.carried[1]) + " " + std::to_string(area.carried[2]);
     }},
    NumberField<&AreaFields::storedNumber>("area number field", "stored_number"),
}};

const std::array<GroupField, 3> GroupTable{{
    {"name",
     "name",
     [](const GroupFields& group) { return Json(Utf8FromCp437(group.name)); },
     [](const GroupFields& group) { return TextWords(group.name); },
     {"Name", 0, false}},
    {"level",
     "level",
     [](const GroupFields& group) { return Json(group.access.level); },
     [](const GroupFields& group) { return std::to_string(group.access.level); },
     {"Level", 5, true}},
    {"flags",
     "flags",
     [](const GroupFields& group) { return Json(FlagLetters(group.access.flags)); },
     [](const GroupFields& group) { return FlagWords(group.access.flags); },
     {"Flags", 8, false}},
}};

}  // namespace

std::string TextWords(std::string_view cp437) { return cp437.empty() ? std::string("(none)") : std::string(cp437); }

std::string FlagLetters(std::uint32_t flags) { return LettersFromFlags(flags); }

// No flags give "-" in text, so "10 -" still reads as a level and its flags; the JSON keeps the
// plain letters.
std::string FlagWords(std::uint32_t flags) {
    const std::string letters = FlagLetters(flags);
    return letters.empty() ? std::string("-") : letters;
}

std::span<const AreaField> AreaFieldTable() { return AreaTable; }
std::span<const GroupField> GroupFieldTable() { return GroupTable; }
const AreaField& StoredNumberField() { return AreaTable.back(); }

// Matches the JSON key, not the words: "short_tag" is found, "short tag" throws.
const AreaField& AreaFieldNamed(std::string_view key) {
    const auto field =
        std::find_if(AreaTable.begin(), AreaTable.end(), [&](const AreaField& f) { return f.key == key; });
    if (field == AreaTable.end()) throw std::logic_error("no area field has the key \"" + std::string(key) + "\"");
    return *field;
}

Json GroupJson(const GroupFields& group) {
    Json object{{"number", group.number}};
    for (const GroupField& field : GroupTable) object[std::string(field.key)] = field.json(group);
    return object;
}

Json AreaJson(const AreaFields& area) {
    Json object{{"number", area.number}};
    for (const AreaField& field : AreaTable) {
        // The row is recognised by its address, so the loop must bind by reference; a copy would
        // never match. The stored number is left out unless NumberFieldDiffers says so, but a
        // comparison walks the table itself and checks it regardless.
        if (&field == &StoredNumberField() && !NumberFieldDiffers(area)) continue;
        object[std::string(field.key)] = field.json(area);
    }
    return object;
}

}  // namespace tarno::show
