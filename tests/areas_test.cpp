// ReadAreas: AREAFILE.GE through AREAFILE.GEX. The header and size checks,
// the index limits, the skip rules, index order and the head-of-list
// insertion, and the path rule, seen through the console lines, the exit
// code and the area lists the phase leaves in the conversion state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/memory.hpp"
#include "state/state.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

// Runs the conversion inside the test process, which is why the helpers below can walk the lists
// left in State afterwards.
RunResult RunSetup(const Scratch& scratch, const std::vector<std::string>& arguments = {}) {
    return RunInProcess(scratch.Work(), arguments, scratch.Environment());
}

// The console lines from the first one equal to `first` on.
std::vector<std::string> LinesFrom(const RunResult& result, const std::string& first) {
    const auto lines = result.Lines();
    const auto at = std::find(lines.begin(), lines.end(), first);
    // If no line equals `first`, the result is empty. Tests use that to show that a step was never
    // reached, and comparing the whole result also shows that nothing was printed after the
    // expected lines.
    return {at, lines.end()};
}

std::string TagOf(const AreaNode& node) {
    // The field need not hold a NUL, so the length is found within its bounds; without a NUL the
    // text is all 51 bytes.
    return std::string(reinterpret_cast<const char*>(node.Tag.data()),
                       static_cast<std::size_t>(std::find(node.Tag.begin(), node.Tag.end(), 0) - node.Tag.begin()));
}

// The tags of a group's list, head first.
std::vector<std::string> ListOf(char letter) {
    std::vector<std::string> tags;
    // Indexes the table directly rather than through GroupFor, so the letter must be within
    // 'A'..'Z'; another one would read outside the array. The nodes belong to the last run and are
    // gone after the next reset.
    for (const AreaNode* node = State.GroupTable[static_cast<std::size_t>(letter - 'A')].FirstArea; node != nullptr;
         node = node->Next) {
        tags.push_back(TagOf(*node));
    }
    return tags;
}

std::size_t NodeCount() {
    std::size_t count = 0;
    // Counts what can be reached from the 26 list heads, not the size of State.AreaNodes, so a
    // node that was created but not linked would not be counted.
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* node = group.FirstArea; node != nullptr; node = node->Next) ++count;
    }
    return count;
}

Area Plain(std::string tag, std::uint16_t board, char group = 'A') {
    return Area{.tag = std::move(tag), .comment = "Comment", .origin = "Origin", .board = board, .group = group,
                .baseKind = 1};
}

// A set-up whose areas are the given ones (all own addresses known to ProBoard).
StandardSetup WithAreas(std::vector<Area> areas) {
    // Keeps the standard addresses and groups. The index is left as the standard set-up has it;
    // tests that need a certain order or number of entries set s.areas.index themselves.
    StandardSetup s = StandardSetup::Make();
    s.areas.areas = std::move(areas);
    return s;
}

// Restores the unlimited heap however a test ends.
struct HeapLimit {
    // The limit holds for the whole process, so it must not outlive the test that sets it. The
    // destructor also runs when a failed ASSERT returns early.
    explicit HeapLimit(std::size_t bytes) { host::LimitHeapForTesting(bytes); }
    ~HeapLimit() { host::LimitHeapForTesting(std::nullopt); }
    // A copy would lift the limit when it is destroyed, while the first object still counts on it.
    HeapLimit(const HeapLimit&) = delete;
    HeapLimit& operator=(const HeapLimit&) = delete;
};

