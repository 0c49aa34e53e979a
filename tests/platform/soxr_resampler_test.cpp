/*
 * Checks the soxr resampler by streaming audio through it and measuring what comes back. A sine
 * tone passes through one resampler per input rate, chunk after chunk, and the joined output is
 * judged by amount, pitch and level. Settings and chunk lengths it cannot serve must give an exact
 * error text.
 */
#include "platform/linux/soxr_resampler.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace quorla::platform {
namespace {

ResamplerSpec mono_to_16k(double input_rate) {
    return ResamplerSpec{
        .input_rate = input_rate, .output_rate = 16'000, .chunk_frames = 1'024, .sub_chunks = 1, .channels = 1};
}

// Feeds two seconds of a 1 kHz tone in fixed 1,024-frame chunks and checks what comes out at
// 16 kHz: the right amount, the same pitch, the same level.
TEST(SoxrResamplerTest, ConvertsCommonDeviceRatesToSixteenKilohertz) {
    for (const double rate : {48'000.0, 44'100.0, 32'000.0, 8'000.0}) {
        SCOPED_TRACE(rate);
        auto resampler = make_soxr_resampler(mono_to_16k(rate));
        ASSERT_TRUE(resampler) << resampler.error();

        // Whole chunks only: at 48,000 Hz, 93.75 becomes 93, so 95,232 frames go in and about
        // 31,744 should come out.
        const std::size_t chunks = static_cast<std::size_t>(2 * rate / 1'024);
        std::vector<float> out;
        // Runs on across chunks, so the tone has no jump where two of them meet.
        std::size_t phase = 0;
        for (std::size_t c = 0; c < chunks; ++c) {
            std::vector<float> chunk(1'024);
            for (auto& s : chunk)
                s = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1'000 * phase++ / rate));
            auto converted = (*resampler)->process(chunk);
            ASSERT_TRUE(converted) << converted.error();
            out.insert(out.end(), converted->begin(), converted->end());
        }

        const double expected = chunks * 1'024 * 16'000 / rate;
        EXPECT_NEAR(static_cast<double>(out.size()), expected, 0.05 * expected) << "only the filter delay is held back";

        // Past the filter's start-up, measure pitch and level.
        const std::vector<float> steady(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 4), out.end());
        // Each rise through zero marks one period, so crossings per output second give the pitch.
        std::size_t rising = 0;
        double energy = 0;
        for (std::size_t i = 1; i < steady.size(); ++i) rising += steady[i - 1] < 0 && steady[i] >= 0;
        for (float s : steady) energy += static_cast<double>(s) * s;
        EXPECT_NEAR(rising * 16'000.0 / static_cast<double>(steady.size()), 1'000.0, 15.0);
        // A sine with peak 0.5 has a root mean square of 0.5 / √2, about 0.354.
        EXPECT_NEAR(std::sqrt(energy / static_cast<double>(steady.size())), 0.5 / std::numbers::sqrt2, 0.02);
    }
}

TEST(SoxrResamplerTest, RefusesWhatItCannotServe) {
    auto stereo = mono_to_16k(48'000);
    stereo.channels = 2;
    EXPECT_EQ(make_soxr_resampler(stereo).error(), "only one channel is supported");
    EXPECT_EQ(make_soxr_resampler(mono_to_16k(0)).error(), "invalid resampler settings");

    auto resampler = make_soxr_resampler(mono_to_16k(48'000));
    ASSERT_TRUE(resampler);
    const std::vector<float> short_chunk(1'000, 0.0f);
    EXPECT_EQ((*resampler)->process(short_chunk).error(), "expected 1024 frames, got 1000");
}

}  // namespace
}  // namespace quorla::platform
