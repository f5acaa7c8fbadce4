// --dry-run: every phase runs as in a real run and prints the same lines, no
// file changes (not even for a moment: nothing is created), the exit code is
// the real run's, and the report tells what the real run then does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t AreaRecord = 300;
constexpr std::size_t GroupRecord = 100;

struct Tree {
    std::map<std::string, Bytes> pb, ge, work;
    bool operator==(const Tree&) const = default;
};

Tree Take(const Scratch& scratch) {
    auto snapshot = [&](const fs::path& dir) {
        return fs::exists(dir) ? scratch.Snapshot(dir) : std::map<std::string, Bytes>{};
    };
    return {snapshot(scratch.Pb()), snapshot(scratch.Ge()), snapshot(scratch.Work())};
}

// The MSGAREAS.PB a real run writes for the standard set-up on an empty
// file, taken from such a run.
Bytes ConvertedAreaFile() {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return scratch.Read(scratch.Pb() / "MSGAREAS.PB");
}

// An older MSGAREAS.PB for the standard set-up (boards 5, 201 and 250): 220
// records, so board 250 is new; record 4 (board 5) differs from what the run
// writes; record 200 (board 201) is what the run writes; record 9 holds an
// area that GEcho does not list.
Bytes OlderAreaFile() {
    Bytes bytes = ConvertedAreaFile();
    bytes.resize(220 * AreaRecord);
    PutText(bytes, 4 * AreaRecord + 2, "An older name");
    Put16(bytes, 9 * AreaRecord, 10);
    PutText(bytes, 9 * AreaRecord + 2, "Area of another tool");
    return bytes;
}

Bytes OlderGroupFile() {
    Bytes bytes(GroupRecord, 0);
    PutText(bytes, 0, "An old group");
    return bytes;
}

// The lines of the dry run's report, and the rest.
struct SplitOutput {
    std::vector<std::string> report;
    std::vector<std::string> others;
};

SplitOutput Split(const std::vector<std::string>& lines) {
    SplitOutput split;
    bool inReport = false;
    for (const auto& line : lines) {
        if (line.rfind("Dry run:", 0) == 0) inReport = true;
        if (line == "Done") inReport = false;
        (inReport ? split.report : split.others).push_back(line);
    }
    return split;
}

std::string Counted(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The report a dry run must give, worked out from the files before and after
// the real run and the record positions of the set-up's areas.
std::vector<std::string> ExpectedReport(const Tree& before, const Tree& after, const std::set<std::size_t>& written,
                                        bool clear) {
    std::vector<std::string> report{"Dry run: no file was changed. A real run would write:"};
    const Bytes& groups = after.pb.at("MGROUPS.PB");
    std::string groupLine = "  MGROUPS.PB : " + Counted(groups.size() / GroupRecord, "group", "groups") + ", ";
    if (!before.pb.contains("MGROUPS.PB")) {
        groupLine += "a new file";
    } else if (before.pb.at("MGROUPS.PB") == groups) {
        groupLine += "the same as now";
    } else {
        groupLine += "now " + Counted(before.pb.at("MGROUPS.PB").size() / GroupRecord, "record", "records");
    }
    report.push_back(groupLine);

    const Bytes& areas = after.pb.at("MSGAREAS.PB");
    const Bytes old = before.pb.contains("MSGAREAS.PB") ? before.pb.at("MSGAREAS.PB") : Bytes{};
    std::string areaLine = "  MSGAREAS.PB: " + Counted(areas.size() / AreaRecord, "record", "records") + ", ";
    if (!before.pb.contains("MSGAREAS.PB")) {
        areaLine += "a new file";
    } else if (old == areas) {
        areaLine += "the same as now";
    } else {
        areaLine += "now " + Counted(old.size() / AreaRecord, "record", "records");
    }
    report.push_back(areaLine);

    auto record = [](const Bytes& file, std::size_t i) {
        if (file.size() < (i + 1) * AreaRecord) return Bytes{};
        return Bytes(file.begin() + static_cast<long>(i * AreaRecord), file.begin() + static_cast<long>((i + 1) * AreaRecord));
    };
    auto empty = [](const Bytes& r) { return std::all_of(r.begin(), r.end(), [](auto b) { return b == 0; }); };
    std::size_t added = 0, replacing = 0, unchanged = 0, kept = 0, erased = 0;
    const std::size_t count = std::max(areas.size(), old.size()) / AreaRecord;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes was = record(old, i), now = record(areas, i);
        if (written.contains(i)) {
            if (was.empty() || empty(was)) ++added;
            else if (was == now) ++unchanged;
            else ++replacing;
        } else if (!was.empty() && !empty(was)) {
            (was == now ? kept : erased)++;
        }
    }
    const std::string indent(15, ' ');
    report.push_back(indent + Counted(written.size(), "area", "areas") + " written: " + std::to_string(added) +
                     " new, " + std::to_string(replacing) + " replacing a different record, " +
                     std::to_string(unchanged) + " unchanged");
    std::string others = indent + Counted(kept, "other area", "other areas") + " kept";
    if (clear) others += ", " + Counted(erased, "area", "areas") + " erased by \"clear\"";
    report.push_back(others);
    return report;
}

struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::function<void(StandardSetup&)> alter = [](StandardSetup&) {};
    std::function<void(const Scratch&)> afterWrite = [](const Scratch&) {};
    // PB pointed somewhere else than pb/ (relative to the scratch root).
    std::optional<std::string> pbElsewhere;
    int exitCode = 0;
};

void WithOlderFiles(StandardSetup& s) {
    s.msgAreas = OlderAreaFile();
    s.msgGroups = OlderGroupFile();
}

std::vector<Case> Cases() {
    return {
        {.name = "missing SETUP.GE", .arguments = {"clear"}, .alter = WithOlderFiles,
         .afterWrite = [](const Scratch& s) { fs::remove(s.Ge() / "SETUP.GE"); }, .exitCode = 255},
        {.name = "error line in TARNO.CTL", .arguments = {"clear"},
         .alter = [](StandardSetup& s) {
             WithOlderFiles(s);
             s.control = "A x 00010 - 00010 - 00010 - Text\r\n; comment\r\n";
         },
         .exitCode = 255},
        {.name = "address missing from AKA.PRO", .arguments = {},
         .alter = [](StandardSetup& s) {
             WithOlderFiles(s);
             s.aka = {{2, 280, 1, 0}, {2, 280, 1, 1}};
         },
         .exitCode = 255},
        {.name = "short CONFIG.PRO", .arguments = {"clear"},
         .alter = [](StandardSetup& s) {
             WithOlderFiles(s);
             s.config = ConfigFile(1999);
         },
         .exitCode = 255},
        {.name = "checked stop: board number 0", .arguments = {},
         .alter = [](StandardSetup& s) {
             WithOlderFiles(s);
             s.areas.areas[0].board = 0;
         },
         .exitCode = 215},
        {.name = "no MSGAREAS.PB without clear", .arguments = {},
         .alter = [](StandardSetup& s) { s.msgAreas.reset(); }, .exitCode = 255},
        {.name = "PB names a missing directory", .arguments = {}, .pbElsewhere = "nowhere", .exitCode = 255},
        {.name = "PB names a missing directory, clear", .arguments = {"clear"}, .pbElsewhere = "nowhere",
         .exitCode = 3},
        {.name = "PB names a file", .arguments = {"clear"},
         .afterWrite = [](const Scratch& s) { s.Write(s.Root() / "plain-file", Bytes{1, 2, 3}); },
         .pbElsewhere = "plain-file", .exitCode = 3},
        {.name = "success on empty files", .arguments = {}},
        {.name = "success on older files", .arguments = {}, .alter = WithOlderFiles},
        {.name = "success on older files, clear", .arguments = {"clear"}, .alter = WithOlderFiles},
        {.name = "success, clear without MSGAREAS.PB", .arguments = {"clear"},
         .alter = [](StandardSetup& s) { s.msgAreas.reset(); }},
    };
}

// The record positions the standard set-up's areas are written to.
const std::set<std::size_t> StandardPositions{4, 200, 249};

