// Large BBS set-ups for the benchmark, made by a seeded generator from the
// fixture builders, together with the two ProBoard files a correct run must
// leave behind.
//
// The expected files come from a model of the conversion written here from
// its own literal offsets (the record layouts of MGROUPS.PB and MSGAREAS.PB),
// not from the program's code, so the benchmark also checks that a fast run
// writes exactly what the rules say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "support/fixtures.hpp"

namespace tarno::bench {

struct BenchSetup {
    std::size_t areaCount = 0;
    fixture::SetupFile setup;
    std::string control;  // TARNO.CTL
    fixture::AreaFiles areas;
    fixture::Bytes areaFile;   // AREAFILE.GE as built
    fixture::Bytes indexFile;  // AREAFILE.GEX as built
    fixture::Bytes aka;
    fixture::Bytes config;
    fixture::Bytes msgAreas;   // the existing MSGAREAS.PB
    fixture::Bytes msgGroups;  // the existing MGROUPS.PB

    fixture::Bytes expectedGroups;        // MGROUPS.PB after a successful run
    fixture::Bytes expectedAreas;         // MSGAREAS.PB after a successful run
    fixture::Bytes expectedAreasCleared;  // the same after a run with "clear"
};

// A set-up of `areaCount` index entries (at most 6500): areas of mixed base
// kinds in all 26 group letters, board numbers spread over 1..32767, long
// tags, comments, origins and paths, an index that lists the records in an
// order other than the file's, and an existing MSGAREAS.PB of 32767 records.
// The same count and seed give the same bytes on every host.
BenchSetup MakeBenchSetup(std::size_t areaCount, std::uint32_t seed);

// Writes the input files into root/pb, root/ge and root/work (TARNO.CTL),
// replacing what was there. The expected files are not written.
void WriteInputs(const BenchSetup& setup, const std::filesystem::path& root);

}  // namespace tarno::bench
