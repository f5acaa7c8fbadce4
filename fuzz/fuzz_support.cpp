#include "fuzz_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>

#include "host/console_output.hpp"
#include "host/dos_errors.hpp"
#include "run/run.hpp"

namespace tarno::fuzz {

namespace fs = std::filesystem;

std::vector<Bytes> SplitParts(std::span<const std::uint8_t> input) {
    std::vector<Bytes> parts(1);
    std::size_t i = 0;
    while (i < input.size()) {
        if (input.size() - i >= PartSeparator.size() &&
            std::equal(PartSeparator.begin(), PartSeparator.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
            parts.emplace_back();
            i += PartSeparator.size();
            continue;
        }
        parts.back().push_back(input[i++]);
    }
    return parts;
}

Bytes JoinParts(const std::vector<Bytes>& parts) {
    Bytes joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined.insert(joined.end(), PartSeparator.begin(), PartSeparator.end());
        joined.insert(joined.end(), parts[i].begin(), parts[i].end());
    }
    return joined;
}

void Require(bool condition, std::string_view what, std::string_view detail) {
    if (condition) return;
    std::fprintf(stderr, "\nINVARIANT BROKEN: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::vector<std::string> Outcome::Lines() const {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Outcome::LastLine() const {
    const auto lines = Lines();
    return lines.empty() ? std::string() : lines.back();
}

Outcome RunPhaseGuarded(void (*phase)()) {
    host::ConsoleToMemory(host::ConsoleMode::Plain);
    Outcome outcome;
    try {
        phase();
    } catch (const RunEnd& end) {
        outcome.code = end.code;
        outcome.checkedStop = end.checkedStop;
    } catch (const host::IoError& failure) {
        outcome.code = failure.dosCode;
        outcome.checkedStop = true;
    } catch (const std::bad_alloc&) {
        outcome.code = HeapExhausted;
        outcome.checkedStop = true;
    }
    outcome.output = host::TakeConsoleMemory();
    return outcome;
}

bool IsCheckedStopCode(int code) {
    using namespace host;
    constexpr std::array<int, 15> Codes{RangeError, HeapExhausted, ArithmeticOverflow,
                                        FileNotFound, PathNotFound, TooManyOpenFiles, AccessDenied,
                                        InvalidHandle, NotSameDevice, DiskReadError, DiskWriteError,
                                        WriteProtected, DriveNotReady, SeekError, GeneralFailure};
    return std::find(Codes.begin(), Codes.end(), code) != Codes.end();
}

bool IsDefinedExitCode(int code) {
    return code == Success || code == FatalError || code == OutOfMemory || code == FormatMismatch ||
           IsCheckedStopCode(code);
}

const Folder& ScratchFolder() {
    static const Folder folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarno-fuzz-XXXXXX";
        Require(::mkdtemp(pattern.data()) != nullptr, "scratch folder", pattern);
        Folder made{pattern};
        fs::create_directories(made.Pb());
        fs::create_directories(made.Ge());
        fs::create_directories(made.Work());
        std::atexit([] { fs::remove_all(ScratchFolder().root); });
        return made;
    }();
    return folder;
}

void EmptyScratchFolder() {
    const Folder& folder = ScratchFolder();
    for (const auto& dir : {folder.Pb(), folder.Ge(), folder.Work()}) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }
}

void WriteFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Require(static_cast<bool>(out), "writing a scratch file", path.string());
}

std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::string DosDirectory(const fs::path& dir) { return dir.string() + "/"; }

}  // namespace tarno::fuzz