TEST(AreaFileHeader, ChecksItsSizeAndFields) {
    struct Case {
        const char* name;
        Bytes header;  // the whole AREAFILE.GE
        std::string message;
        int exitCode;
    };
    // Sets the two size words at offsets 0 and 2; the last two of the six header bytes stay zero.
    auto header = [](std::uint16_t headerSize, std::uint16_t recordSize) {
        Bytes b(6, 0);
        Put16(b, 0, headerSize);
        Put16(b, 2, recordSize);
        return b;
    };
    Bytes five = header(6, 244);
    // The sizes in it are valid, so the missing sixth byte is the sole reason for the failure.
    five.resize(5);
    // A header that cannot be read whole ends with 255, one whose sizes are too small with 251.
    // The sizes 5 and 243 are one below the accepted minimum of 6 and 244.
    const std::vector<Case> cases{
        {"empty file", {}, "Error reading AREAFILE header", 255},
        {"five bytes", five, "Error reading AREAFILE header", 255},
        {"header size 5", header(5, 244), "Incompatible AREAFILE record size", 251},
        {"header size 0", header(0, 244), "Incompatible AREAFILE record size", 251},
        {"record size 243", header(6, 243), "Incompatible AREAFILE record size", 251},
        {"both too small", header(2, 100), "Incompatible AREAFILE record size", 251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        // Replaces the file WriteTo has just made, so the order of the two calls matters.
        scratch.Write(scratch.Ge() / "AREAFILE.GE", c.header);
        const RunResult result = RunSetup(scratch);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(LinesFrom(result, "Reading AREAFILE.GE"), (std::vector<std::string>{"Reading AREAFILE.GE", c.message}));
    }
}

TEST(AreaFileHeader, SmallestSizesAreAccepted) {
    // Header size 6 and record size 244: the records follow the header directly.
    StandardSetup s = WithAreas({Plain("FIRST", 5), Plain("SECOND", 6)});
    // With these sizes the first record starts at offset 6 and the second at 6 + 244 = 250,
    // without a gap.
    s.areas.headerSize = 6;
    s.areas.recordSize = 244;
    Scratch scratch;
    s.WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // New areas go in at the head of the list, so the one read last comes first.
    EXPECT_EQ(ListOf('A'), (std::vector<std::string>{"SECOND", "FIRST"}));
}

TEST(AreaFiles, MissingFilesAreReported) {
    for (const char* missing : {"AREAFILE.GE", "AREAFILE.GEX"}) {
        SCOPED_TRACE(missing);
        Scratch scratch;
        StandardSetup::Make().WriteTo(scratch);
        std::filesystem::remove(scratch.Ge() / missing);
        const RunResult result = RunSetup(scratch);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.Lines().back(), std::string("Unable to open ") + missing);
        // Neither file's absence lets the run get as far as reading areas: both are opened before
        // that line is printed.
        EXPECT_EQ(LinesFrom(result, "Reading areas... "), std::vector<std::string>{});
    }
}

TEST(AreaIndex, HoldsAtMost6500Entries) {
    // Every entry names one excluded area, so the count alone is tested.
    StandardSetup s = WithAreas({Area{.tag = "EXCLUDED", .board = 5, .options = 4}});
    for (const std::size_t entries : {std::size_t{6500}, std::size_t{6501}}) {
        SCOPED_TRACE(entries);
        // Points each entry at the same record, so the index grows to the limit while AREAFILE.GE
        // keeps a single area.
        s.areas.index = std::vector<std::uint32_t>(entries, s.areas.RecordOffset(0));
        Scratch scratch;
        s.WriteTo(scratch);
        const RunResult result = RunSetup(scratch);
        if (entries == 6500) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            // Skipped areas count as read: the message says 6500 although not one of them is kept.
            EXPECT_EQ(LinesFrom(result, "Reading AREAFILE.GEX"),
                      (std::vector<std::string>{"Reading AREAFILE.GEX", "Reading areas... ", "done (6500 areas read)",
                                                "Reading AKA.PRO", "Creating new MSGAREAS.PB", "Done"}));
        } else {
            EXPECT_EQ(result.exitCode, 255);
            EXPECT_EQ(LinesFrom(result, "Reading AREAFILE.GEX"),
                      (std::vector<std::string>{"Reading AREAFILE.GEX", "Index file too large"}));
        }
    }
}

TEST(AreaIndex, MemoryForTheIndexIsRequestedWhole) {
    StandardSetup s = WithAreas({Area{.tag = "EXCLUDED", .board = 5, .options = 4}});
    s.areas.index = std::vector<std::uint32_t>(6500, s.areas.RecordOffset(0));
    // An index entry takes 10 bytes, so 6500 entries need 65000. One byte less must fail with 254
    // before a single area is read.
    for (const std::size_t limit : {std::size_t{64999}, std::size_t{65000}}) {
        SCOPED_TRACE(limit);
        Scratch scratch;
        s.WriteTo(scratch);
        RunResult result;
        {
            // The inner block lifts the limit as soon as the run returns; `result` is declared
            // outside it to survive for the checks.
            HeapLimit heap(limit);
            result = RunSetup(scratch);
        }
        if (limit < 65000) {
            EXPECT_EQ(result.exitCode, 254);
            EXPECT_EQ(LinesFrom(result, "Reading AREAFILE.GEX"),
                      (std::vector<std::string>{"Reading AREAFILE.GEX", "Insufficient memory"}));
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.output;
        }
    }
}

