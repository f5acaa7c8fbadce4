// Every failure says its cause on standard error, in one line beginning
// "tarno: ", naming the file as the host spells it, while standard output
// keeps exactly the lines and the exit code it always had. (Failures of each
// host operation in turn are swept in fault_injection_test.cpp; these are the
// failures a run meets in the files themselves, and the refusals.)
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "host/files.hpp"
#include "host/memory.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// One row of the table below. The test applies change to the set-up in memory, writes it to the
// scratch folders, then calls prepare on the written files. Either function may be left empty and
// is then skipped.
struct CauseCase {
    const char* name;
    std::function<void(StandardSetup&)> change;
    // After the set-up is written: what else the case does to the folders
    // (and the host's seams) before the run.
    std::function<void(const Scratch&)> prepare;
    int exitCode;
    const char* lastLine;
    // The line on standard error, as a regular expression; {pb} and {ge}
    // stand for the folders' host paths.
    const char* said;
};

// Puts a backslash before each character that has a meaning in a regular expression, so a host
// path matches only itself: in the replacement, $& stands for the character found, and "a.b"
// becomes "a\.b". Without it the dots of a path would match any character, and a Windows path's
// backslashes would be read as escapes.
std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Turns a row's pattern into one for this scratch folder, whose path is known only at run time. It
// works on its own copy of the text, so the table keeps its marks.
std::string SaidPattern(std::string said, const Scratch& scratch) {
    for (const auto& [mark, dir] : {std::pair{"{pb}", scratch.Pb()}, std::pair{"{ge}", scratch.Ge()}}) {
        // Replaces every occurrence of the mark. The loop ends because Escaped breaks up any
        // "{pb}" inside a path as "\{pb\}", which the search no longer finds.
        for (std::size_t at; (at = said.find(mark)) != std::string::npos;) {
            // 4 is the length of both marks. The slash belongs to the inserted path, so the rows
            // write "{ge}SETUP" without a separator.
            said.replace(at, 4, Escaped(host::HostPath(dir.string() + "/", "")));
        }
    }
    return said;
}

// What the host says of a folder opened as a file.
#ifdef _WIN32
#define OPENING_A_FOLDER "CreateFile: .+"
#else
// A macro rather than a constant, so that it joins the string literals next to it in the table. It
// is part of a regular expression too.
#define OPENING_A_FOLDER "open: Is a directory"
#endif

// Returns a reference into the set-up, so that a row's assignment changes the area that is later
// written out.
Area& AreaTagged(StandardSetup& s, std::string_view tag) {
    for (Area& area : s.areas.areas) {
        if (area.tag == tag) return area;
    }
    // A mistyped tag stops the test here instead of running the case on an unchanged set-up.
    throw std::runtime_error("no such area");
}

// For a "Runtime error" line the exit code is the number in the line; the other refusals end with
// 255. In said, literal dots and parentheses are escaped because the whole text is a regular
// expression.
const CauseCase Cases[] = {
    {"a folder where SETUP.GE should be",
     {},
     [](const Scratch& s) {
         // A folder can't be created while a file holds its name, so the written file goes first.
         fs::remove(s.Ge() / "SETUP.GE");
         fs::create_directory(s.Ge() / "SETUP.GE");
     },
     255,
     "Unable to open SETUP.GE",
     "tarno: {ge}SETUP\\.GE: " OPENING_A_FOLDER},
    {"a folder where MGROUPS.PB should be",
     {},
     [](const Scratch& s) { fs::create_directory(s.Pb() / "MGROUPS.PB"); },
     255,
     "Unable to open MGROUPS.PB",
     "tarno: {pb}MGROUPS\\.PB: " OPENING_A_FOLDER},
    {"AKA.PRO cut inside an address",
     {},
     [](const Scratch& s) { fs::resize_file(s.Pb() / "AKA.PRO", 3 * 8 + 4); },
     100,
     "Runtime error 100 at MatchAddresses.",
     "tarno: {pb}AKA\\.PRO: read: 28 bytes, not a whole number of 8-byte addresses"},
    {"board number 0",
     [](StandardSetup& s) { AreaTagged(s, "NAT.GENERAL").board = 0; },
     {},
     215,
     "Runtime error 215 at WriteAreas.",
     "tarno: AREAFILE\\.GE, area NAT\\.GENERAL \\(board 0\\): board number 0; ProBoard's areas count from 1"},
    {"an origin index above 19",
     [](StandardSetup& s) { AreaTagged(s, "LOCAL.SYSOP").originIndex = 25; },
     {},
     201,
     "Runtime error 201 at WriteAreas.",
     "tarno: AREAFILE\\.GE, area LOCAL\\.SYSOP \\(board 201\\): its origin index 25 is above 19, the last origin "
     "text of SETUP\\.GE"},
    {"an address index above 31",
     [](StandardSetup& s) { AreaTagged(s, "LOCAL.SYSOP").akaIndex = 40; },
     {},
     201,
     "Runtime error 201 at WriteAreas.",
     "tarno: AREAFILE\\.GE, area LOCAL\\.SYSOP \\(board 201\\): its address index 40 is above 31, the last address "
     "of SETUP\\.GE"},
    {"a carried word above 32767",
     [](StandardSetup& s) { AreaTagged(s, "NAT.GENERAL").carry2 = 40000; },
     {},
     201,
     "Runtime error 201 at WriteAreas.",
     "tarno: AREAFILE\\.GE, area NAT\\.GENERAL \\(board 5\\): its word at offset 237 40000 is above 32767, the most a "
     "ProBoard area can hold"},
    {"a group that is no letter",
     [](StandardSetup& s) { AreaTagged(s, "NAT.GENERAL").group = '1'; },
     {},
     201,
     "Runtime error 201 at ReadAreas.",
     "tarno: AREAFILE\\.GE, area NAT\\.GENERAL: its group is byte 49, not a letter A to Z"},
    {"memory for the area records exhausted",
     {},
     [](const Scratch&) { host::LimitHeapForTesting(100); },
     203,
     "Runtime error 203 at ReadAreas.",
     "tarno: out of memory: the host refused the memory the run needs"},
    {"MSGAREAS.PB with another hard link",
     {},
     [](const Scratch& s) { fs::create_hard_link(s.Pb() / "MSGAREAS.PB", s.Root() / "AREAS.LNK"); },
     255,
     "MSGAREAS.PB has other hard links; replacing it would split them",
     "tarno: {pb}MSGAREAS\\.PB: 2 names \\(hard links\\) share this file; a new file in its place would leave the "
     "others with the old bytes"},
};

