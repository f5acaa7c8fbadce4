// tarno-show's three ways of presenting a set-up: the text view, the JSON
// document and the comparison of two set-ups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "show/fields.hpp"
#include "show/records.hpp"

namespace tarno::show {

// The files of one set-up: both files of a ProBoard directory, or one file
// named by its path.
struct Target {
    std::string dir;  // a DOS directory text ending in a separator; empty: the current directory
    std::optional<std::string> groupFile;
    std::optional<std::string> areaFile;
};

int ShowText(const Target& target, bool all);
int ShowJson(const Target& target, bool all);
int ShowDiff(const Target& oldTarget, const Target& newTarget, bool json);

// Console output: a line of code page 437 text, rendered as the console
// does; a line of UTF-8 written as it is (JSON).
void Line(std::string_view cp437);
void Utf8Line(std::string_view utf8);

// A JSON array written one element per line as the elements come, so that a
// set-up of 32767 areas is never held as one tree: each element is made and
// serialized by nlohmann/json, and only the comma between two elements is
// put here. The caller writes the lines that open and close the array.
struct JsonArrayOut {
    std::optional<std::string> held;  // the last element, until it is known whether another follows
};
void AddElement(JsonArrayOut& array, const Json& element);
void EndElements(JsonArrayOut& array);

// The first trouble found gives the exit code; what can be shown is shown
// all the same.
struct Outcome {
    int code = 0;
    void Note(int problem) {
        if (code == 0) code = problem;
    }
};

}  // namespace tarno::show
