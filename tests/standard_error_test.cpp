// What a run says on standard error, beside its standard output, which
// stays the contract: nothing in a run that has nothing to say; a warning
// in a real run (a dry run lists it instead); what is wrong with the folders
// PB and GE name, and which file was not found where.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The example set-up, whose TARNO.CTL defines every group its areas use.
StandardSetup CleanSetup() {
    StandardSetup setup = StandardSetup::Example();
    std::ifstream control(TARNO_EXAMPLE_CONTROL, std::ios::binary);
    setup.control.assign(std::istreambuf_iterator<char>(control), std::istreambuf_iterator<char>());
    return setup;
}

std::vector<std::string> ErrorLines(const RunResult& result) { return SplitLines(result.errors); }

TEST(StandardError, CleanRunsSayNothing) {
    Scratch scratch;
    CleanSetup().WriteTo(scratch);
    const auto env = scratch.Environment();
    struct Step {
        std::vector<std::string> arguments;
        int exitCode;
    };
    // A dry run and a check before the real run, then a check that finds
    // nothing left to change.
    for (const Step& step : {Step{{"--dry-run", "clear"}, 0}, Step{{"--check", "clear"}, 1}, Step{{"clear"}, 0},
                             Step{{"--check", "clear"}, 0}}) {
        SCOPED_TRACE(step.arguments.front());
        const RunResult result = RunBinary(scratch.Work(), step.arguments, env);
        EXPECT_EQ(result.exitCode, step.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), "Done");
        EXPECT_EQ(result.errors, "");
    }
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--json"}, {"--all"}}) {
        const RunResult shown = RunBinary(scratch.Work(), arguments, env, {.program = TARNO_SHOW_BINARY});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_FALSE(shown.output.empty());
        EXPECT_EQ(shown.errors, "");
    }
    const std::string pb = scratch.Pb().string();
    const RunResult compared = RunBinary(scratch.Work(), {"--diff", pb, pb}, env, {.program = TARNO_SHOW_BINARY});
    EXPECT_EQ(compared.exitCode, 0);
    EXPECT_EQ(compared.errors, "");
}

