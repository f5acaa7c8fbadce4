// How tarno-show presents the decoded fields of a record (records.hpp): in
// the text view's words, and as JSON values. Each field is listed once, in
// one table per record kind; the text view, the JSON document and the
// comparison all take their fields from these tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/code_page_437.hpp"
#include "show/records.hpp"

namespace tarno::show {

// Keys in the order they are set, as the manual lists them.
using Json = nlohmann::ordered_json;

using host::Utf8FromCp437;

// The text view's words for a text ("(none)" when empty) and for flags ("-"
// for none).
std::string TextWords(std::string_view cp437);
std::string FlagWords(std::uint32_t flags);

// The flags as a control file writes them: letters A to Z, then 1 to 6.
std::string FlagLetters(std::uint32_t flags);

struct AreaField {
    std::string_view words;  // as the text view names it: "group text"
    std::string_view key;    // its JSON key: "group_text"
    Json (*json)(const AreaFields& area);
    std::string (*text)(const AreaFields& area, const GroupNames& groups);  // code page 437
};

// A column of the text view's table of groups: its heading and width, the
// text right-aligned (numbers) or left-aligned. A width of 0 is a column that
// runs to the end of the line; such columns come last.
struct TextColumn {
    std::string_view heading;
    std::size_t width = 0;
    bool rightAligned = false;
};

struct GroupField {
    std::string_view words;
    std::string_view key;
    Json (*json)(const GroupFields& group);
    std::string (*text)(const GroupFields& group);
    TextColumn column;
};

// Every field of a record but its position, in JSON order.
std::span<const AreaField> AreaFieldTable();
std::span<const GroupField> GroupFieldTable();
// The field of an area record's own number: shown only where it differs
// from the record's position.
const AreaField& StoredNumberField();
// The field of a JSON key; a key of no field is a mistake of the program
// (std::logic_error).
const AreaField& AreaFieldNamed(std::string_view key);

// The JSON object of a record.
Json GroupJson(const GroupFields& group);
Json AreaJson(const AreaFields& area);

}  // namespace tarno::show
