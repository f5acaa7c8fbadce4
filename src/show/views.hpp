// tarno-show's three ways of presenting a set-up: the text view, the JSON
// document and the comparison of two set-ups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "show/fields.hpp"
#include "show/output.hpp"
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

// The first trouble found gives the exit code; what can be shown is shown
// all the same.
struct Outcome {
    int code = 0;
    void Note(int problem) {
        if (code == 0) code = problem;
    }
};

}  // namespace tarno::show
