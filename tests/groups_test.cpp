// MGROUPS.PB: the bytes of the group records, their order and numbers, the
// numbers carried into the areas, and what happens to an old file when the
// new one cannot be written or the run fails later. Expected records are
// built here from the record layout:
//   100 bytes: name 0..79 (NUL-ended), level u16 LE at 80, flags u32 LE at
//   82, bytes 86..99 zero.
#include <gtest/gtest.h>

#include <filesystem>

#include "state/state.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"
#include "support/unprivileged.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

// The records are joined in the order given, so the argument order is the order the file is
// expected to have.
Bytes Concat(std::initializer_list<Bytes> records) {
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// The set-up's files are written first, then the program runs inside the test process. Tests can
// therefore look at the global State afterwards as well as at the output files.
RunResult RunStandard(const Scratch& scratch, const StandardSetup& setup) {
    setup.WriteTo(scratch);
    return RunInProcess(scratch.Work(), {}, scratch.Environment());
}

using namespace std::string_literals;

// The control file names C before A, yet A must become record 1 and C record 2. Numbers count the
// defined groups, not the letters, so the unused B leaves no gap.
TEST(GroupFile, LetterOrderAndGroupNumbers) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.control =
        "C O 00020 O- 00030 - 00040 - Overseas\r\n"
        "A O 00010 AB- 00020 X- 00030 - National\r\n";
    const RunResult result = RunStandard(scratch, setup);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // Flag letters run down from bit 31: A and B give 0xC0000000, and O, fourteen places after A,
    // gives bit 17. The second zero after "International" is the NUL that ended the
    // one-letter-longer "National areas".
    const Bytes expected = Concat({
        GroupRecord("National areas\0"s, 10, 0xC0000000),
        GroupRecord("International\0\0"s, 20, 0x00020000),  // O is bit 17
    });
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), expected);

    // After the run the table must hold 1 for A, 2 for C and 0 for the 24 letters with no group.
    for (std::size_t i = 0; i < 26; ++i) {
        const int number = i == 0 ? 1 : i == 2 ? 2 : 0;
        EXPECT_EQ(State.GroupTable[i].Number, number) << static_cast<char>('A' + i);
    }

    // Each area carries its group's number at byte 277 of its 300-byte
    // record (record board - 1); bytes 278..280 stay zero.
    const Bytes areas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
    // Board 250 is the highest one looked at below, so the file must hold at least 250 whole
    // records before it is indexed.
    ASSERT_GE(areas.size(), 250u * 300);
    const std::pair<std::size_t, int> boards[] = {{5, 1}, {250, 2}, {201, 0}};
    for (const auto& [board, number] : boards) {
        // Boards count from 1 and records from 0: board 5 starts at 4 * 300 = 1200, which puts its
        // group number at byte 1477.
        const std::size_t at = (board - 1) * 300;
        EXPECT_EQ(areas[at + 277], number) << "board " << board;
        EXPECT_EQ(areas[at + 278], 0);
        EXPECT_EQ(areas[at + 279], 0);
        EXPECT_EQ(areas[at + 280], 0);
    }
}

// With no group defined the file must still exist, with length zero, and the areas must carry
// group number 0.
TEST(GroupFile, NoGroupDefinedGivesAnEmptyFile) {
    for (const bool oldFile : {false, true}) {
        SCOPED_TRACE(oldFile ? "an old MGROUPS.PB" : "no old MGROUPS.PB");
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        setup.control = "; no groups here\r\n";
        // Three records' worth of 0xEE shows whether an old file is really cut to nothing rather
        // than left as it was.
        if (oldFile) setup.msgGroups = Bytes(300, 0xEE);
        const RunResult result = RunStandard(scratch, setup);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_TRUE(fs::is_regular_file(scratch.Pb() / "MGROUPS.PB"));
        EXPECT_EQ(fs::file_size(scratch.Pb() / "MGROUPS.PB"), 0u);
        const Bytes areas = scratch.Read(scratch.Pb() / "MSGAREAS.PB");
        ASSERT_GE(areas.size(), 250u * 300);
        for (const std::size_t board : {5u, 201u, 250u}) EXPECT_EQ(areas[(board - 1) * 300 + 277], 0) << board;
    }
}

