#pragma once
// Byte-level WAV files for tests: any format, odd chunks, wrong sizes. Independent of the
// application's writer so that tests can check it against the file layout itself.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorla::testing {

inline std::string u16le(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

inline std::string u32le(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}

inline std::uint32_t read_u32le(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return v;
}

inline std::string f32le(float v) { return u32le(std::bit_cast<std::uint32_t>(v)); }

inline std::string f32_samples(std::span<const float> samples) {
    std::string out;
    out.reserve(samples.size() * 4);
    for (float s : samples) out += f32le(s);
    return out;
}

// A chunk with its pad byte when the size is odd.
inline std::string chunk(std::string_view id, std::string_view body) {
    std::string out = std::string(id) + u32le(static_cast<std::uint32_t>(body.size())) + std::string(body);
    if (body.size() % 2 != 0) out += '\0';
    return out;
}

// A data chunk whose size field says `declared` whatever follows.
inline std::string data_chunk(std::string_view payload, std::optional<std::uint32_t> declared = std::nullopt) {
    return "data" + u32le(declared.value_or(static_cast<std::uint32_t>(payload.size()))) + std::string(payload);
}

// The 16-byte format chunk: 1 integer PCM, 3 IEEE float.
inline std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                             std::uint16_t block_align) {
    return chunk("fmt ", u16le(tag) + u16le(channels) + u32le(rate) + u32le(rate * block_align) + u16le(block_align) +
                             u16le(bits));
}

// The 40-byte extensible format chunk whose sub-format identifier starts with `sub_format`.
inline std::string extensible_fmt_chunk(std::uint16_t sub_format, std::uint16_t channels, std::uint32_t rate,
                                        std::uint16_t bits, std::uint16_t block_align) {
    const std::string guid_tail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return chunk("fmt ", u16le(0xFFFE) + u16le(channels) + u32le(rate) + u32le(rate * block_align) +
                             u16le(block_align) + u16le(bits) + u16le(22) + u16le(bits) + u32le(3) + u16le(sub_format) +
                             guid_tail);
}

// "RIFF", the size of what follows, "WAVE" and the chunks.
inline std::string riff(std::string_view chunks) {
    return "RIFF" + u32le(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + std::string(chunks);
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quorla::testing