TEST(AreaIndex, EmptyIndexReadsNoAreas) {
    StandardSetup s = StandardSetup::Make();
    // An index that is set but empty writes a file without entries. Leaving it unset would list
    // the areas in file order instead.
    s.areas.index = std::vector<std::uint32_t>{};
    Scratch scratch;
    s.WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(LinesFrom(result, "Reading areas... "),
              (std::vector<std::string>{"Reading areas... ", "done (0 areas read)", "Reading AKA.PRO",
                                        "Creating new MSGAREAS.PB", "Done"}));
    EXPECT_EQ(NodeCount(), 0u);
}

TEST(AreaIndex, PartialTrailingEntryIsIgnored) {
    // One and nine bytes are the shortest and longest incomplete tail of a 10-byte entry.
    for (const std::size_t trailing : {std::size_t{1}, std::size_t{9}}) {
        SCOPED_TRACE(trailing);
        StandardSetup s = WithAreas({Plain("ONE", 5), Plain("TWO", 6)});
        s.areas.indexTrailingBytes = trailing;
        Scratch scratch;
        s.WriteTo(scratch);
        const RunResult result = RunSetup(scratch);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // Four lines from here on are the "done" line, "Reading AKA.PRO", "Creating new
        // MSGAREAS.PB" and "Done". The size would be 0 if the count in the message were different,
        // so this checks both the count and a complete run.
        EXPECT_EQ(LinesFrom(result, "done (2 areas read)").size(), 4u);
        EXPECT_EQ(ListOf('A'), (std::vector<std::string>{"TWO", "ONE"}));
    }
    // Nine bytes alone make no entry at all.
    StandardSetup s = StandardSetup::Make();
    s.areas.index = std::vector<std::uint32_t>{};
    // The file is not empty, yet its length divided by the entry size gives 0 entries.
    s.areas.indexTrailingBytes = 9;
    Scratch scratch;
    s.WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(LinesFrom(result, "done (0 areas read)").size(), 4u);
}

TEST(AreaRecords, OnlyOptionsBitTwoSkipsAnAreaAndSkippedAreasAreCounted) {
    std::vector<Area> areas;
    // Bit 2 has the value 4 and is set in 0x0004, 0x0104 and 0xFFFF. 0x00FB and 0xFFFB have the
    // bits around it set but not bit 2 itself, so a test for any non-zero option would wrongly
    // skip them.
    const std::vector<std::uint16_t> options{0x0000, 0x0004, 0x0104, 0x0003, 0x00FB, 0x0100, 0xFFFF, 0xFFFB};
    for (std::size_t i = 0; i < options.size(); ++i) {
        Area a = Plain("OPT" + std::to_string(options[i]), static_cast<std::uint16_t>(10 + i));
        a.options = options[i];
        areas.push_back(a);
    }
    Scratch scratch;
    WithAreas(areas).WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(LinesFrom(result, "done (8 areas read)").size(), 4u);
    // The five kept areas, last one first, named by their options in decimal: 0xFFFB is 65531 and
    // 0x00FB is 251.
    EXPECT_EQ(ListOf('A'), (std::vector<std::string>{"OPT65531", "OPT256", "OPT251", "OPT3", "OPT0"}));
}

TEST(AreaRecords, SkippedAreaIsNotCheckedForItsGroupLetter) {
    // Group 'a' would be the checked stop 201 if the letter were looked at. Exit code 0 therefore
    // shows that the skip rule is applied before the group is looked up.
    Area bad = Plain("BAD.LETTER", 9, 'a');
    bad.options = 4;
    Scratch scratch;
    WithAreas({bad, Plain("GOOD", 5)}).WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ListOf('A'), std::vector<std::string>{"GOOD"});
}

