// The heap. DOS could tell the largest block still to be had; this host
// can't, so a block is simply requested and a refusal reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/bytes.hpp"

namespace tarno::host {

// A zeroed block of `size` bytes, or empty when the heap refuses it.
std::optional<std::vector<Byte>> ObtainBlock(std::size_t size);

// An allocator that leaves the elements a vector adds without a value as
// they are, where std::allocator zeroes them: a file's image that a read
// fills whole is then written once, by the read, not zeroed first (megabytes
// for a large MSGAREAS.PB). An element given a value (resize(n, 0),
// push_back) gets it as always.
template <typename T>
struct LeftAsAllocated : std::allocator<T> {
    static_assert(std::is_trivially_default_constructible_v<T>);
    LeftAsAllocated() = default;
    template <typename U>
    LeftAsAllocated(const LeftAsAllocated<U>& /*other*/) noexcept {}
    // (An element of a type without a constructor needs none: the block
    // holds it once allocated.)
    template <typename U>
    void construct(U* /*at*/) noexcept {}
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        std::construct_at(at, std::forward<Args>(args)...);
    }
};

// Bytes read from a file into memory whole: every byte that resize(n) adds
// must be read into before it is used.
using ReadBytes = std::vector<Byte, LeftAsAllocated<Byte>>;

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
