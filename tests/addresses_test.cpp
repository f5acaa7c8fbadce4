// MatchAddresses: each own address's record number in AKA.PRO. The exact
// four-word match wins over a zone:net/node match, the last of each kind
// wins, one record may serve several own addresses, and the first own
// address ProBoard lacks ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "state/state.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

// Fillers that match none of the own addresses used below.
std::vector<Address> Fillers(std::size_t count) {
    std::vector<Address> fillers;
    // No case below uses zone 9, so these records match nothing and just push later records to
    // higher numbers.
    for (std::size_t i = 0; i < count; ++i) fillers.push_back({9, 9, 9, static_cast<std::uint16_t>(i)});
    return fillers;
}

std::vector<Address> Join(std::vector<Address> a, const std::vector<Address>& b) {
    // The records of b are numbered from a.size() on: Join(Fillers(255), {x}) puts x at record
    // 255, the highest number a byte can hold.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::vector<Address> own;  // slots 0.. (the rest zone 0)
    std::vector<Address> aka;
    // Left empty where the run stops before the map is worth checking.
    std::vector<std::uint8_t> akaMap;  // expected for the slots of `own`
    int exitCode;
    std::string lastLine;
};

RunResult RunCase(const Case& c) {
    StandardSetup s = StandardSetup::Make();
    // Drops the standard addresses first, so that slots beyond c.own stay at zone 0 and cannot
    // cause a "not found" stop of their own.
    s.setup.addresses = {};
    // std::copy checks no bounds: c.own must not be longer than the slot array of the fixture.
    std::copy(c.own.begin(), c.own.end(), s.setup.addresses.begin());
    s.aka = c.aka;
    // Areas naming slot 0 only, so that any successful match runs to "Done".
    for (Area& area : s.areas.areas) area.akaIndex = 0;
    Scratch scratch;
    s.WriteTo(scratch);
    return RunInProcess(scratch.Work(), {}, scratch.Environment());
}