TEST(AreaRecords, OffsetsAtOrNearTheEndGiveShortReadsAndAreSkipped) {
    // Records of exactly 244 bytes, so the last one ends with the file.
    StandardSetup s = WithAreas({Plain("FIRST", 5), Plain("LAST", 6)});
    s.areas.headerSize = 6;
    s.areas.recordSize = 244;
    // Two records after a 6-byte header: 6 + 488 = 494 bytes in the file.
    const std::uint32_t end = 6 + 2 * 244;
    // The five offsets that give no whole record come first, so a reader that gave up at a short
    // read would lose both good ones. 0xFFFFFFFF would become -1 if taken as a signed 32-bit
    // number. Offset 494 - 244 = 250 is the last record, and 251 leaves just 243 bytes.
    s.areas.index = std::vector<std::uint32_t>{
        end,           // at the end
        end + 1000,    // beyond it
        0xFFFFFFFFu,   // far beyond it
        end - 100,     // 100 bytes before the end
        end - 243,     // one byte short
        end - 244,     // the last whole record
        6,             // the first record
    };
    Scratch scratch;
    s.WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Entries with a short read are counted as well, so the message says 7 while two nodes exist.
    EXPECT_EQ(LinesFrom(result, "done (7 areas read)").size(), 4u);
    EXPECT_EQ(ListOf('A'), (std::vector<std::string>{"FIRST", "LAST"}));
    EXPECT_EQ(NodeCount(), 2u);
}

TEST(AreaRecords, DuplicateOffsetsGiveTwoNodes) {
    StandardSetup s = WithAreas({Plain("ONCE", 5), Plain("TWICE", 6)});
    // Record 1 is named twice with record 0 in between, giving TWICE, ONCE, TWICE in either
    // direction.
    s.areas.index = std::vector<std::uint32_t>{s.areas.RecordOffset(1), s.areas.RecordOffset(0), s.areas.RecordOffset(1)};
    Scratch scratch;
    s.WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ListOf('A'), (std::vector<std::string>{"TWICE", "ONCE", "TWICE"}));
    const AreaNode* head = State.GroupTable[0].FirstArea;
    // These three checks must stop the test, since the lines after them follow the pointers.
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->Next, nullptr);
    ASSERT_NE(head->Next->Next, nullptr);
    EXPECT_NE(head, head->Next->Next);  // two nodes, not one linked twice
}

TEST(AreaRecords, ListsHoldTheReverseOfIndexOrderNotFileOrder) {
    // File order: X, Y, Z of group C, P and Q of group D. The index lists
    // them Y, P, Z, X, Q.
    StandardSetup s = WithAreas(
        {Plain("X", 1, 'C'), Plain("Y", 2, 'C'), Plain("Z", 3, 'C'), Plain("P", 4, 'D'), Plain("Q", 5, 'D')});
    // Group C receives Y, Z, X in that order and group D receives P, Q. Inserting at the head
    // turns these into X, Z, Y and Q, P; entries of one group do not disturb the order of the
    // other.
    s.areas.index = std::vector<std::uint32_t>{s.areas.RecordOffset(1), s.areas.RecordOffset(3), s.areas.RecordOffset(2),
                                               s.areas.RecordOffset(0), s.areas.RecordOffset(4)};
    Scratch scratch;
    s.WriteTo(scratch);
    ASSERT_EQ(RunSetup(scratch).exitCode, 0);
    EXPECT_EQ(ListOf('C'), (std::vector<std::string>{"X", "Z", "Y"}));
    EXPECT_EQ(ListOf('D'), (std::vector<std::string>{"Q", "P"}));

    // In file order, three areas X, Y, Z are listed Z, Y, X.
    s.areas.index.reset();
    // A second directory, so that the files of the run above play no part in this one.
    Scratch inOrder;
    s.WriteTo(inOrder);
    ASSERT_EQ(RunSetup(inOrder).exitCode, 0);
    EXPECT_EQ(ListOf('C'), (std::vector<std::string>{"Z", "Y", "X"}));
}

