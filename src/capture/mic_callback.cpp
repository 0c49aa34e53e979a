/*
 * Turns each buffer from the audio host into mono samples on the shared microphone timeline. A
 * block that arrives while capture runs is marked as a sign of life, averaged to one channel, then
 * sent directly or cut into fixed chunks for the resampler. Samples short of a chunk wait in
 * m_pending for the next block, so one stream's blocks must arrive in order and one at a time.
 */
#include "capture/mic_callback.h"

#include <chrono>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "core/log.h"
#include "core/sample_rate.h"

namespace quorla::capture {

MicCallback::MicCallback(Shared shared, CaptureSender sender, std::size_t channels, std::uint32_t sample_rate,
                         std::unique_ptr<platform::Resampler> resampler, platform::SampleFormat format)
    : m_shared(std::move(shared)),
      m_sender(std::move(sender)),
      m_channels(channels),
      m_sample_rate(sample_rate),
      m_resampler(std::move(resampler)),
      m_format(format) {
    // At most 1023 samples stay behind between blocks, so a block of up to 1025 frames fits
    // without reallocating.
    m_pending.reserve(2 * kResampleChunk);
}

void MicCallback::on_data(platform::InputSamples samples, platform::BufferAge age) {
    // A callback racing with a stop (or arriving after it) must neither send nor look alive.
    if (!m_shared.running->load(std::memory_order_acquire) || m_shared.follower_stop->load(std::memory_order_acquire))
        return;
    // Stored before any conversion, so a block that completes no chunk or fails to resample still
    // counts against a stall.
    m_shared.last_callback->store(m_shared.clock->samples_now(), std::memory_order_release);

    std::vector<float> mono = downmix(samples);
    if (!m_resampler) {
        send(std::move(mono), age);
        return;
    }
    resample_and_send(std::move(mono), age);
}

std::vector<float> MicCallback::downmix(platform::InputSamples samples) const {
    std::vector<float> mono;
    if (m_channels == 0) return mono;
    const auto channels = static_cast<float>(m_channels);
    std::visit(
        [&](auto interleaved) {
            using Sample = typename decltype(interleaved)::value_type;
            // Integer division drops an incomplete last frame: 7 samples in 2 channels give 3
            // frames.
            const std::size_t frames = interleaved.size() / m_channels;
            mono.resize(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < m_channels; ++c) {
                    const Sample s = interleaved[f * m_channels + c];
                    // 32767, not 32768: full positive scale is exactly 1.0.
                    if constexpr (std::is_same_v<Sample, std::int16_t>) sum += static_cast<float>(s) / 32767.0f;
                    else sum += s;
                }
                mono[f] = sum / channels;
            }
        },
        samples);
    return mono;
}

void MicCallback::resample_and_send(std::vector<float> mono, platform::BufferAge age) {
    m_pending.insert(m_pending.end(), mono.begin(), mono.end());
    std::size_t offset = 0;
    while (m_pending.size() - offset >= kResampleChunk) {
        auto converted = m_resampler->process(std::span<const float>(m_pending).subspan(offset, kResampleChunk));
        // Advanced before the error check, so a failed chunk is skipped and the loop still ends.
        offset += kResampleChunk;
        // A chunk's output ends where the converter's filter stands: before the last input
        // frame by the filter's delay, and that frame before the block's end by the frames
        // that follow it.
        const std::uint64_t after = m_pending.size() - offset;
        // With 600 samples waiting and 1500 new at 48 kHz, the first chunk leaves 1076 after it
        // (22416 µs) and the second 52 (1083 µs), each plus the filter delay.
        const auto behind =
            platform::BufferAge(m_sample_rate == 0 ? 0 : after * 1'000'000 / m_sample_rate) + filter_delay();
        if (!converted) {
            const char* prefix =
                m_format == platform::SampleFormat::I16 ? "I16 resampling error: " : "Resampling error: ";
            log::error(std::string(prefix) + converted.error());
            continue;  // the chunk is lost; capture goes on
        }
        if (!converted->empty()) send(std::move(*converted), age + behind);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void MicCallback::send(std::vector<float> samples, platform::BufferAge age) {
    // MicCapture::start restarts the timeline under this same mutex, so a late block cannot land
    // in the middle of that.
    std::lock_guard lock(m_shared.timeline->mutex);
    m_shared.timeline->timeline.send(m_sender, CaptureSource::Microphone, std::move(samples), age);
}

platform::BufferAge MicCallback::filter_delay() const {
    const double samples = m_resampler->delay();
    // Written as a negation so that NaN also gives zero instead of reaching the integer cast. The
    // delay counts output samples: 80 at 16 kHz make 5000 µs.
    if (!(samples > 0.0)) return platform::BufferAge(0);
    return platform::BufferAge(static_cast<std::int64_t>(samples * 1'000'000.0 / kSampleRate));
}

}  // namespace quorla::capture