TEST(DryRun, ChangesNothingAndEndsLikeTheRealRun) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        c.alter(setup);
        setup.WriteTo(scratch);
        c.afterWrite(scratch);
        auto environment = scratch.Environment();
        if (c.pbElsewhere) environment["PB"] = (scratch.Root() / *c.pbElsewhere).string();

        const Tree before = Take(scratch);
        // Creating or removing a file, even for a moment, changes the
        // directory's modification time.
        const auto pbTime = fs::last_write_time(scratch.Pb());
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.insert(dryArguments.begin(), "--dry-run");
        const RunResult dry = RunInProcess(scratch.Work(), dryArguments, environment);
        EXPECT_TRUE(Take(scratch) == before) << "the dry run changed a file";
        EXPECT_EQ(fs::last_write_time(scratch.Pb()), pbTime) << "the dry run created a file for a moment";
        EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(scratch.Root()), fs::directory_iterator()).size(),
                  fs::exists(scratch.Root() / "plain-file") ? 4u : 3u)
            << "the dry run left something behind";

        const RunResult real = RunInProcess(scratch.Work(), c.arguments, environment);
        EXPECT_EQ(real.exitCode, c.exitCode) << real.output;
        EXPECT_EQ(dry.exitCode, real.exitCode);

        const SplitOutput split = Split(dry.Lines());
        EXPECT_EQ(split.others, real.Lines()) << "the dry run prints the real run's lines";
        if (c.exitCode != 0) {
            EXPECT_TRUE(split.report.empty());
            EXPECT_EQ(dry.output, real.output);
            EXPECT_TRUE(Take(scratch) == before) << "the failed real run changed a file";
            continue;
        }
        const bool clear = !c.arguments.empty() && c.arguments.front() == "clear";
        EXPECT_EQ(split.report, ExpectedReport(before, Take(scratch), StandardPositions, clear));
    }
}

// The older files give every kind of change once.
TEST(DryRun, ReportNamesEveryKindOfChange) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    WithOlderFiles(setup);
    setup.WriteTo(scratch);
    const std::vector<std::string> expected{
        "Dry run: no file was changed. A real run would write:",
        "  MGROUPS.PB : 2 groups, now 1 record",
        "  MSGAREAS.PB: 251 records, now 220 records",
        "               3 areas written: 1 new, 1 replacing a different record, 1 unchanged",
        "               1 other area kept",
    };
    EXPECT_EQ(Split(RunInProcess(scratch.Work(), {"--dry-run"}, scratch.Environment()).Lines()).report, expected);
    const std::vector<std::string> cleared{
        "Dry run: no file was changed. A real run would write:",
        "  MGROUPS.PB : 2 groups, now 1 record",
        "  MSGAREAS.PB: 251 records, now 220 records",
        "               3 areas written: 1 new, 1 replacing a different record, 1 unchanged",
        "               0 other areas kept, 1 area erased by \"clear\"",
    };
    EXPECT_EQ(Split(RunInProcess(scratch.Work(), {"clear", "--dry-run"}, scratch.Environment()).Lines()).report,
              cleared);
}

TEST(DryRun, AreasWithTheSameBoardNumberAreCountedOnce) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.areas.areas[1].board = 5;
    setup.areas.areas[1].baseKind = 1;
    setup.WriteTo(scratch);
    const auto report = Split(RunInProcess(scratch.Work(), {"--dry-run"}, scratch.Environment()).Lines()).report;
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[3], "               2 areas written: 2 new, 0 replacing a different record, 0 unchanged");
    EXPECT_EQ(report[5], "               1 area left out: a later area has the same board number");
}

// A directory that doesn't let files be created is found without creating
// one. Root may create files anywhere, so this needs an ordinary user.
TEST(DryRun, UnwritableProBoardDirectoryFailsAsInTheRealRun) {
    // Root may create files in a read-only directory: the runs are made as
    // an unprivileged user.
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgAreas.reset();
    setup.WriteTo(scratch);
    OpenScratchToOthers(scratch);
    fs::permissions(scratch.Pb(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"clear"}}) {
        const Tree before = Take(scratch);
        std::vector<std::string> dryArguments = arguments;
        dryArguments.push_back("--dry-run");
        const auto dry = RunInProcessUnprivileged(scratch.Work(), scratch.Environment(), dryArguments);
        const auto real = RunInProcessUnprivileged(scratch.Work(), scratch.Environment(), arguments);
        if (!dry || !real) GTEST_SKIP() << "no unprivileged user can reach " << scratch.Root();
        EXPECT_NE(real->exitCode, 0) << real->output;
        EXPECT_EQ(dry->exitCode, real->exitCode);
        EXPECT_EQ(dry->output, real->output);
        EXPECT_TRUE(Take(scratch) == before);
    }
}

TEST(DryRun, RealBinaryLeavesTheFilesAsTheyWere) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    WithOlderFiles(setup);
    setup.WriteTo(scratch);
    const Tree before = Take(scratch);
    const RunResult dry = RunBinary(scratch.Work(), {"--dry-run", "clear"}, scratch.Environment());
    EXPECT_EQ(dry.exitCode, 0) << dry.output;
    EXPECT_NE(dry.output.find("Dry run: no file was changed."), std::string::npos);
    EXPECT_TRUE(Take(scratch) == before);
}

}  // namespace
}  // namespace tarno::fixture