TEST(AreaRecords, ManyRecordsInShuffledOrderAreEachReadWhole) {
    // Records spread over far more than any read-ahead, listed in an order
    // unrelated to their positions, some twice; every node must hold its own
    // record's fields.
    std::vector<Area> areas;
    for (std::uint16_t i = 0; i < 700; ++i) {
        Area a = Plain("AREA." + std::to_string(i), static_cast<std::uint16_t>(i + 1), static_cast<char>('A' + i % 26));
        a.comment = "Comment of " + std::to_string(i);
        a.carry1 = i;
        // The largest products, 699 * 3 = 2097 and 699 * 7 = 4893, fit 16 bits, so the checks
        // below can use i * 3 and i * 7 without wrapping.
        a.carry2 = static_cast<std::uint16_t>(i * 3);
        a.carry3 = static_cast<std::uint16_t>(i * 7);
        a.akaIndex = static_cast<std::uint8_t>(i % 32);
        areas.push_back(a);
    }
    StandardSetup s = WithAreas(areas);
    // Record i starts at 101 + 333 * i. The records are 89 bytes longer than the 244 that are
    // needed, so the reader must go by the header's record size or the index offset, not by its
    // own.
    s.areas.headerSize = 101;  // odd positions
    s.areas.recordSize = 333;
    std::vector<std::uint32_t> index;
    std::uint32_t step = 1;
    for (std::size_t i = 0; i < 700; ++i) {
        // A fixed sequence, the same in each test run: from 1 it goes to 334, then 413, then 190.
        // It does not visit all 700 records (a remainder of 2 after division by 5 never occurs),
        // so others repeat, and the expected lists must be built from the index, not from the
        // areas.
        step = (step * 263 + 71) % 700;
        index.push_back(s.areas.RecordOffset(step));
    }
    // Makes sure that the last and the first record of the file are both read, with the longest
    // jump backwards between them.
    index.push_back(s.areas.RecordOffset(699));
    index.push_back(s.areas.RecordOffset(0));
    s.areas.index = index;
    Scratch scratch;
    s.WriteTo(scratch);
    const RunResult result = RunSetup(scratch);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // Expected lists from the index, each group head first.
    std::array<std::vector<std::string>, 26> expected;
    for (const std::uint32_t offset : index) {
        // Turns the offset back into the record number: 434 gives (434 - 101) / 333 = 1.
        const std::size_t i = (offset - 101) / 333;
        auto& list = expected[i % 26];
        // Inserting at the front repeats what the phase does with its lists, so the order can be
        // compared directly.
        list.insert(list.begin(), "AREA." + std::to_string(i));
    }
    for (std::size_t g = 0; g < 26; ++g) {
        EXPECT_EQ(ListOf(static_cast<char>('A' + g)), expected[g]);
        for (const AreaNode* node = State.GroupTable[g].FirstArea; node != nullptr; node = node->Next) {
            // "AREA." is five characters long; the rest of the tag is the record number from which
            // the other fields are worked out.
            const std::size_t i = std::stoul(TagOf(*node).substr(5));
            EXPECT_EQ(node->Board, i + 1);
            EXPECT_EQ(node->Carry1, i);
            EXPECT_EQ(node->Carry2, i * 3);
            EXPECT_EQ(node->Carry3, i * 7);
            EXPECT_EQ(node->AkaIndex, i % 32);
            // Reads up to the first NUL, which the longest text, "Comment of 699" with 14
            // characters, leaves ample room for in the 61-byte field.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(node->Comment.data())), "Comment of " + std::to_string(i));
        }
    }
}

