/*
 * Sends lines to the host console and, for standard output, checks for failure after each one,
 * throwing OutputFailed. CloseOutput comes last and turns a failure into an exit code instead of
 * an exception.
 */
#include "show/output.hpp"

#include "host/console_output.hpp"
#include "show/show.hpp"

namespace tarno::show {

namespace {

void CheckWritten() {
    if (host::ConsoleOutputFailed()) throw OutputFailed{};
}

}  // namespace

void WriteCp437Line(std::string_view cp437) {
    host::ConsoleWrite(cp437, host::ConsoleAttribute{});
    host::ConsoleLineEnd();
    CheckWritten();
}

void WriteUtf8Line(std::string_view utf8) {
    host::WriteStandardOutputLine(utf8);
    CheckWritten();
}

void WriteErrorLine(std::string_view utf8) { host::WriteStandardErrorLine(utf8); }

std::string JsonLine(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AddElement(JsonArrayOut& array, const nlohmann::ordered_json& element) {
    // Output runs one element behind: for a, b, c the second call writes "a,", the third "b,", and
    // EndElements writes "c" without a comma.
    if (array.held) WriteUtf8Line(*array.held + ",");
    array.held = JsonLine(element);
}

void EndElements(JsonArrayOut& array) {
    if (array.held) WriteUtf8Line(*array.held);
    array.held.reset();
}

int CloseOutput(int code) {
    host::ConsoleClose();
    // Asked after the close, which can itself fail.
    const auto failure = host::ConsoleOutputFailure();
    if (!failure) return code;
    if (!failure->closedPipe) host::WriteStandardErrorLine("tarno-show: standard output: " + failure->reason);
    return OutputNotWritten;
}

}  // namespace tarno::show
