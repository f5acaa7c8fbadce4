#include "show/output.hpp"

#include "host/console_output.hpp"

namespace tarno::show {

void WriteCp437Line(std::string_view cp437) {
    host::ConsoleWrite(cp437, host::ConsoleAttribute{});
    host::ConsoleLineEnd();
}

void WriteUtf8Line(std::string_view utf8) { host::WriteStandardOutputLine(utf8); }

void AddElement(JsonArrayOut& array, const nlohmann::ordered_json& element) {
    if (array.held) WriteUtf8Line(*array.held + ",");
    array.held = element.dump();
}

void EndElements(JsonArrayOut& array) {
    if (array.held) WriteUtf8Line(*array.held);
    array.held.reset();
}

}  // namespace tarno::show
