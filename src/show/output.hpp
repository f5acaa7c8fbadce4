// tarno-show's output: every line it writes on standard output goes through
// here. A line is either code page 437 text, rendered as the console renders
// it (record fields, the words around them), or UTF-8 written as it is (the
// JSON document).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarno::show {

void WriteCp437Line(std::string_view cp437);
void WriteUtf8Line(std::string_view utf8);

// A JSON array written one element per line as the elements come, so that a
// set-up of 32767 areas is never held as one tree: each element is made and
// serialized by nlohmann/json, and only the comma between two elements is
// put here. The caller writes the lines that open and close the array.
struct JsonArrayOut {
    std::optional<std::string> held;  // the last element, until it is known whether another follows
};
void AddElement(JsonArrayOut& array, const nlohmann::ordered_json& element);
void EndElements(JsonArrayOut& array);

}  // namespace tarno::show
