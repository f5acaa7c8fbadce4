// The standard set-up converted end to end, in-process: the console lines in
// order and the exit code.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

TEST(ConversionSmoke, StandardSetupRunsToDone) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> expected{
        "Reading SETUP.GE",
        "Sysop      : Joe Sysop",
        "Nodenumbers: 2:280/1",
        "             2:280/1",
        "             21:1/100",
        "Reading TARNO.CTL",
        "Writing MGROUPS.PB",
        "Reading AREAFILE.GE",
        "Reading AREAFILE.GEX",
        "Reading areas... ",
        "done (4 areas read)",
        "Reading AKA.PRO",
        "Creating new MSGAREAS.PB",
        "Done",
    };
    EXPECT_EQ(result.Steps(), expected);
}

}  // namespace
}  // namespace tarno::fixture
