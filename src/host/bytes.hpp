// Little-endian field access for the fixed binary records of GEcho and
// ProBoard. Every record is read and written through these helpers, byte by
// byte, so the code works on any host byte order and never depends on struct
// packing or alignment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tarno {

using Byte = std::uint8_t;

inline std::uint16_t GetLe16(std::span<const Byte> record, std::size_t offset) {
    return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

inline std::uint32_t GetLe32(std::span<const Byte> record, std::size_t offset) {
    return static_cast<std::uint32_t>(record[offset]) |
           (static_cast<std::uint32_t>(record[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(record[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(record[offset + 3]) << 24);
}

inline void PutLe16(std::span<Byte> record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<Byte>(value & 0xFF);
    record[offset + 1] = static_cast<Byte>(value >> 8);
}

inline void PutLe32(std::span<Byte> record, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        record[offset + i] = static_cast<Byte>((value >> (8 * i)) & 0xFF);
    }
}

// The text of a fixed-width field that ends in a NUL byte: the bytes before the
// first NUL, or the whole field when it holds none.
inline std::string_view FieldText(std::span<const Byte> field) {
    const auto nul = std::find(field.begin(), field.end(), Byte{0});
    return {reinterpret_cast<const char*>(field.data()),
            static_cast<std::size_t>(nul - field.begin())};
}

// Copies the first `count` bytes of `source` raw (bytes after a NUL included)
// into `target` at `offset`, followed by one NUL byte. This is how every text
// field of the ProBoard records is filled: a cut, then a terminator.
inline void PutCutField(std::span<Byte> target, std::size_t offset, std::span<const Byte> source,
                        std::size_t count) {
    const std::size_t taken = std::min(count, source.size());
    std::copy_n(source.begin(), taken, target.begin() + static_cast<std::ptrdiff_t>(offset));
    target[offset + count] = 0;
}

// The same for a text held in memory: at most `count` characters, then a NUL.
inline void PutCutText(std::span<Byte> target, std::size_t offset, std::string_view text,
                       std::size_t count) {
    const std::size_t taken = std::min(count, text.size());
    // (Copied as bytes in one piece: copying chars into bytes goes one by
    // one, and every area's path is copied so.)
    if (taken > 0) std::memcpy(target.subspan(offset, taken).data(), text.data(), taken);
    target[offset + taken] = 0;
}

}  // namespace tarno
