// The benchmark: tarno against the floor (the unavoidable file work alone) on
// generated set-ups of 1000 to 6500 areas.
//
// For each size it writes the set-up afresh before every run (so every run
// starts from the same files, flushed to the disk), runs tarno and the floor
// in turn, several rounds after one warm-up round each, and takes the median
// wall time of each. Every tarno run (and one more with "clear") must end in
// "Done" and leave MGROUPS.PB and MSGAREAS.PB byte for byte as the
// generator's own model of the conversion says; every floor run must leave
// files of the same sizes. One more run of each under `strace -c -f` counts
// the system calls, and the child's resource usage gives the peak resident
// memory.
//
//   tarno_bench --tarno PATH --floor PATH --dir DIR [--rounds N]
//               [--sizes 1000,2000,4000,6500] [--seed N] [--no-strace] [--quick]
//   tarno_bench --write SIZE --dir DIR [--seed N]   (only writes that set-up)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "generator.hpp"

namespace fs = std::filesystem;
using tarno::bench::BenchSetup;
using tarno::fixture::Bytes;

namespace {

// ParseOptions overwrites these defaults from the command line. The children change directory
// before they open or execute anything, so the paths have to be absolute by the time they reach
// Spawn.
struct Options {
    std::string tarno;
    std::string floor;
    fs::path dir = "bench-run";
    int rounds = 7;
    std::vector<std::size_t> sizes{1000, 2000, 4000, 6500};
    std::uint32_t seed = 1995;
    bool strace = true;
    std::size_t writeOnly = 0;  // write this size's set-up to DIR/SIZE/setup and stop
};

// Filled from the helper's reply. exitCode is 127 when the child could not enter its directory,
// open its output or execute the program, and 128 plus the signal number when a signal ended it.
struct ChildRun {
    int exitCode = -1;
    double seconds = 0;
    long maxRssKiB = 0;
};

// Searches the benchmark's own PATH, first match first, and returns a path with its directory,
// because RunChild starts programs with execve, which does no search of its own.
std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Runs `argv` in root/work with PB and GE set to root/pb and root/ge, its
// standard output into `output`.
ChildRun RunChild(const std::vector<std::string>& argv, const fs::path& root, const fs::path& output) {
    // The child gets these three variables and nothing else, so the caller's environment can't
    // change what is measured.
    std::vector<std::string> envText{"PATH=/usr/bin:/bin", "PB=" + (root / "pb").string(),
                                     "GE=" + (root / "ge").string()};
    std::vector<char*> envp;
    // execve wants arrays of writable char pointers ended by a null. The pointers lead into
    // envText and args, so neither may be changed or go out of scope before the exec.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const fs::path work = root / "work";

    // The clock starts before the fork, so the time includes process creation, chdir and exec.
    // That share is the same kind of work for tarno and the floor.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (child == 0) {
        // Errors leave through _exit, which doesn't flush stdio buffers copied from the parent.
        // The chdir comes first, so a relative output path would be opened under root/work.
        if (::chdir(work.c_str()) != 0) ::_exit(127);
        if (std::freopen(output.c_str(), "w", stdout) == nullptr) ::_exit(127);
        // The warnings of the set-up's groups without a line in TARNO.CTL
        // (one letter in five, on purpose) are no part of the report.
        if (std::freopen((output.string() + ".stderr").c_str(), "w", stderr) == nullptr) ::_exit(127);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, where getrusage would give the largest peak of
    // all children so far. A signal that interrupts the wait just starts it again.
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    ChildRun run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    // Follows the shell's convention: a child killed by signal 9 gives 137, so a crash never looks
    // like exit code 0.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.maxRssKiB = usage.ru_maxrss;
    return run;
}

// The children are started by a small helper process forked before any
// set-up is made: a child's peak resident memory counts the memory of the
// process it was forked from, so forking from the benchmark itself (which
// holds the set-ups and their expected files) would hide tarno's own peak.
// Requests are lines of tab-separated fields (root, output, argv...), replies
// lines of "exit-code seconds max-rss-KiB".
struct Spawner {
    pid_t pid = -1;
    FILE* requests = nullptr;
    FILE* replies = nullptr;
};

// Serves one request at a time, in order, until the request pipe reaches its end or a line has
// fewer than the three fields needed for root, output and a program.
void ServeRequests(FILE* requests, FILE* replies) {
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, requests) > 0) {
        std::vector<std::string> fields;
        // Cuts the newline and splits at tabs, so "R, O, P, clear" joined by tabs runs P with the
        // argument "clear". A path or argument must therefore hold no tab or newline.
        std::stringstream split(std::string(line).substr(0, std::strlen(line) - 1));
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 3) break;
        const ChildRun run = RunChild({fields.begin() + 2, fields.end()}, fields[0], fields[1]);
        std::fprintf(replies, "%d %.9f %ld\n", run.exitCode, run.seconds, run.maxRssKiB);
        // A pipe is fully buffered by stdio. Without this flush the reply would stay here while
        // Spawn waits for it, and neither side would go on.
        std::fflush(replies);
    }
    std::free(line);
}

