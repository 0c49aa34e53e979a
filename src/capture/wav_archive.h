#pragma once
// The recording file: RIFF WAVE with a 68-byte extensible header, 2 channels (0 microphone,
// 1 system audio), 16,000 Hz, IEEE float 32-bit, little-endian. The capture loop writes it with
// `WavWriter`; `repair_wav` makes the header of an interrupted recording describe the audio that
// is actually on disk. Reading it down to one channel is transcription's `MonoWav`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "capture/unique_fd.h"
#include "core/result.h"

namespace quorla::capture::archive {

inline constexpr std::uint32_t kSampleRate = 16'000;
inline constexpr std::uint16_t kChannels = 2;
inline constexpr std::uint32_t kBytesPerFrame = 8;
inline constexpr std::size_t kHeaderBytes = 68;

// The 68 header bytes for a data chunk of `data_bytes` bytes.
std::array<std::uint8_t, kHeaderBytes> wav_header(std::uint32_t data_bytes);

// Writes one recording file. Frames are buffered in memory; `flush` hands them to the operating
// system and brings both size fields of the header up to date, so a file cut short by a crash
// holds at least what the last flush described. Not thread-safe: the recording thread owns it.
class WavWriter {
public:
    // Creates the file (truncating an existing one) and writes the header describing no audio.
    static Result<WavWriter> create(const std::filesystem::path& path);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Finalises a writer that was not finalised, ignoring errors: callers that care call
    // `finalize` themselves.
    ~WavWriter();

    // Appends one frame. A non-finite sample is written as 0.0 and samples are clamped to
    // [-1, 1], so the file never holds a value its readers would have to guard against.
    Status write_frame(float microphone, float system);

    // Writes buffered frames and rewrites both size fields.
    Status flush();

    // Flushes, then forces the file's data and header to stable storage on the writer's own
    // descriptor, so that a power loss keeps what the header describes.
    Status sync();

    // Flushes and closes the file; later calls fail.
    Status finalize();

    // Frames accepted so far, flushed or not, less those of a buffer whose write failed.
    std::uint32_t frames_written() const { return m_frames; }

    // Whether a write failed because the disk (or the user's quota) was full. The frames of
    // that write are not in the file, and the file still ends on a whole frame.
    bool out_of_space() const { return m_out_of_space; }

private:
    explicit WavWriter(UniqueFd fd);
    Status write_buffer();

    UniqueFd m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_frames = 0;
    bool m_out_of_space = false;
};

// Rewrites the header of a recording file so that it describes the audio on disk: the data chunk
// is taken to run to the end of the file, a partly written last frame is cut off and both size
// fields are set. Audio bytes are never rewritten and whole frames are never cut. Walks any RIFF
// WAVE file with a 16 kHz integer or float format; the file is changed in place, never created.
Status repair_wav(const std::filesystem::path& path);

}  // namespace quorla::capture::archive
