// ProBoard files larger than the host can hold in memory. MGROUPS.PB (its old
// contents, kept to put it back) and MSGAREAS.PB (updated in memory) are read
// whole; on a 32-bit host a file of 2 GiB or more does not fit a block, and
// its size must not be cut to a std::size_t either: the run ends as the heap
// exhausted, and every ProBoard file stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/memory.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

TEST(SizeInMemory, FileSizesBeyondTheAddressSpaceExhaustTheHeap) {
    const std::uint64_t largestBlock = std::vector<Byte>().max_size();
    struct Case {
        std::uint64_t fileSize;
        bool fits;
    };
    for (const Case& c : {Case{0, true}, Case{32767 * 300, true}, Case{largestBlock, true},
                          Case{largestBlock + 1, false}, Case{std::numeric_limits<std::uint64_t>::max(), false}}) {
        if (c.fits) {
            EXPECT_EQ(host::SizeInMemory(c.fileSize), c.fileSize);
        } else {
            EXPECT_THROW(host::SizeInMemory(c.fileSize), std::bad_alloc) << c.fileSize;
        }
    }
}

// The bytes a read fills are left as allocated; every element given a value
// (the zero records an extension appends, a copy) still holds it, on memory
// that held other bytes before.
TEST(ReadBytes, ElementsGivenAValueHoldIt) {
    host::ReadBytes bytes(64, Byte{0xFF});
    EXPECT_TRUE(std::ranges::all_of(bytes, [](Byte b) { return b == 0xFF; }));
    bytes.resize(16);
    bytes.resize(64, 0);
    EXPECT_TRUE(std::all_of(bytes.begin() + 16, bytes.end(), [](Byte b) { return b == 0; }));
    bytes.push_back(7);
    EXPECT_EQ(bytes.back(), 7);
    const host::ReadBytes copy = bytes;
    EXPECT_TRUE(copy == bytes);
}

struct HugeFileCase {
    const char* name;
    const char* file;
    std::uint64_t size;
    std::string lastLine;
};
void PrintTo(const HugeFileCase& c, std::ostream* os) { *os << c.name; }

class HugeProBoardFile : public ::testing::TestWithParam<HugeFileCase> {};

TEST_P(HugeProBoardFile, IsHeapExhaustedAndChangesNothing) {
    if (sizeof(std::size_t) > 4) {
        GTEST_SKIP() << "a 64-bit host holds such a file in memory: the run would read and write gigabytes";
    }
    const HugeFileCase& c = GetParam();
    HostSeamsReset reset;
    Scratch scratch;
    StandardSetup setup = StandardSetup::Make();
    setup.msgGroups = Bytes(2 * 100, 0x33);
    setup.msgAreas = Bytes(4 * 300, 0x44);
    setup.WriteTo(scratch);
    const auto before = scratch.Snapshot(scratch.Pb());
    // A sparse file: its size alone matters, nothing in it is read.
    const fs::path huge = scratch.Pb() / c.file;
    fs::resize_file(huge, c.size);
    ASSERT_EQ(fs::file_size(huge), c.size);

    const RunResult result = RunInProcess(scratch.Work(), {}, scratch.Environment());

    EXPECT_EQ(result.exitCode, 203) << result.output;
    ASSERT_FALSE(result.Lines().empty());
    EXPECT_EQ(result.Lines().back(), c.lastLine) << result.output;
    EXPECT_EQ(fs::file_size(huge), c.size);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.Pb())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AKA.PRO", "CONFIG.PRO", "MGROUPS.PB", "MSGAREAS.PB"}));
    // The other files byte for byte; the huge one, cut back, is its old start.
    fs::resize_file(huge, before.at(c.file).size());
    EXPECT_EQ(scratch.Snapshot(scratch.Pb()), before);
}

// 3 GiB fits a 32-bit std::size_t but no block; 4 GiB and more doesn't fit a
// std::size_t at all (cut, it would read as a small file).
INSTANTIATE_TEST_SUITE_P(
    Run, HugeProBoardFile,
    ::testing::Values(HugeFileCase{"GroupsOf3GiB", "MGROUPS.PB", 3 * GiB, "Runtime error 203 at WriteGroups."},
                      HugeFileCase{"GroupsOf4GiBAndARecord", "MGROUPS.PB", 4 * GiB + 100,
                                   "Runtime error 203 at WriteGroups."},
                      HugeFileCase{"AreasOf3GiB", "MSGAREAS.PB", 3 * GiB, "Runtime error 203 at WriteAreas."},
                      HugeFileCase{"AreasOf4GiBAndThreeRecords", "MSGAREAS.PB", 4 * GiB + 3 * 300,
                                   "Runtime error 203 at WriteAreas."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarno::fixture