Spawner StartSpawner() {
    int toSpawner[2];
    int fromSpawner[2];
    if (::pipe(toSpawner) != 0 || ::pipe(fromSpawner) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    // Text still buffered at the fork would be copied into the helper and its children, where
    // freopen on stdout would write it out a second time.
    std::fflush(nullptr);
    const pid_t helper = ::fork();
    if (helper < 0) {
        std::perror("fork");
        std::exit(2);
    }
    // The helper must close its copy of the request pipe's write end. While it held one, getline
    // would never see the end of the pipe, and StopSpawner would wait forever.
    if (helper == 0) {
        ::close(toSpawner[1]);
        ::close(fromSpawner[0]);
        ServeRequests(::fdopen(toSpawner[0], "r"), ::fdopen(fromSpawner[1], "w"));
        ::_exit(0);
    }
    ::close(toSpawner[0]);
    ::close(fromSpawner[1]);
    return {helper, ::fdopen(toSpawner[1], "w"), ::fdopen(fromSpawner[0], "r")};
}

// Closing the request pipe is what ends the loop in ServeRequests, so it has to come before the
// wait. No request may be outstanding, which holds because Spawn returns only after its reply.
void StopSpawner(Spawner& spawner) {
    std::fclose(spawner.requests);
    std::fclose(spawner.replies);
    int status = 0;
    while (::waitpid(spawner.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Sends one request and blocks until its reply is there, so two measured programs never run at
// once. argv[0] must be a path, not a bare name.
ChildRun Spawn(Spawner& spawner, const std::vector<std::string>& argv, const fs::path& root, const fs::path& output) {
    std::string request = root.string() + "\t" + output.string();
    for (const std::string& arg : argv) request += "\t" + arg;
    std::fprintf(spawner.requests, "%s\n", request.c_str());
    std::fflush(spawner.requests);
    ChildRun run;
    // The newline left behind by the previous reply is skipped by %d as white space. Fewer than
    // three values means the pipe ended, and then no further measurement is possible.
    if (std::fscanf(spawner.replies, "%d %lf %ld", &run.exitCode, &run.seconds, &run.maxRssKiB) != 3) {
        std::fprintf(stderr, "tarno_bench: the helper process ended\n");
        std::exit(2);
    }
    return run;
}

// A file that can't be opened comes back empty. The checks then report it as a difference from the
// model and need no error path of their own.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Empty when the run wrote what the model expects; otherwise what differs.
std::string CheckTarno(const ChildRun& run, const BenchSetup& setup, const fs::path& root, const Bytes& expectedAreas) {
    const std::string output = ReadText(root / "out.txt");
    if (run.exitCode != 0) return "exit code " + std::to_string(run.exitCode) + ":\n" + output;
    // The last five characters must be exactly "Done" and a newline, so a run that prints more
    // after it fails. The length test keeps the subtraction from wrapping on short output.
    if (output.size() < 5 || output.compare(output.size() - 5, 5, "Done\n") != 0) return "no Done line:\n" + output;
    const Bytes groups = ReadFile(root / "pb" / "MGROUPS.PB");
    if (groups != setup.expectedGroups) return "MGROUPS.PB differs from the model";
    const Bytes areas = ReadFile(root / "pb" / "MSGAREAS.PB");
    // Sizes are compared first because this form of std::mismatch reads as many bytes from the
    // second range as the first one has.
    if (areas.size() != expectedAreas.size()) {
        return "MSGAREAS.PB has " + std::to_string(areas.size()) + " bytes, the model " +
               std::to_string(expectedAreas.size());
    }
    const auto diff = std::mismatch(areas.begin(), areas.end(), expectedAreas.begin());
    if (diff.first != areas.end()) {
        // Records are counted from 0, so the message names board - 1. A first difference at byte
        // 60135 is reported as record 200, byte 135, which belongs to board 201.
        const std::size_t at = static_cast<std::size_t>(diff.first - areas.begin());
        return "MSGAREAS.PB differs from the model in record " + std::to_string(at / 300) + " at byte " +
               std::to_string(at % 300);
    }
    return {};
}

// Compares sizes and not contents, since the floor writes no real conversion. The sizes are those
// of a run without "clear", as the floor starts from the full MSGAREAS.PB.
std::string CheckFloor(const ChildRun& run, const BenchSetup& setup, const fs::path& root) {
    if (run.exitCode != 0) return "floor exit code " + std::to_string(run.exitCode);
    if (fs::file_size(root / "pb" / "MGROUPS.PB") != setup.expectedGroups.size() ||
        fs::file_size(root / "pb" / "MSGAREAS.PB") != setup.expectedAreas.size()) {
        return "floor wrote files of other sizes than a conversion";
    }
    return {};
}

// The "calls" column of the total line of an `strace -c` summary.
long TotalCalls(const fs::path& summary) {
    std::ifstream in(summary);
    // Stays -1 when the summary is missing or has no total line, and main then prints "-" for the
    // count.
    long calls = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // For the words "100.00 0.001234 3 412 5 total" this takes 412. The errors column may be
        // blank, which leaves five words and the count still in fourth place.
        if (w.size() >= 5 && w.back() == "total") calls = std::stol(w[3]);
    }
    return calls;
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty; ParseOptions
// ensures that with at least one round. The values 3, 1, 4, 2 give (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times are medians in seconds over the counted rounds, while the memory figures are the highest
// peak of all rounds, the warm-up included. A call count of -1 means it was not taken.
struct SizeResult {
    std::size_t areas = 0;
    double tarno = 0;
    double floor = 0;
    long tarnoCalls = -1;
    long floorCalls = -1;
    long maxRssKiB = 0;
    long floorRssKiB = 0;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: tarno_bench --tarno PATH --floor PATH [--dir DIR] [--rounds N] [--sizes A,B,...]\n"
                 "                   [--seed N] [--no-strace] [--quick]\n"
                 "       tarno_bench --write SIZE [--dir DIR] [--seed N]\n");
    // Status 2 stands for a benchmark that could not run, as opposed to 1 for output that failed a
    // check.
    std::exit(2);
}

// Options apply from left to right and later ones win: "--quick --rounds 3" runs three rounds,
// "--rounds 3 --quick" one.
Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the option's value, so the loop doesn't take that value for an option in
        // the next step.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (arg == "--tarno") {
            o.tarno = fs::absolute(value()).string();
        } else if (arg == "--floor") {
            o.floor = fs::absolute(value()).string();
        } else if (arg == "--dir") {
            o.dir = value();
        } else if (arg == "--rounds") {
            // A count of 0 or less becomes 1, because Median needs at least one counted round.
            o.rounds = std::max(1, std::stoi(value()));
        } else if (arg == "--seed") {
            o.seed = static_cast<std::uint32_t>(std::stoul(value()));
        } else if (arg == "--no-strace") {
            o.strace = false;
        } else if (arg == "--write") {
            // Zero doubles as "not given", so "--write 0" falls through to the checks for a normal
            // benchmark.
            o.writeOnly = std::stoul(value());
        } else if (arg == "--quick") {
            o.sizes = {1000, 6500};
            o.rounds = 1;
            o.strace = false;
        } else if (arg == "--sizes") {
            // The list replaces the default sizes instead of adding to them. Its order matters:
            // main takes the first size as the base for flatness and the last for the targets.
            o.sizes.clear();
            std::stringstream list(value());
            for (std::string n; std::getline(list, n, ',');) o.sizes.push_back(std::stoul(n));
        } else {
            Usage();
        }
    }
    if (o.writeOnly == 0 && (o.tarno.empty() || o.floor.empty() || o.sizes.empty())) Usage();
    o.dir = fs::absolute(o.dir);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    if (options.writeOnly != 0) {
        // Uses the same seed rule as the benchmark loop, seed plus size, so the files written here
        // equal those measured for that size.
        const fs::path root = options.dir / std::to_string(options.writeOnly) / "setup";
        tarno::bench::WriteInputs(tarno::bench::MakeBenchSetup(
                                      options.writeOnly, options.seed + static_cast<std::uint32_t>(options.writeOnly)),
                                  root);
        std::printf("%s: PB=pb GE=ge, TARNO.CTL in work\n", root.c_str());
        return 0;
    }
    // Has to stay ahead of the first MakeBenchSetup, while this process is still small.
    Spawner spawner = StartSpawner();
    std::optional<std::string> strace = options.strace ? FindOnPath("strace") : std::nullopt;
    if (options.strace && !strace) std::printf("strace not found: system calls are not counted\n");

    std::vector<SizeResult> results;
    bool faultless = true;
    for (const std::size_t size : options.sizes) {
        // Made once per size and reused for every round; adding the size gives each size its own
        // draws. With the default seed, 1000 areas use 2995.
        const BenchSetup setup = tarno::bench::MakeBenchSetup(size, options.seed + static_cast<std::uint32_t>(size));
        const fs::path tarnoRoot = options.dir / std::to_string(size) / "tarno";
        const fs::path floorRoot = options.dir / std::to_string(size) / "floor";
        SizeResult result;
        result.areas = size;
        std::vector<double> tarnoTimes;
        std::vector<double> floorTimes;
        // Round 0 warms the caches and is not counted.
        for (int round = 0; round <= options.rounds; ++round) {
            // Needed in every round because the run before it has replaced MGROUPS.PB and
            // MSGAREAS.PB. The sync that follows keeps this writing from being charged to the
            // measured run.
            tarno::bench::WriteInputs(setup, tarnoRoot);
            ::sync();
            const ChildRun t = Spawn(spawner, {options.tarno}, tarnoRoot, tarnoRoot / "out.txt");
            // A fault is printed and remembered, but the loop goes on and the run's time still
            // counts, so the table is complete even when the exit status is 1.
            if (const std::string fault = CheckTarno(t, setup, tarnoRoot, setup.expectedAreas); !fault.empty()) {
                std::printf("%zu areas: tarno: %s\n", size, fault.c_str());
                faultless = false;
            }
            tarno::bench::WriteInputs(setup, floorRoot);
            ::sync();
            const ChildRun f = Spawn(spawner, {options.floor}, floorRoot, floorRoot / "out.txt");
            if (const std::string fault = CheckFloor(f, setup, floorRoot); !fault.empty()) {
                std::printf("%zu areas: %s\n", size, fault.c_str());
                faultless = false;
            }
            result.maxRssKiB = std::max(result.maxRssKiB, t.maxRssKiB);
            result.floorRssKiB = std::max(result.floorRssKiB, f.maxRssKiB);
            // The warm-up's output has been checked and its memory counted by now; just its times
            // are left out.
            if (round == 0) continue;
            tarnoTimes.push_back(t.seconds);
            floorTimes.push_back(f.seconds);
        }
        // One run with "clear", untimed: the same areas into an emptied file.
        tarno::bench::WriteInputs(setup, tarnoRoot);
        // Judged against expectedAreasCleared, the model's result when it starts from no records
        // at all.
        const ChildRun cleared = Spawn(spawner, {options.tarno, "clear"}, tarnoRoot, tarnoRoot / "out.txt");
        if (const std::string fault = CheckTarno(cleared, setup, tarnoRoot, setup.expectedAreasCleared);
            !fault.empty()) {
            std::printf("%zu areas: tarno clear: %s\n", size, fault.c_str());
            faultless = false;
        }
        result.tarno = Median(tarnoTimes);
        result.floor = Median(floorTimes);
        // Tracing slows a program down, so the calls are counted in runs of their own, after the
        // medians are taken. Their output is not checked again.
        if (strace) {
            tarno::bench::WriteInputs(setup, tarnoRoot);
            // The summary goes to its own file through -o. Here strace is the direct child, so the
            // ChildRun would describe strace, and it is dropped.
            Spawn(spawner, {*strace, "-f", "-c", "-o", (tarnoRoot / "strace.txt").string(), options.tarno}, tarnoRoot,
                  tarnoRoot / "out.txt");
            result.tarnoCalls = TotalCalls(tarnoRoot / "strace.txt");
            tarno::bench::WriteInputs(setup, floorRoot);
            Spawn(spawner, {*strace, "-f", "-c", "-o", (floorRoot / "strace.txt").string(), options.floor}, floorRoot,
                  floorRoot / "out.txt");
            result.floorCalls = TotalCalls(floorRoot / "strace.txt");
        }
        results.push_back(result);
    }
    StopSpawner(spawner);

    std::printf(
        "\n%d rounds per size (median wall time), MSGAREAS.PB of 32767 records before the run;\n"
        "extra: (tarno - floor) / areas; calls: strace -c -f, the whole process\n\n",
        options.rounds);
    std::printf("%6s  %9s  %9s  %6s  %13s  %13s  %20s  %11s  %14s  %14s\n", "areas", "tarno ms", "floor ms", "ratio",
                "tarno us/area", "extra us/area", "tarno calls", "floor calls", "tarno peak RSS", "floor peak RSS");
    // front() needs at least one result, which ParseOptions guarantees by refusing an empty size
    // list.
    const double firstPerArea = results.front().tarno / static_cast<double>(results.front().areas);
    bool flat = true;
    for (const SizeResult& r : results) {
        const double perArea = r.tarno / static_cast<double>(r.areas);
        // If the first size takes 2.0 us per area, a later one may take up to 3.0. Getting faster
        // per area never counts against flatness.
        if (perArea > 1.5 * firstPerArea) flat = false;
        std::string calls = "-";
        std::string floorCalls = "-";
        if (r.tarnoCalls >= 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%ld = %.3f/area", r.tarnoCalls,
                          static_cast<double>(r.tarnoCalls) / static_cast<double>(r.areas));
            calls = text;
        }
        if (r.floorCalls >= 0) floorCalls = std::to_string(r.floorCalls);
        // What tarno spends beyond the unavoidable file work, per area. It can come out negative
        // when the two medians lie within the noise.
        const double extraPerArea = (r.tarno - r.floor) / static_cast<double>(r.areas);
        std::printf("%6zu  %9.2f  %9.2f  %6.2f  %13.2f  %13.2f  %20s  %11s  %10.1f MiB  %10.1f MiB\n", r.areas,
                    r.tarno * 1000, r.floor * 1000, r.tarno / r.floor, perArea * 1e6, extraPerArea * 1e6, calls.c_str(),
                    floorCalls.c_str(), static_cast<double>(r.maxRssKiB) / 1024,
                    static_cast<double>(r.floorRssKiB) / 1024);
    }

    // The last size in the list as given, which is the largest only if the sizes were listed in
    // rising order.
    const SizeResult& last = results.back();
    std::printf("\noutput byte-identical to the model in every run: %s\n", faultless ? "yes" : "NO");
    std::printf("time per area flat (each size within 1.5x of %zu areas): %s\n", results.front().areas,
                flat ? "yes" : "NO");
    std::printf("at %zu areas: ratio %.2f (target <= 1.3) %s, peak RSS %.1f MiB (target < 16) %s", last.areas,
                last.tarno / last.floor, last.tarno / last.floor <= 1.3 ? "met" : "MISSED",
                static_cast<double>(last.maxRssKiB) / 1024, last.maxRssKiB < 16 * 1024 ? "met" : "MISSED");
    if (last.tarnoCalls >= 0) {
        const double perArea = static_cast<double>(last.tarnoCalls) / static_cast<double>(last.areas);
        std::printf(", %.3f calls per area (target <= 1) %s", perArea, perArea <= 1 ? "met" : "MISSED");
    }
    std::printf("\n");
    // Only wrong output makes the status 1. Missed time, memory or call targets are printed and
    // leave it at 0.
    return faultless ? 0 : 1;
}