TEST(AddressMatching, TableOfCases) {
    const std::string notFound = " not found in ProBoard-configuration";
    // Record numbers count from 0 in file order. In "an exact match beats a later node match"
    // records 0, 1 and 2 all share the node, but record 1 also has point 5, so the result is 1.
    // Record 255 gives the same byte as the not-found mark 0xFF, hence the check that the run
    // still reaches "Done". In the last case record 0 already matches, yet the later node match at
    // 1 + 255 = 256 replaces it and does not fit a byte.
    const std::vector<Case> cases{
        {"slot order is not record order", {{2, 280, 1}, {2, 280, 2}}, {{2, 280, 2}, {2, 280, 1}}, {1, 0}, 0, "Done"},
        {"points are ignored without an exact match", {{2, 280, 1, 5}}, {{2, 280, 1, 0}}, {0}, 0, "Done"},
        {"the last zone:net/node match wins", {{2, 280, 1, 5}}, {{2, 280, 1, 3}, {2, 280, 1, 4}}, {1}, 0, "Done"},
        {"an exact match beats a later node match",
         {{2, 280, 1, 5}},
         {{2, 280, 1, 0}, {2, 280, 1, 5}, {2, 280, 1, 7}},
         {1},
         0,
         "Done"},
        {"the last exact match wins", {{2, 280, 1, 5}}, {{2, 280, 1, 5}, {2, 280, 1, 0}, {2, 280, 1, 5}}, {2}, 0, "Done"},
        {"a node and its point are both found",
         {{2, 280, 1, 0}, {2, 280, 1, 1}},
         {{2, 280, 1, 0}, {2, 280, 1, 1}},
         {0, 1},
         0,
         "Done"},
        {"a node and its point, records the other way round",
         {{2, 280, 1, 0}, {2, 280, 1, 1}},
         {{2, 280, 1, 1}, {2, 280, 1, 0}},
         {1, 0},
         0,
         "Done"},
        {"one record serves two points", {{2, 280, 1, 1}, {2, 280, 1, 2}}, {{2, 280, 1, 0}}, {0, 0}, 0, "Done"},
        {"equal own addresses share a record", {{2, 280, 1}, {2, 280, 1}}, {{1, 1, 1}, {2, 280, 1}}, {1, 1}, 0, "Done"},
        {"an empty AKA.PRO", {{2, 280, 1}}, {}, {0xFF}, 255, "Address 2:280/1" + notFound},
        {"the first missing address in slot order",
         {{2, 280, 1}, {2, 280, 9}, {2, 280, 8}},
         {{2, 280, 1}},
         {0, 0xFF, 0xFF},
         255,
         "Address 2:280/9" + notFound},
        {"the same node in another zone is no match", {{2, 280, 1}}, {{1, 280, 1}, {2, 281, 1}, {2, 280, 2}}, {0xFF}, 255,
         "Address 2:280/1" + notFound},
        {"zone-0 slots are never reported",
         {{0, 280, 1}, {2, 280, 1}, {0, 0, 0}, {0, 5, 5}},
         {{2, 280, 1}},
         {0xFF, 0, 0xFF, 0xFF},
         0,
         "Done"},
        {"a record 0:0/0 serves the empty slots", {{2, 280, 1}, {0, 0, 0}}, {{2, 280, 1}, {0, 0, 0}}, {0, 1}, 0, "Done"},
        {"record 255 counts as found", {{2, 280, 1}}, Join(Fillers(255), {{2, 280, 1}}), {255}, 0, "Done"},
        {"records above 255 matching nothing are read",
         {{2, 280, 1}},
         Join({{2, 280, 1}}, Fillers(400)),
         {0},
         0,
         "Done"},
        {"a match at record 256 is a checked stop", {{2, 280, 1}}, Join(Fillers(256), {{2, 280, 1}}), {}, 201,
         "Runtime error 201 at MatchAddresses."},
        {"a later point match at record 256 is a checked stop too",
         {{2, 280, 1}},
         Join(Join({{2, 280, 1}}, Fillers(255)), {{2, 280, 1, 3}}),
         {},
         201,
         "Runtime error 201 at MatchAddresses."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = RunCase(c);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // back() on an empty vector is undefined, so the test must end here if nothing was
        // printed.
        ASSERT_FALSE(result.Lines().empty());
        EXPECT_EQ(result.Lines().back(), c.lastLine);
        // The run happens in this process, so State still holds its map until the next run resets
        // it. Just the slots listed in the case are compared; an empty akaMap compares nothing.
        for (std::size_t j = 0; j < c.akaMap.size(); ++j) EXPECT_EQ(State.AkaMap[j], c.akaMap[j]) << "slot " << j;
    }
}

TEST(AddressMatching, MissingAddressEndsTheRunBeforeTheAreaFile) {
    // Slot 0 is found and slot 1 is not. RunCase reads neither the exit code nor the last line of
    // the case, so both are checked by hand below.
    const RunResult result = RunCase({"", {{2, 280, 1}, {3, 1, 2}}, {{2, 280, 1}}, {}, 255, ""});
    EXPECT_EQ(result.exitCode, 255);
    const auto steps = result.Steps();
    // Guards the subtraction below: with fewer than two steps, size() - 2 would wrap round to a
    // huge index.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2], "Reading AKA.PRO");
    // As the last step, this shows that "Creating new MSGAREAS.PB", which follows the address
    // matching in a full run, was not reached.
    EXPECT_EQ(steps.back(), "Address 3:1/2 not found in ProBoard-configuration");
}

TEST(AddressMatching, PartialRecordIsACheckedReadStop) {
    // One and seven bytes are the shortest and longest incomplete tail of an 8-byte address
    // record.
    for (const std::size_t extra : {std::size_t{1}, std::size_t{7}}) {
        for (const bool matched : {true, false}) {
            SCOPED_TRACE(std::to_string(extra) + (matched ? " matched" : " unmatched"));
            StandardSetup s = StandardSetup::Make();
            // Gives slot 5 an address meant to have no record. Exit code 100 is expected here too,
            // so the read error at the end of the file must come before the report of a missing
            // address.
            if (!matched) s.setup.addresses[5] = {7, 7, 7, 0};
            Scratch scratch;
            s.WriteTo(scratch);
            Bytes aka = AkaFile(s.aka);
            aka.resize(aka.size() + extra, 0x11);
            // Must come after WriteTo, which would otherwise put the whole-record file back in
            // place.
            scratch.Write(scratch.Pb() / "AKA.PRO", aka);
            const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
            EXPECT_EQ(result.exitCode, 100);
            const auto steps = result.Steps();
            ASSERT_GE(steps.size(), 2u);
            EXPECT_EQ(steps[steps.size() - 2], "Reading AKA.PRO");
            EXPECT_EQ(steps.back(), "Runtime error 100 at MatchAddresses.");
        }
    }
    // Fewer than 8 bytes in all.
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    // Three bytes of value 2: the very first record is incomplete, so the stop does not depend on
    // a whole record having been read before it.
    scratch.Write(scratch.Pb() / "AKA.PRO", Bytes(3, 2));
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 100);
    EXPECT_EQ(result.Lines().back(), "Runtime error 100 at MatchAddresses.");
}

TEST(AddressMatching, UnopenableAkaFile) {
    Scratch scratch;
    StandardSetup::Make().WriteTo(scratch);
    // Removed after WriteTo, so the rest of the set-up is complete and AKA.PRO is the one file
    // lacking.
    std::filesystem::remove(scratch.Pb() / "AKA.PRO");
    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 255);
    const auto steps = result.Steps();
    ASSERT_GE(steps.size(), 2u);
    // The progress line is printed before the file is opened, so it appears even when the opening
    // fails.
    EXPECT_EQ(steps[steps.size() - 2], "Reading AKA.PRO");
    EXPECT_EQ(steps.back(), "Unable to open AKA.PRO");
}

}  // namespace
}  // namespace tarno::fixture
