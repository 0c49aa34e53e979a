#pragma once
// Reads a WAV file down to one channel of 32-bit float samples at 16 kHz, for speech recognition
// and speaker labelling. Positions and counts are frames (one sample per channel).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/result.h"

namespace quorla::transcription {

enum class SampleFormat { Integer, Float };

// An open WAV file. Not thread-safe; one reader per thread.
class MonoWav {
public:
    // Opens the file and reads its header; refuses anything but 16 kHz with at least one channel.
    static Result<MonoWav> open(const std::filesystem::path& path);

    // Replaces the contents of `out` with one value per frame from `first_frame` on: the mean of
    // the frame's channels. At most `frame_count` frames, fewer when the audio ends first. A
    // sample that is not a finite number reads as silence. `out` is passed in so that its storage
    // can serve many reads.
    Status read(std::uint32_t first_frame, std::uint32_t frame_count, std::vector<float>& out);

    std::uint32_t sample_rate() const { return m_sample_rate; }
    std::uint16_t channels() const { return m_channels; }
    std::uint16_t bits_per_sample() const { return m_bits_per_sample; }
    SampleFormat sample_format() const { return m_format; }
    // Samples in the data chunk, all channels together.
    std::uint32_t total_samples() const { return m_total_samples; }
    std::uint32_t total_frames() const { return m_channels == 0 ? 0 : m_total_samples / m_channels; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    MonoWav() = default;
    Status read_header();

    FilePtr m_file;
    std::uint32_t m_sample_rate = 0;
    std::uint16_t m_channels = 0;
    std::uint16_t m_bits_per_sample = 0;
    std::uint16_t m_block_align = 0;
    std::uint16_t m_bytes_per_sample = 0;
    SampleFormat m_format = SampleFormat::Integer;
    std::uint64_t m_data_offset = 0;
    std::uint32_t m_total_samples = 0;
    std::vector<unsigned char> m_scratch;
};

}  // namespace quorla::transcription