// A warning leaves the run as it is: the same lines, the same exit code. A
// real run tells it on standard error; --dry-run and --check list it at
// the end of their report, and say nothing on standard error.
TEST(StandardError, WarningsInARealRunAndInTheDryRunsListing) {
    struct Case {
        const char* name;
        std::function<void(StandardSetup&)> alter;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases{
        {"a group with areas but no line in TARNO.CTL",
         [](StandardSetup& s) {
             s.control = "A O 00010 - 00010 - 00100 - National\r\nC R 00020 O- 00020 O- 00100 - Othernet\r\n";
         },
         {"group B has no line in TARNO.CTL: its 2 areas get level 0 and no flags, open to every caller",
          "group L has no line in TARNO.CTL: its 2 areas get level 0 and no flags, open to every caller"}},
        {"the only area of such a group, an area not carried beside it",
         [](StandardSetup& s) {
             s.control =
                 "A O 00010 - 00010 - 00100 - National\r\nB O 00010 - 00010 - 00100 - Intl\r\n"
                 "L L 00005 - 00010 - 00100 - -\r\n";
             s.areas.areas.push_back({.tag = "C.OLD", .board = 30, .group = 'C', .options = 4});
         },
         {"group C has no line in TARNO.CTL: its 1 area gets level 0 and no flags, open to every caller"}},
        {"UTF-8 with the byte-order mark, its code page 437 text reading like UTF-8",
         [](StandardSetup& s) {
             s.control = "\xEF\xBB\xBF" + s.control + "C R 00020 - 00020 - 00100 - \xE2\x94\x9C\xE2\x8C\x90\r\n";
         },
         {}},
        {"UTF-8 without the byte-order mark",
         [](StandardSetup& s) {
             s.control += "; Zurich\r\nC R 00020 - 00020 - 00100 - Z\xC3\xBCrich \xE2\x95\x90\r\n";
         },
         {"TARNO.CTL line 9 looks saved as UTF-8 without the byte-order mark: its group text "
          "\"Z\xC3\xBCrich \xE2\x95\x90\" is read as code page 437, \"Z\xE2\x94\x9C\xE2\x95\x9Drich "
          "\xCE\x93\xC3\xB2\xC3\x89\"; save TARNO.CTL as UTF-8 with BOM, or in code page 437 "
          "(as a DOS editor does)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = CleanSetup();
        c.alter(setup);
        setup.WriteTo(scratch);
        const auto env = scratch.Environment();

        const RunResult dry = RunInProcess(scratch.Work(), {"--dry-run"}, env);
        const RunResult check = RunInProcess(scratch.Work(), {"--check"}, env);
        const RunResult real = RunInProcess(scratch.Work(), {}, env);
        std::string told;
        std::vector<std::string> listed;
        for (const std::string& warning : c.warnings) {
            told += "tarno: warning: " + warning + "\n";
            listed.push_back("  Warning: " + warning);
        }
        EXPECT_EQ(real.exitCode, 0) << real.output;
        EXPECT_EQ(real.errors, told);
        EXPECT_EQ(real.output.find("arning"), std::string::npos);
        for (const RunResult* listing : {&dry, &check}) {
            EXPECT_EQ(listing->exitCode, listing == &check ? 1 : 0);
            EXPECT_EQ(listing->errors, "");
            const auto lines = listing->Lines();
            ASSERT_GT(lines.size(), listed.size());
            EXPECT_EQ(std::vector<std::string>(lines.end() - 1 - static_cast<long>(listed.size()), lines.end() - 1),
                      listed);
            EXPECT_EQ(lines.back(), "Done");
            // The lines before the report are the real run's.
            const auto report =
                std::find(lines.begin(), lines.end(), "Dry run: no file was changed. A real run would write:");
            ASSERT_NE(report, lines.end());
            const auto realLines = real.Lines();
            EXPECT_EQ(std::vector<std::string>(lines.begin(), report),
                      std::vector<std::string>(realLines.begin(), realLines.end() - 1));
        }
    }
}

// Standard output is held per line, so a warning never lands inside one of
// its lines on a terminal: here both go into one pipe.
TEST(StandardError, WarningsStandOnLinesOfTheirOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "joins the two streams through a POSIX shell";
#else
    Scratch scratch;
    StandardSetup setup = CleanSetup();
    setup.control = "A O 00010 - 00010 - 00100 - National\r\n";
    setup.WriteTo(scratch);
    const RunResult result = RunBinary(scratch.Work(), {"-c", "exec \"$0\" 2>&1", TarnoBinary()}, scratch.Environment(),
                                       {.program = "/bin/sh"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto lines = result.Lines();
    const auto reading = std::find(lines.begin(), lines.end(), "Reading areas... ");
    ASSERT_LE(6, lines.end() - reading) << result.output;
    const std::string open = " level 0 and no flags, open to every caller";
    const std::vector<std::string> expected{
        "Reading areas... ",
        "done (9 areas read)",
        "tarno: warning: group B has no line in TARNO.CTL: its 2 areas get" + open,
        "tarno: warning: group C has no line in TARNO.CTL: its 1 area gets" + open,
        "tarno: warning: group L has no line in TARNO.CTL: its 2 areas get" + open,
        "Reading AKA.PRO",
    };
    EXPECT_EQ(std::vector<std::string>(reading, reading + 6), expected);
#endif
}

// The folder of PB or GE that is not there, a value of GE cut at its first
// space, a file not found: each is named on standard error, with the
// variable it came from, while standard output and the exit code stay as
// they are.
TEST(StandardError, FoldersAndFilesNotFound) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&, std::map<std::string, std::string>&)> alter;
        std::string lastLine;
        std::vector<std::string> errors;  // with PBDIR, GEDIR and ROOT for the scratch folders, as the host spells them
    };
    std::vector<Case> cases{
        {"PB names a file",
         [](const Scratch& s, auto& env) { env["PB"] = (s.Pb() / "CONFIG.PRO").string(); },
         "Unable to open MGROUPS.PB",
         {"tarno: PB is \"PBDIR" + std::string(1, fs::path::preferred_separator) + "CONFIG.PRO\": not a folder"}},
        {"PB with DOS separators, relative",
         [](const Scratch&, auto& env) { env["PB"] = "..\\nowhere\\"; },
         "Unable to open MGROUPS.PB",
         {"tarno: PB is \"..\\nowhere\\\"" +
          ((fs::path("..") / "nowhere").string() == "..\\nowhere"
               ? std::string()
               : " (the folder " + (fs::path("..") / "nowhere").string() + ")") +
          ": no such folder"}},
        {"GE cut at a space, the folder missing",
         [](const Scratch& s, auto& env) {
             fs::rename(s.Ge(), s.Root() / "my gecho");
             env["GE"] = (s.Root() / "my gecho").string();
         },
         "Unable to open SETUP.GE",
         {"tarno: GE is read up to its first space: \"ROOT" + std::string(1, fs::path::preferred_separator) +
              "my\" (the rest, \" gecho\", is left out)",
          "tarno: GE is \"ROOT" + std::string(1, fs::path::preferred_separator) + "my gecho\" (the folder ROOT" +
              std::string(1, fs::path::preferred_separator) + "my): no such folder"}},
        {"GE cut at a space, no SETUP.GE there",
         [](const Scratch& s, auto& env) { env["GE"] = s.Root().string() + " ge"; },
         "Unable to open SETUP.GE",
         {"tarno: GE is read up to its first space: \"ROOT\" (the rest, \" ge\", is left out)",
          "tarno: SETUP.GE not found in ROOT (from GE)"}},
        {"SETUP.GE",
         [](const Scratch& s, auto&) { fs::remove(s.Ge() / "SETUP.GE"); },
         "Unable to open SETUP.GE",
         {"tarno: SETUP.GE not found in GEDIR (from GE)"}},
        {"AREAFILE.GE",
         [](const Scratch& s, auto&) { fs::remove(s.Ge() / "AREAFILE.GE"); },
         "Unable to open AREAFILE.GE",
         {"tarno: AREAFILE.GE not found in GEDIR (from GE)"}},
        {"AREAFILE.GEX",
         [](const Scratch& s, auto&) { fs::remove(s.Ge() / "AREAFILE.GEX"); },
         "Unable to open AREAFILE.GEX",
         {"tarno: AREAFILE.GEX not found in GEDIR (from GE)"}},
        {"AKA.PRO",
         [](const Scratch& s, auto&) { fs::remove(s.Pb() / "AKA.PRO"); },
         "Unable to open AKA.PRO",
         {"tarno: AKA.PRO not found in PBDIR (from PB)"}},
        {"CONFIG.PRO",
         [](const Scratch& s, auto&) { fs::remove(s.Pb() / "CONFIG.PRO"); },
         "Unable to open CONFIG.PRO",
         {"tarno: CONFIG.PRO not found in PBDIR (from PB)"}},
        {"MSGAREAS.PB without clear",
         [](const Scratch& s, auto&) { fs::remove(s.Pb() / "MSGAREAS.PB"); },
         "Unable to open MSGAREAS.PB",
         {"tarno: MSGAREAS.PB not found in PBDIR (from PB)"}},
        {"TARNO.CTL",
         [](const Scratch& s, auto&) { fs::remove(s.Work() / "TARNO.CTL"); },
         "Unable to open TARNO.CTL!",
         {"tarno: TARNO.CTL not found in the current folder"}},
    };
    // Windows takes a folder that ends in a space for the one without, but
    // not the files in it: there too the folder with the space is not there.
    cases.push_back({"PB with a space at its end",
                     [](const Scratch&, auto& env) { env["PB"] += " "; },
                     "Unable to open MGROUPS.PB",
                     {"tarno: PB is \"PBDIR \": no such folder (note the space at its end)"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        CleanSetup().WriteTo(scratch);
        auto env = scratch.Environment();
        c.alter(scratch, env);
        const RunResult result = RunInProcess(scratch.Work(), {}, env);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.LastLine(), c.lastLine);
        std::vector<std::string> errors;
        for (std::string line : c.errors) {
            for (const auto& [word, path] : {std::pair<std::string, fs::path>{"PBDIR", scratch.Pb()},
                                             {"GEDIR", scratch.Ge()},
                                             {"ROOT", scratch.Root()}}) {
                for (auto at = line.find(word); at != std::string::npos; at = line.find(word)) {
                    line.replace(at, word.size(), path.string());
                }
            }
            errors.push_back(line);
        }
        // Those lines alone: a folder that is not there is said once, not
        // again as the cause of a temporary file that could not be made.
        EXPECT_EQ(ErrorLines(result), errors) << result.errors;
    }
    // A value of GE with an option after a space, as a batch file for the
    // board may give it, is no trouble: nothing is said.
    Scratch scratch;
    CleanSetup().WriteTo(scratch);
    auto env = scratch.Environment();
    env["GE"] += " /X";
    const RunResult result = RunInProcess(scratch.Work(), {}, env);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.errors, "");
}

}  // namespace
}  // namespace tarno::fixture
