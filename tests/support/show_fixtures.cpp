/*
 * Runs tarno-show inside the test process and builds record bytes for it. ShowInProcess turns the
 * console to memory, arranges a failure if asked, runs and closes the program, then collects both
 * streams. AreaRecord's result can be placed in a larger image by Concat or PutRecord.
 */
#include "support/show_fixtures.hpp"

#include <algorithm>

#include "host/console_output.hpp"
#include "show/output.hpp"
#include "show/show.hpp"

namespace tarno::fixture {

std::vector<std::string> ShowResult::Lines() const { return SplitLines(output); }

bool ShowResult::Has(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

ShowResult ShowInProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env,
                         std::optional<OutputLimit> limit) {
    host::ConsoleToMemory(host::ConsoleMode::Plain);
    // atClose is tested first, so `bytes` plays no part when it is set.
    if (limit && limit->atClose) {
        host::FailConsoleCloseForTesting(limit->error);
    } else if (limit) {
        host::LimitConsoleMemoryForTesting(limit->bytes, limit->error);
    }
    ShowResult result;
    // A name missing from `env` reads as unset, and the exit code is what CloseOutput returns, not
    // Show's own.
    result.exitCode = show::CloseOutput(show::Show(arguments, [&](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    }));
    result.output = host::TakeConsoleMemory();
    result.errors = host::TakeErrorMemory();
    return result;
}

Bytes AreaRecord(const AreaFields& f) {
    Bytes r(300, 0);
    Put16(r, 0, f.number);
    PutText(r, 2, f.name);
    r[33] = f.mode;
    r[34] = f.type;
    r[35] = f.baseKind;
    PutText(r, 36, f.path);
    // Level and flags alternate in six-byte steps: levels at 117, 123, 129, flags at 119, 125,
    // 131, ending just before 135.
    for (std::size_t i = 0; i < 3; ++i) {
        Put16(r, 117 + 6 * i, f.levels[i]);
        Put32(r, 119 + 6 * i, f.flags[i]);
    }
    PutText(r, 135, f.origin);
    Put16(r, 197, f.address);
    PutText(r, 205, f.groupText);
    PutText(r, 243, f.tag);
    r[277] = f.group;
    return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes EmptyRecords(std::size_t count, std::size_t size) { return Bytes(count * size, 0); }

// Never grows `file`, which must already reach the record's end: index 2 with 300 bytes fills
// 600..899.
void PutRecord(Bytes& file, std::size_t index, const Bytes& record) {
    std::copy(record.begin(), record.end(), file.begin() + static_cast<long>(index * record.size()));
}

}  // namespace tarno::fixture
