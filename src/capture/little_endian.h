/*
 * Each function takes a byte offset and shifts the lowest byte to or from the first position, so
 * the result is the same on any host; callers keep the offset plus the integer's width inside the
 * span.
 */
#pragma once
// Little-endian integers in byte buffers, as RIFF files store them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorla::capture {

inline void put_u16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Widening before the shift keeps a high top byte out of signed int; bytes 10 27 00 00 (hex)
    // read as 10000.
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

}  // namespace quorla::capture