// The records are built in one buffer that is never cleared: a shorter name
// leaves the end of a longer earlier one behind its NUL.
TEST(GroupFile, LeftOverBytesOfEarlierNames) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.setup.groupNames = {};
    setup.setup.groupNames[0] = "National areas";
    setup.setup.groupNames[1] = "Local";
    setup.setup.groupNames[2] = "Intl";
    setup.setup.groupNames[3] = "ABCDEFGHIJKLMNOPQRSTU";  // fills its 21 bytes, no NUL
    setup.setup.groupNames[4] = "x";
    setup.setup.groupNames[5] = "";
    // Letters take bits 31 to 6 and the digits 1 to 6 take bits 5 to 0. AZ16 is therefore
    // 0x80000000 + 0x40 + 0x20 + 0x01 = 0x80000061. A level with a leading $ is read as
    // hexadecimal, and 65535 fills the 16-bit field.
    setup.control =
        "A O 00010 - 00011 B- 00012 C- -\r\n"
        "B O 00020 AZ16- 00021 - 00022 - -\r\n"
        "C O $1234 1- 00031 - 00032 - -\r\n"
        "D O 65535 ABCDEFGHIJKLMNOPQRSTUVWXYZ123456- 00041 - 00042 - -\r\n"
        "E O 00000 - 00051 - 00052 - -\r\n"
        "F O 00001 6- 00061 - 00062 - -\r\n";
    const RunResult result = RunStandard(scratch, setup);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // "Local" and its NUL cover bytes 0..5 of "National areas", so "al areas" survives from byte
    // 6. The 21-letter name then covers everything before it, and "x" leaves its letters from C
    // on. The empty name writes one zero at byte 0, while the zero at byte 1 is the one that ended
    // "x".
    const Bytes expected = Concat({
        GroupRecord("National areas\0"s, 10, 0),
        GroupRecord("Local\0al areas\0"s, 20, 0x80000061),
        GroupRecord("Intl\0\0al areas\0"s, 0x1234, 0x00000020),
        GroupRecord("ABCDEFGHIJKLMNOPQRSTU\0"s, 65535, 0xFFFFFFFF),
        GroupRecord("x\0CDEFGHIJKLMNOPQRSTU\0"s, 0, 0),
        GroupRecord("\0\0CDEFGHIJKLMNOPQRSTU\0"s, 1, 0x00000001),
    });
    const Bytes written = scratch.Read(scratch.Pb() / "MGROUPS.PB");
    // The sizes must agree before the loop, whose iterators would otherwise run past the end of a
    // shorter file.
    ASSERT_EQ(written.size(), expected.size());
    // Comparing record by record makes a failure name the record that differs instead of dumping
    // 600 bytes.
    for (std::size_t r = 0; r < 6; ++r) {
        SCOPED_TRACE("record " + std::to_string(r + 1));
        EXPECT_EQ(Bytes(written.begin() + 100 * r, written.begin() + 100 * (r + 1)),
                  Bytes(expected.begin() + 100 * r, expected.begin() + 100 * (r + 1)));
    }
}

// With each letter defined, numbers and letters line up: A is 1 and Z is 26. Each group has its
// own level and a single flag, so swapped records would show.
TEST(GroupFile, AllTwentySixGroups) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.control.clear();
    for (int i = 25; i >= 0; --i) {  // listed Z first: the file is in letter order all the same
        const char letter = static_cast<char>('A' + i);
        setup.setup.groupNames[i] = "Group "s + letter;
        // Starting at 10000 keeps each level five digits long, the width used in the other decimal
        // control lines.
        const std::string level = std::to_string(10000 + i);
        setup.control += std::string(1, letter) + " O " + level + " " + letter + "- 00000 - 00000 - -\r\n";
    }
    const RunResult result = RunStandard(scratch, setup);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    Bytes expected;
    // Group i carries its own letter as its flag, so A gives bit 31 and Z gives bit 6. The names
    // have equal length, so no left-over bytes appear here.
    for (int i = 0; i < 26; ++i) {
        const Bytes r = GroupRecord("Group "s + static_cast<char>('A' + i) + '\0', static_cast<std::uint16_t>(10000 + i),
                               std::uint32_t{1} << (31 - i));
        expected.insert(expected.end(), r.begin(), r.end());
        EXPECT_EQ(State.GroupTable[static_cast<std::size_t>(i)].Number, i + 1);
    }
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), expected);
}

