// Reading WAV files down to one channel.
#include "transcription/mono_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace {

using quorla::testing::data_chunk;
using quorla::testing::extensible_fmt_chunk;
using quorla::testing::f32le;
using quorla::testing::fmt_chunk;
using quorla::testing::riff;
using quorla::testing::TempDir;
using quorla::testing::u16le;
using quorla::testing::u32le;
using quorla::testing::write_bytes;
using quorla::transcription::MonoWav;

// Frames as (microphone, system) pairs; exact in every integer width below.
const std::vector<std::pair<float, float>> kFrames = {
    {0.0f, 0.0f}, {0.5f, 0.5f}, {-0.5f, 0.25f}, {-1.0f, 0.0f}, {0.25f, -0.75f}};

// Writes v as a little-endian integer scaled by 2^(bits - 1): 0.5 at 16 bits is 16'384, the bytes
// 00 40. The value 1.0 must not be passed, as it scales to one more than the largest sample.
std::string int_sample(float v, int bits, int bytes) {
    const auto scaled = static_cast<std::int64_t>(std::lround(v * std::ldexp(1.0, bits - 1)));
    // 8-bit WAV samples are unsigned with silence at 128, so -1.0 becomes 0 and 0.5 becomes 192.
    // Wider samples are two's complement.
    std::uint32_t raw = bits == 8 ? static_cast<std::uint32_t>(scaled + 128) : static_cast<std::uint32_t>(scaled);
    std::string out;
    // Bytes past the sample width are zero, not a copy of the sign. For -0.5 as 24 bits in 4 bytes
    // this gives 00 00 C0 00, so a reader has to take the sign from the third byte.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(i < (bits + 7) / 8 ? (raw >> (8 * i)) & 0xFF : 0);
    return out;
}

// Two channels are interleaved frame by frame; with one channel the system values are left out.
std::string encode(const std::function<std::string(float)>& sample, int channels) {
    std::string out;
    for (auto [mic, sys] : kFrames) {
        out += sample(mic);
        if (channels == 2) out += sample(sys);
    }
    return out;
}

std::filesystem::path write(const TempDir& dir, std::string_view bytes) {
    const auto path = dir / "audio.wav";
    write_bytes(path, bytes);
    return path;
}

