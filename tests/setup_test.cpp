// SETUP.GE: the size and revision checks, the sysop line and the system's
// addresses on the console, and what the run keeps of the file. Whole runs in
// process on the standard set-up with its SETUP.GE replaced; where a later
// phase fails (an address AKA.PRO does not know), only the lines of the
// system file are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "state/state.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

RunResult RunWithSetup(const Scratch& scratch, const Bytes& setupFile) {
    StandardSetup::Make().WriteTo(scratch);
    scratch.Write(scratch.Ge() / "SETUP.GE", setupFile);
    return RunInProcess(scratch.Work(), {}, scratch.Environment());
}

// The console lines from "Reading SETUP.GE" up to (not including) the next
// phase's first line.
std::vector<std::string> SetupLines(const RunResult& result) {
    const auto steps = result.Steps();
    const auto first = std::find(steps.begin(), steps.end(), "Reading SETUP.GE");
    const auto next = std::find(first, steps.end(), "Reading TARNO.CTL");
    return {first, next};
}

TEST(SetupFile, SizesAndRevisions) {
    struct Case {
        std::size_t size;
        std::uint16_t revision;
        int exitCode;
        std::string message;  // the line after "Reading SETUP.GE"; empty: the sysop line follows
    };
    const Case cases[] = {
        {5605, 2, 0, ""},
        {5606, 2, 0, ""},
        {20000, 2, 0, ""},
        {5604, 2, 255, "Error reading SETUP.GE"},
        {0, 2, 255, "Error reading SETUP.GE"},
        {1, 2, 255, "Error reading SETUP.GE"},
        {5604, 3, 255, "Error reading SETUP.GE"},  // the size is checked first
        {5605, 3, 251, "System file revision level mismatch"},
        {5605, 1, 251, "System file revision level mismatch"},
        {5605, 0, 251, "System file revision level mismatch"},
        {5605, 0x0200, 251, "System file revision level mismatch"},  // 2 stored high byte first
        {5605, 0x0102, 251, "System file revision level mismatch"},  // only the low byte is 2
        {20000, 3, 251, "System file revision level mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", revision " + std::to_string(c.revision));
        Scratch scratch;
        SetupFile setup = StandardSetup::Make().setup;
        setup.size = c.size;
        setup.revision = c.revision;
        const RunResult result = RunWithSetup(scratch, setup.Build());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.message.empty()) {
            const std::vector<std::string> expected{"Reading SETUP.GE", "Sysop      : Joe Sysop", "Nodenumbers: 2:280/1",
                                                    "             2:280/1", "             21:1/100"};
            EXPECT_EQ(SetupLines(result), expected);
            EXPECT_EQ(result.Steps().back(), "Done");
        } else {
            // The message is the last line: no address is shown after it.
            const std::vector<std::string> expected{"Reading SETUP.GE", c.message};
            EXPECT_EQ(result.Steps(), expected);
        }
    }
}

TEST(SetupFile, MissingOrLowerCaseName) {
    {
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        fs::remove(scratch.Ge() / "SETUP.GE");
        // A SETUP.GE beside TARNO.CTL or in the ProBoard folder is not the one.
        scratch.Write(scratch.Work() / "SETUP.GE", StandardSetup::Make().setup.Build());
        scratch.Write(scratch.Pb() / "SETUP.GE", StandardSetup::Make().setup.Build());
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255);
        const std::vector<std::string> expected{"Reading SETUP.GE", "Unable to open SETUP.GE"};
        EXPECT_EQ(result.Steps(), expected);
    }
    {
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        fs::rename(scratch.Ge() / "SETUP.GE", scratch.Ge() / "setup.ge");
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    {
        Scratch scratch;  // a folder of that name is no file
        StandardSetup::Make().WriteTo(scratch);
        fs::remove(scratch.Ge() / "SETUP.GE");
        fs::create_directory(scratch.Ge() / "SETUP.GE");
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.Steps().back(), "Unable to open SETUP.GE");
    }
}

// The file is only read, so one that may only be read (on a read-only
// share, a CD image, a backup snapshot) is read.
TEST(SetupFile, ReadOnlyFileIsRead) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    OpenScratchToOthers(scratch);
    fs::permissions(scratch.Ge() / "SETUP.GE", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto result = RunInProcessUnprivileged(scratch.Work(), scratch.Environment());
    if (!result) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(result->exitCode, 0) << result->output;
    EXPECT_EQ(result->Steps().at(0), "Reading SETUP.GE");
    EXPECT_EQ(result->LastLine(), "Done");
}

TEST(SetupFile, SysopLine) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"Joe Sysop", "Joe Sysop"},
        {"", ""},
        {"A. Very-Long Sysop Name With Initials", "A. Very-Long Sysop Name With Initials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        SetupFile setup = StandardSetup::Make().setup;
        setup.sysop = c.name;
        const RunResult result = RunWithSetup(scratch, setup.Build());
        const auto lines = SetupLines(result);
        ASSERT_GE(lines.size(), 2u) << result.output;
        EXPECT_EQ(lines[1], "Sysop      : " + c.shown);
    }
}

