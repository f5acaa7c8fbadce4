// The heap. DOS could tell the largest block still to be had; this host
// can't, so a block is simply requested and a refusal reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/bytes.hpp"

namespace tarno::host {

// A zeroed block of `size` bytes, or empty when the heap refuses it.
std::optional<std::vector<Byte>> ObtainBlock(std::size_t size);

// The size of a block that holds `fileSize` bytes of a file. A file can be
// larger than this host's address space could ever hold (on a 32-bit host,
// 2 GiB and more): such a file exhausts the heap, std::bad_alloc, instead of
// having its size cut to fit a std::size_t.
std::size_t SizeInMemory(std::uint64_t fileSize);

// Accounts for `size` bytes taken from the heap for the run's records; throws
// std::bad_alloc when the heap (or the test limit) is exhausted.
void AccountHeap(std::size_t size);

// Test seam: a limit on the bytes ObtainBlock and AccountHeap may hand out
// from now on; empty for none.
void LimitHeapForTesting(std::optional<std::size_t> bytes);

}  // namespace tarno::host