TEST(GroupFile, OldFileIsReplacedWhole) {
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    // The old file is longer than the 200 bytes of the new one, so writing over its start without
    // shortening it would leave 0xEE bytes behind.
    setup.msgGroups = Bytes(1000, 0xEE);
    const RunResult result = RunStandard(scratch, setup);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The standard control file: A 'National areas' 10, no flags; B 'Local' 5, flags A and B.
    const Bytes expected = Concat({
        GroupRecord("National areas\0"s, 10, 0),
        GroupRecord("Local\0al areas\0"s, 5, 0xC0000000),
    });
    EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), expected);
    // Nothing else is left behind in the ProBoard folder.
    std::vector<std::string> names;
    // The exact list of names also catches a staged copy that was not cleaned up.
    for (const auto& [name, bytes] : scratch.Snapshot(scratch.Pb())) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"AKA.PRO", "CONFIG.PRO", "MGROUPS.PB", "MSGAREAS.PB"}));
}

// The failure must come at the step that writes the groups, with exit code 255 and the error as
// the last step reported.
void ExpectUnableToOpen(const RunResult& result) {
    EXPECT_EQ(result.exitCode, 255) << result.output;
    const auto steps = result.Steps();
    // Stops here if fewer than two steps were reported, since end() - 2 would then lie before the
    // beginning.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()),
              (std::vector<std::string>{"Writing MGROUPS.PB", "Unable to open MGROUPS.PB"}));
}

// A folder cannot be replaced by a file, so the run must stop and leave the folder and its
// neighbours as they were.
TEST(GroupFile, FolderInThePlaceOfTheFile) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    fs::create_directory(scratch.Pb() / "MGROUPS.PB");
    const auto before = scratch.Snapshot(scratch.Pb());
    ExpectUnableToOpen(RunInProcess(scratch.Work(), {}, scratch.Environment()));
    EXPECT_TRUE(fs::is_directory(scratch.Pb() / "MGROUPS.PB"));
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

TEST(GroupFile, FileThatMayNotBeWritten) {
    // A read-only old file counts as unopenable: the run would replace it.
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgGroups = Bytes(100, 0x41);
    setup.WriteTo(scratch);
    // The rights are opened up first, and the call below then replaces the file's mode outright,
    // so the run meets a file without any write bit.
    OpenScratchToOthers(scratch);
    fs::permissions(scratch.Pb() / "MGROUPS.PB", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = scratch.Snapshot(scratch.Pb());
    // The result is empty when no other user can be used, and the test is skipped rather than
    // failed.
    const auto result = RunInProcessUnprivileged(scratch.Work(), scratch.Environment());
    if (!result) GTEST_SKIP() << "no unprivileged user to run as";
    ExpectUnableToOpen(*result);
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

TEST(GroupFile, FolderThatMayNotBeWritten) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    OpenScratchToOthers(scratch);
    // Read and execute rights let the run list the folder and read its files, but creating a new
    // entry there needs the write right. Root would pass over these bits, hence the unprivileged
    // run.
    fs::permissions(scratch.Pb(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto before = scratch.Snapshot(scratch.Pb());
    const auto result = RunInProcessUnprivileged(scratch.Work(), scratch.Environment());
    if (!result) GTEST_SKIP() << "no unprivileged user to run as";
    ExpectUnableToOpen(*result);
    EXPECT_FALSE(fs::exists(scratch.Pb() / "MGROUPS.PB"));
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// A run that fails after WriteGroups leaves the old group file as it was,
// byte for byte, and leaves nothing else behind.
TEST(GroupFile, LaterFailureKeepsTheOldFile) {
    // Each case spoils one input that is needed after the groups are done, so the new group file
    // has to be given up.
    struct Case {
        const char* name;
        void (*spoil)(const Scratch&);
    };
    const Case cases[] = {
        {"no AREAFILE.GE", [](const Scratch& s) { fs::remove(s.Ge() / "AREAFILE.GE"); }},
        {"an address AKA.PRO does not know", [](const Scratch& s) { s.Write(s.Pb() / "AKA.PRO", AkaFile({{2, 280, 1, 0}})); }},
        {"a short CONFIG.PRO", [](const Scratch& s) { s.Write(s.Pb() / "CONFIG.PRO", ConfigFile(1999)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup setup = StandardSetup::Make();
        // 250 bytes is no whole number of records, and since 13 is odd no two of these bytes are
        // equal. A partly rewritten, shortened or shifted file would therefore differ.
        Bytes old(250);
        for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 13 + 1);
        setup.msgGroups = old;
        setup.WriteTo(scratch);
        c.spoil(scratch);
        // Taken after the spoiling, because two of the cases themselves change a file in this
        // folder.
        const auto before = scratch.Snapshot(scratch.Pb());
        const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
        EXPECT_NE(result.exitCode, 0) << result.output;
        EXPECT_EQ(scratch.Read(scratch.Pb() / "MGROUPS.PB"), old);
        EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
    }
}

}  // namespace
}  // namespace tarno::fixture
