/*
 * Cuts a fuzz input into parts, writes them to disk as files, runs a phase with its exceptions
 * turned into an exit code, and aborts when a check fails. The scratch folder is the shared state:
 * its first use creates it, and emptying it before an input's files are written keeps the previous
 * input's files out. Snapshots taken before and after a run can be compared to see what it
 * changed. The console text is read back after the phase has ended, so what was printed before a
 * stop is kept.
 */
#include "fuzz_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <random>

#include "host/console_output.hpp"
#include "support/fixtures.hpp"
#include "host/dos_errors.hpp"
#include "run/run.hpp"

namespace tarno::fuzz {

namespace fs = std::filesystem;

std::vector<Bytes> SplitParts(std::span<const std::uint8_t> input) {
    std::vector<Bytes> parts;
    const Bytes separator(PartSeparator.begin(), PartSeparator.end());
    auto from = input.begin();
    for (;;) {
        const auto at = std::search(from, input.end(), separator.begin(), separator.end());
        // The last part has no marker after it, so it is added before the loop ends: "a-@part@-"
        // gives "a" and an empty part, and an empty input gives one empty part.
        parts.emplace_back(from, at);
        if (at == input.end()) break;
        from = at + static_cast<std::ptrdiff_t>(separator.size());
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
    // The views need not end in a NUL, so their lengths go along as precisions. The abort below
    // skips static destructors, so the scratch folder stays on disk.
    std::fprintf(stderr, "\nINVARIANT BROKEN: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::vector<std::string> Outcome::Lines() const {
    return fixture::SplitLines(output);
}

std::string Outcome::LastLine() const {
    const auto lines = Lines();
    return lines.empty() ? std::string() : lines.back();
}

Outcome RunPhaseGuarded(void (*phase)()) {
    host::ConsoleToMemory(host::ConsoleMode::Plain);
    Outcome outcome;
    // A phase that returns keeps code 0. Exceptions other than the three kinds caught here pass on
    // to the caller.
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
    // The size has to match the list: a larger one would add zeros, and exit code 0 would then
    // count as a checked stop.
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

namespace {
// Removed with everything in it when the process ends.
struct OwnedFolder {
    Folder folder;
    ~OwnedFolder() {
        // With an error code, a failed delete is reported without throwing; an exception leaving
        // this destructor would end the process.
        std::error_code ignored;
        fs::remove_all(folder.root, ignored);
    }
};
}  // namespace

const Folder& ScratchFolder() {
    static const OwnedFolder owned{[] {
#ifdef _WIN32
        // No mkdtemp on Windows: the first name in the temporary folder that
        // no one else has taken (creating a folder that exists fails).
        std::string pattern;
        for (unsigned attempt = 0;; ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("tarno-fuzz-" + std::to_string(std::random_device{}()) +
                                                                    "-" + std::to_string(attempt));
            if (fs::create_directory(candidate)) {
                pattern = candidate.string();
                break;
            }
        }
#else
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarno-fuzz-XXXXXX";
        // mkdtemp replaces the six X in the string itself, so the folder's real name is in pattern
        // only after this call.
        Require(::mkdtemp(pattern.data()) != nullptr, "scratch folder", pattern);
#endif
        const Folder made{pattern};
        fs::create_directories(made.Pb());
        fs::create_directories(made.Ge());
        fs::create_directories(made.Work());
        return made;
    }()};
    return owned.folder;
}

void EmptyScratchFolder() {
    const Folder& folder = ScratchFolder();
    for (const auto& dir : {folder.Pb(), folder.Ge(), folder.Work()}) {
        // Only the contents go. The three folders must stay, because ScratchFolder makes them just
        // once per process.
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
        // Opened at its end so that tellg gives the size; reading then starts again from 0.
        std::ifstream in(entry.path(), std::ios::binary | std::ios::ate);
        Bytes bytes(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        files[entry.path().filename().string()] = std::move(bytes);
    }
    return files;
}

std::string DosDirectory(const fs::path& dir) { return dir.string() + "/"; }

}  // namespace tarno::fuzz
