/*
 * Block requests and record accounting draw on one shared budget when a limit is set; without one,
 * only real allocation can fail.
 */
#include "host/memory.hpp"

#include <new>

namespace tarno::host {

namespace {
std::optional<std::size_t> heapLeft;

bool Take(std::size_t size) {
    if (!heapLeft) return true;
    // Compared before subtracting, so the unsigned budget can't wrap: with 10 left, 12 is refused
    // and 10 stays.
    if (size > *heapLeft) return false;
    *heapLeft -= size;
    return true;
}
}  // namespace

std::optional<std::vector<Byte>> ObtainBlock(std::size_t size) {
    if (!Take(size)) return std::nullopt;
    try {
        return std::vector<Byte>(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::size_t SizeInMemory(std::uint64_t fileSize) {
    if (fileSize > std::vector<Byte>().max_size()) throw std::bad_alloc();
    return static_cast<std::size_t>(fileSize);
}

void AccountHeap(std::size_t size) {
    if (!Take(size)) throw std::bad_alloc();
}

void LimitHeapForTesting(std::optional<std::size_t> bytes) { heapLeft = bytes; }

}  // namespace tarno::host