TEST(FailureCauses, EachFailureSaysItsCauseOnStandardErrorAlone) {
    for (const CauseCase& c : Cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and declared before the rest, so it is destroyed last. A seam set
        // by one row, such as the heap limit of 100, must not reach the next.
        const HostSeamsReset reset;
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        if (c.change) c.change(setup);
        setup.WriteTo(scratch);
        // Must follow WriteTo: the rows cut, replace or link files that have to exist by now, and
        // a heap limit set earlier would already apply while the set-up is written.
        if (c.prepare) c.prepare(scratch);
        // The run shares this process because the host seams are set here; a child process would
        // not see them.
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(result.LastLine(), c.lastLine) << result.output;
        for (const std::string& step : result.Steps()) EXPECT_FALSE(step.starts_with("tarno: ")) << step;
        const std::vector<std::string> said = result.Facts();
        // An assertion, not an expectation: said[0] below needs an element. A failure here also
        // ends the loop, leaving the later rows unrun.
        ASSERT_EQ(said.size(), 1u) << result.errors;
        // regex_match must cover the whole line, so extra text before or after the cause fails the
        // row.
        EXPECT_TRUE(std::regex_match(said[0], std::regex(SaidPattern(c.said, scratch)))) << said[0];
    }
}

TEST(FailureCauses, AnotherRunAndAnotherProgramAreNamed) {
    const HostSeamsReset reset;
    {
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        // Named so that the lock is held until the block ends, across the whole run; an unnamed
        // result would be gone before the run starts.
        const host::DirectoryLock other = HoldRunLock(scratch.Pb());
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.LastLine(), "Another run of tarno is working in this ProBoard directory; nothing was changed");
        // Compared as plain text, so the path isn't escaped here. The folder itself is named, with
        // its closing separator, rather than a file in it.
        EXPECT_EQ(result.Facts(), std::vector<std::string>{"tarno: " + host::HostPath(scratch.Pb().string() + "/", "") +
                                                           ": another run of tarno holds its lock"});
    }
    {
        // A save of MSGAREAS.PB while the run syncs its temporary files.
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        // 210 * 300 is 63000 bytes, the size the observer waits for and the first figure in the
        // expected cause.
        setup.msgAreas = Pattern(210 * 300, 7);
        setup.WriteTo(scratch);
        // Static, so that the observer can use it without a capture. It is assigned separately
        // because a static's initializer runs only once, while each repeat of the test has a new
        // scratch folder.
        static fs::path saved;
        saved = scratch.Pb() / "MSGAREAS.PB";
        host::ObserveFileOperations([](host::FileOperation operation, std::string_view path) {
            const bool temporary = path.find(".PB.tarno-") != std::string_view::npos;
            // The size check makes the change happen once: after the first matching flush the file
            // has 63300 bytes, and later flushes leave it alone. It comes last, so the file is
            // measured only at the flush of a temporary file.
            if (operation == host::FileOperation::Flush && temporary && fs::file_size(saved) == 210 * 300) {
                fs::resize_file(saved, 211 * 300);
            }
        });
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        // Taken out before the block ends, as the observer refers to a file in this scratch
        // folder.
        host::ObserveFileOperations(nullptr);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.LastLine(), "MSGAREAS.PB was changed by another program during the run; nothing was written");
        EXPECT_EQ(result.Facts(),
                  std::vector<std::string>{"tarno: " + saved.string() +
                                           ": another program saved it during the run: 63000 bytes when tarno read it, "
                                           "63300 now"});
    }
}

}  // namespace
}  // namespace tarno::fixture
