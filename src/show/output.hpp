// tarno-show's output: every line it writes on standard output goes through
// here. A line is either code page 437 text, rendered as the console renders
// it (record fields, the words around them), or UTF-8 written as it is (the
// JSON document, and the lines that name a host path, which is shown as the
// host spells it).
//
// Every line is checked once it is written: a full disk, a closed file or a
// reader that went away ends the output there (OutputFailed), and the
// command ends with its own exit code once standard output is closed
// (CloseOutput).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarno::show {

// Thrown by a line that could not be written; Show ends with it.
struct OutputFailed {};

void WriteCp437Line(std::string_view cp437);
void WriteUtf8Line(std::string_view utf8);
// A line on standard error (UTF-8): a usage error, so that standard output
// holds nothing a script would take for a view or a JSON document.
void WriteErrorLine(std::string_view utf8);

// A JSON value as one line of text. A text that is no UTF-8 (a host path of
// other bytes) has U+FFFD for what is not, so the document stays JSON.
std::string JsonLine(const nlohmann::ordered_json& value);

// A JSON array written one element per line as the elements come, so that a
// set-up of 32767 areas is never held as one tree: each element is made and
// serialized by nlohmann/json, and only the comma between two elements is
// put here. The caller writes the lines that open and close the array.
struct JsonArrayOut {
    std::optional<std::string> held;  // the last element, until it is known whether another follows
};
void AddElement(JsonArrayOut& array, const nlohmann::ordered_json& element);
void EndElements(JsonArrayOut& array);

// The command's end: writes what is still held back and closes standard
// output. When any of the output could not be written, that is said on
// standard error ("tarno-show: standard output: No space left on device"),
// except for a reader that closed its pipe (it has what it wanted), and the
// exit code is OutputNotWritten; otherwise it is `code`.
int CloseOutput(int code);

}  // namespace tarno::show