// A sysop name without a NUL runs on through the held image and stops at its
// end: bytes of the file beyond the first 5605 are never shown.
TEST(SetupFile, SysopNameWithoutNulStopsAtTheEndOfTheImage) {
    Scratch scratch;
    SetupFile setup = StandardSetup::Make().setup;
    setup.size = 5700;
    Bytes file = setup.Build();
    std::fill(file.begin() + 252, file.begin() + 5605, 'x');
    std::fill(file.begin() + 5605, file.end(), 'y');
    const RunResult result = RunWithSetup(scratch, file);
    const auto lines = SetupLines(result);
    ASSERT_GE(lines.size(), 2u) << result.output;
    EXPECT_EQ(lines[1], "Sysop      : " + std::string(5605 - 252, 'x'));
}

TEST(SetupFile, AddressLines) {
    const std::string indent(13, ' ');
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, Address>> slots;
        std::vector<std::string> shown;  // the lines after the sysop line
    };
    const Case cases[] = {
        {"one empty slot between two addresses",
         {{0, {2, 280, 1, 0}}, {1, {0, 0, 0, 0}}, {2, {2, 280, 2, 0}}},
         {"Nodenumbers: 2:280/1", indent + "2:280/2"}},
        {"slot 0 is shown even when empty", {{5, {2, 280, 7, 0}}}, {"Nodenumbers: 0:0/0", indent + "2:280/7"}},
        {"slot 0 with zone 0 but a net and node", {{0, {0, 280, 1, 0}}}, {"Nodenumbers: 0:280/1"}},
        {"a zone-0 slot is skipped whatever its other words",
         {{0, {1, 2, 3, 0}}, {1, {0, 5, 6, 7}}, {2, {3, 4, 5, 0}}},
         {"Nodenumbers: 1:2/3", indent + "3:4/5"}},
        {"points are never shown",
         {{0, {2, 280, 1, 5}}, {4, {2, 280, 1, 7}}},
         {"Nodenumbers: 2:280/1", indent + "2:280/1"}},
        {"the last slot and the largest words",
         {{0, {1, 1, 1, 0}}, {31, {65535, 65535, 65535, 65535}}},
         {"Nodenumbers: 1:1/1", indent + "65535:65535/65535"}},
        {"node 0 and the same address twice",
         {{0, {2, 280, 0, 0}}, {1, {2, 280, 0, 0}}, {30, {2, 280, 0, 0}}},
         {"Nodenumbers: 2:280/0", indent + "2:280/0", indent + "2:280/0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        SetupFile setup = StandardSetup::Make().setup;
        setup.addresses = {};
        for (const auto& [slot, address] : c.slots) setup.addresses[slot] = address;
        const RunResult result = RunWithSetup(scratch, setup.Build());
        auto lines = SetupLines(result);
        ASSERT_GE(lines.size(), 2u) << result.output;
        lines.erase(lines.begin(), lines.begin() + 2);
        EXPECT_EQ(lines, c.shown);
    }
}

TEST(SetupFile, AllThirtyTwoSlotsInOrder) {
    Scratch scratch;
    SetupFile setup = StandardSetup::Make().setup;
    std::vector<std::string> expected{"Nodenumbers: 2:280/100"};
    for (std::uint16_t i = 0; i < 32; ++i) {
        setup.addresses[i] = {2, 280, static_cast<std::uint16_t>(100 + i), i};
        if (i > 0) expected.push_back("             2:280/" + std::to_string(100 + i));
    }
    const RunResult result = RunWithSetup(scratch, setup.Build());
    auto lines = SetupLines(result);
    ASSERT_GE(lines.size(), 2u) << result.output;
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, expected);
}

// What the later phases get: the first 5605 bytes unchanged and all 32
// addresses with their four words (points included, empty slots too).
TEST(SetupFile, ImageAndOwnAddressesKept) {
    Scratch scratch;
    SetupFile setup = StandardSetup::Make().setup;
    setup.size = 6000;
    setup.addresses[7] = {0, 9, 8, 7};
    setup.addresses[31] = {65535, 1, 2, 3};
    Bytes file = setup.Build();
    for (std::size_t i = 5605; i < file.size(); ++i) file[i] = 0xA5;
    file[5604] = 0x5A;  // the last byte held
    const RunResult result = RunWithSetup(scratch, file);
    ASSERT_NE(SetupLines(result).size(), 0u) << result.output;

    EXPECT_TRUE(std::equal(State.SetupImage.begin(), State.SetupImage.end(), file.begin()));
    for (std::size_t i = 0; i < 32; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        const std::size_t at = 5067 + 8 * i;
        EXPECT_EQ(State.OwnAddresses[i].Zone, Get16(file, at));
        EXPECT_EQ(State.OwnAddresses[i].Net, Get16(file, at + 2));
        EXPECT_EQ(State.OwnAddresses[i].Node, Get16(file, at + 4));
        EXPECT_EQ(State.OwnAddresses[i].Point, Get16(file, at + 6));
    }
    EXPECT_EQ(State.OwnAddresses[1].Point, 1);
    EXPECT_EQ(State.OwnAddresses[7].Point, 7);
    EXPECT_EQ(State.OwnAddresses[31].Zone, 65535);
}

}  // namespace
}  // namespace tarno::fixture