TEST(MonoWav, EveryEncodingReadsAsTheSameMonoValues) {
    struct Case {
        const char* name;
        std::string file;
        int channels;
    };
    auto pcm = [](int bits, int bytes, int channels) {
        // The block size carries the container width: 24 bits in 4 bytes with two channels gives
        // 8, against 6 for packed samples, while the bits field says 24 in both.
        return riff(fmt_chunk(1, channels, 16'000, bits, bytes * channels) +
                    data_chunk(encode([=](float v) { return int_sample(v, bits, bytes); }, channels)));
    };
    const Case cases[] = {
        {"recording layout", riff(extensible_fmt_chunk(3, 2, 16'000, 32, 8) + data_chunk(encode(f32le, 2))), 2},
        {"float mono", riff(fmt_chunk(3, 1, 16'000, 32, 4) + data_chunk(encode(f32le, 1))), 1},
        {"8-bit", pcm(8, 1, 2), 2},
        {"16-bit", pcm(16, 2, 2), 2},
        {"16-bit mono", pcm(16, 2, 1), 1},
        {"24-bit", pcm(24, 3, 2), 2},
        {"24-bit in 4 bytes", pcm(24, 4, 2), 2},
        {"32-bit", pcm(32, 4, 2), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto wav = MonoWav::open(write(dir, c.file));
        ASSERT_TRUE(wav) << wav.error();
        EXPECT_EQ(wav->total_frames(), kFrames.size());
        std::vector<float> mono;
        ASSERT_TRUE(wav->read(0, 100, mono));  // clamped to what there is
        ASSERT_EQ(mono.size(), kFrames.size());
        for (std::size_t i = 0; i < kFrames.size(); ++i) {
            // Stereo is averaged, so frame 2 reads as (-0.5 + 0.25) / 2 = -0.125; a mono file
            // gives -0.5 unchanged.
            const float want = c.channels == 2 ? (kFrames[i].first + kFrames[i].second) / 2 : kFrames[i].first;
            EXPECT_NEAR(mono[i], want, 1e-6) << "frame " << i;
        }
        // Frame 3 is the pair (-1.0, 0.0), hence -0.5 or -1.0 below. The vector still holds the
        // earlier frames, and the size check shows that read replaces them instead of appending.
        ASSERT_TRUE(wav->read(3, 1, mono));
        ASSERT_EQ(mono.size(), 1u);
        EXPECT_NEAR(mono[0], c.channels == 2 ? -0.5f : -1.0f, 1e-6);
    }
}

TEST(MonoWav, NonFiniteSamplesReadAsSilence) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto wav = MonoWav::open(write(dir, riff(extensible_fmt_chunk(3, 2, 16'000, 32, 8) +
                                             data_chunk(f32le(nan) + f32le(0.5f) + f32le(-inf) + f32le(inf)))));
    ASSERT_TRUE(wav) << wav.error();
    std::vector<float> mono;
    ASSERT_TRUE(wav->read(0, 2, mono));
    // Bad samples become zero before the channels are averaged: (0 + 0.5) / 2 = 0.25. Averaging
    // first would lose the good 0.5 to the NaN beside it.
    EXPECT_EQ(mono, (std::vector<float>{0.25f, 0.0f}));
}

TEST(MonoWav, RefusesFilesItCannotOpen) {
    const std::string audio = f32le(0.5f) + f32le(0.5f);
    // Apart from the truncated inputs, a case spoils one property of an otherwise readable file.
    // The RIFX one swaps the first four bytes and keeps the rest, so the refusal can come from
    // nothing else.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Failed to open WAV: Failed to read enough bytes."},
        {std::string("RIFF\x04\0\0\0WAV", 11), "Failed to open WAV: Failed to read enough bytes."},
        {"RIFX" + riff(fmt_chunk(3, 1, 16'000, 32, 4) + data_chunk(audio)).substr(4),
         "Failed to open WAV: not a RIFF WAVE file"},
        {riff(fmt_chunk(3, 1, 16'000, 32, 4)), "Failed to open WAV: Failed to read enough bytes."},
        {riff(data_chunk(audio) + fmt_chunk(3, 1, 16'000, 32, 4)),
         "Failed to open WAV: the data chunk comes before the format chunk"},
        {riff(fmt_chunk(2, 1, 16'000, 4, 4) + data_chunk(audio)), "Failed to open WAV: unsupported audio format 2"},
        {riff(fmt_chunk(3, 1, 44'100, 32, 4) + data_chunk(audio)),
         "Transcription requires 16 kHz audio with at least one channel"},
        {riff(fmt_chunk(3, 0, 16'000, 32, 4) + data_chunk(audio)),
         "Transcription requires 16 kHz audio with at least one channel"},
    };
    for (const auto& [file, error] : cases) {
        SCOPED_TRACE(error);
        TempDir dir;
        auto wav = MonoWav::open(write(dir, file));
        ASSERT_FALSE(wav);
        EXPECT_EQ(wav.error(), error);
    }
    TempDir dir;
    // The part after the prefix is the system's own text for a missing file.
    EXPECT_EQ(MonoWav::open(dir / "absent.wav").error(), "Failed to open WAV: No such file or directory");
}

TEST(MonoWav, ReadFailsOnAudioItCannotDecode) {
    struct Case {
        std::string file;
        std::uint32_t first;
        std::string error;
    };
    // 64 bytes make 16 mono float frames, so position 17 lies past the end. The first case
    // declares 4'000 bytes, exactly the 1'000 frames requested below, and the read runs out after
    // 64.
    const std::string audio(64, '\x10');
    const Case cases[] = {
        {riff(fmt_chunk(3, 1, 16'000, 32, 4) + data_chunk(audio, 4'000)), 0,
         "Invalid WAV audio: Failed to read enough bytes."},
        {riff(fmt_chunk(1, 1, 16'000, 12, 2) + data_chunk(audio)), 0,
         "Invalid WAV audio: unsupported sample width of 12 bits in 2 bytes"},
        {riff(fmt_chunk(3, 1, 16'000, 64, 8) + data_chunk(audio)), 0,
         "Invalid WAV audio: unsupported sample width of 64 bits in 8 bytes"},
        {riff(fmt_chunk(3, 1, 16'000, 32, 4) + data_chunk(audio)), 17,
         "Invalid WAV position: the position is past the end of the audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        auto wav = MonoWav::open(write(dir, c.file));
        // Opening succeeds in all these cases; the fault comes out when samples are read.
        ASSERT_TRUE(wav) << wav.error();
        std::vector<float> mono;
        auto read = wav->read(c.first, 1'000, mono);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

}  // namespace