TEST(AreaRecords, PathIsTakenOnlyAboveBoard200AndWhenNotEmpty) {
    struct Case {
        const char* name;
        std::uint16_t board;
        std::string path;
        std::optional<std::string> expected;
    };
    const std::string fifty(50, 'p');
    // Three characters and 48 more make 51, the whole width of the path field. Fifty characters
    // still leave a byte for the NUL.
    const std::string fiftyOne = "C:\\" + std::string(48, 'q');
    // Board 200 is the last without a path and 201 the first with one. An empty path counts as
    // none, not as an empty text.
    const std::vector<Case> cases{
        {"board 200", 200, "C:\\MSGS\\TWO", std::nullopt},
        {"board 1", 1, "C:\\MSGS\\ONE", std::nullopt},
        {"board 201", 201, "C:\\MSGS\\TWO", "C:\\MSGS\\TWO"},
        {"board 201, empty path", 201, "", std::nullopt},
        {"board 32767", 32767, "D:\\X", "D:\\X"},
        {"50 characters", 300, fifty, fifty},
        // No NUL within the 51 bytes: the text ends with the field.
        {"no NUL in the field", 300, fiftyOne, fiftyOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Area a = Plain("PATHED", c.board);
        a.path = c.path;
        a.origin = "Origin text follows the path";  // offset 163, right after the path field
        Scratch scratch;
        WithAreas({a}).WriteTo(scratch);
        ASSERT_EQ(RunSetup(scratch).exitCode, 0);
        const AreaNode* node = State.GroupTable[0].FirstArea;
        ASSERT_NE(node, nullptr);
        // Compares optionals, so a missing path and an empty text are different results.
        EXPECT_EQ(node->Path, c.expected);
    }
}

TEST(AreaRecords, RawFieldsAreCopiedWithTheBytesAfterTheirNul) {
    StandardSetup s = WithAreas({Plain("TAG", 5)});
    Bytes file = s.areas.BuildAreaFile();
    const std::size_t at = s.areas.RecordOffset(0);
    // The filler runs from 0x80 to 0xB2 and holds no zero, so the NUL set next is the first in the
    // field and 47 known bytes follow it.
    for (std::size_t i = 0; i < 51; ++i) file[at + i] = static_cast<std::uint8_t>(0x80 + i);
    file[at + 3] = 0;
    for (std::size_t i = 0; i < 61; ++i) file[at + 51 + i] = static_cast<std::uint8_t>(0x40 + i);
    // The comment reads as empty text, yet the 60 bytes behind its NUL must still be copied.
    file[at + 51] = 0;
    // This field has no NUL at all; the copy must end by its length of 61.
    for (std::size_t i = 0; i < 61; ++i) file[at + 163 + i] = static_cast<std::uint8_t>(0xA0 + i);
    Scratch scratch;
    s.WriteTo(scratch);
    scratch.Write(scratch.Ge() / "AREAFILE.GE", file);
    ASSERT_EQ(RunSetup(scratch).exitCode, 0);
    const AreaNode* node = State.GroupTable[0].FirstArea;
    ASSERT_NE(node, nullptr);
    // Compares the full field width with the file; a comparison as text would end at the NUL and
    // miss the bytes after it.
    EXPECT_TRUE(std::equal(node->Tag.begin(), node->Tag.end(), file.begin() + static_cast<std::ptrdiff_t>(at)));
    EXPECT_TRUE(std::equal(node->Comment.begin(), node->Comment.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 51)));
    EXPECT_TRUE(std::equal(node->Origin.begin(), node->Origin.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 163)));
}

TEST(AreaRecords, GroupLetterOutsideAToZIsACheckedStop) {
    // '@' and '[' are the character codes just before 'A' and just after 'Z', so both ends of the
    // range are tested. Lower-case letters are not folded to upper case.
    for (const char letter : {'@', '[', 'a', 'z', '\0', '1'}) {
        SCOPED_TRACE(static_cast<int>(letter));
        Scratch scratch;
        // The good area comes first, so the stop happens in the middle of the reading and no
        // "done" line follows.
        WithAreas({Plain("GOOD", 5), Plain("BAD", 6, letter)}).WriteTo(scratch);
        const RunResult result = RunSetup(scratch);
        EXPECT_EQ(result.exitCode, 201);
        EXPECT_EQ(LinesFrom(result, "Reading areas... "),
                  (std::vector<std::string>{"Reading areas... ", "Runtime error 201 at ReadAreas."}));
    }
}

TEST(AreaRecords, AreasOfGroupsTheControlFileLacksAreListed) {
    // The standard control file defines A and B only.
    Scratch scratch;
    WithAreas({Plain("IN.Q", 5, 'Q'), Plain("IN.Z", 6, 'Z'), Plain("IN.A", 7, 'A')}).WriteTo(scratch);
    ASSERT_EQ(RunSetup(scratch).exitCode, 0);
    EXPECT_EQ(ListOf('Q'), std::vector<std::string>{"IN.Q"});
    EXPECT_EQ(ListOf('Z'), std::vector<std::string>{"IN.Z"});
    // Number 0 marks a group that is not defined. The area is linked all the same, so code that
    // walks the lists must not take a non-empty one as a sign of a defined group.
    EXPECT_EQ(State.GroupTable['Q' - 'A'].Number, 0);
    EXPECT_EQ(State.GroupTable['A' - 'A'].Number, 1);
}

}  // namespace
}  // namespace tarno::fixture
