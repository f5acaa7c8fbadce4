// --exclude: echo areas left out of ProBoard while GEcho goes on carrying
// them. An excluded area is one GEcho does not carry on the board: no record
// is written for it, and its board's record stays as it was (or is erased
// by "clear", as every record no area writes).
//
// A pattern is an echo tag matched whatever the letter case of A to Z
// (other bytes match only themselves, as the tags of AREAFILE.GE are code
// page 437); a pattern that ends in "*" matches every tag that begins with
// the text before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// The patterns of this run, set as it begins (none: nothing is excluded).
void SetExclusions(const std::vector<std::string>& patterns);

// Whether the area with `tag` (as AREAFILE.GE holds it) is excluded; every
// area of the file is asked, so that a pattern that matches none is known.
// `carried`: GEcho carries the area on the board, so that its exclusion is
// what keeps it out (such an area is listed by the dry run).
bool Excluded(std::string_view tag, std::uint16_t board, bool carried);

// A warning for each pattern that matched no area of AREAFILE.GE.
void WarnOfUnmatchedExclusions();

// The areas GEcho carries that an exclusion kept out, in index order.
struct ExcludedArea {
    std::string tag;  // code page 437
    std::uint16_t board = 0;
};
const std::vector<ExcludedArea>& ExcludedAreas();

}  // namespace tarno
