#pragma once
// The microphone's data path, run by the audio host for every buffer: downmix, resample in
// fixed chunks, stamp and offer. It takes no lock and never waits.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "capture/capture_timeline.h"
#include "platform/audio_host.h"
#include "platform/resampler.h"

namespace quorla::capture {

// Input frames per resampler call.
inline constexpr std::size_t kResampleChunk = 1024;

// The microphone's timeline, kept across the streams of one capture: a new stream's first
// buffer is placed against where the old one ended, blended over its last frames or in from
// the hole between them, instead of starting hard. The lock only ever meets a late callback
// of the stream before.
struct MicTimeline {
    explicit MicTimeline(std::shared_ptr<CaptureClock> clock) : clock(clock), timeline(std::move(clock)) {}
    std::shared_ptr<CaptureClock> clock;
    std::mutex mutex;
    CaptureTimeline timeline;
};

// Owned by the data callback of one stream, for as long as the stream lives.
class MicCallback {
public:
    struct Shared {
        std::shared_ptr<std::atomic<bool>> running;
        std::shared_ptr<const std::atomic<bool>> follower_stop;
        std::shared_ptr<std::atomic<std::uint64_t>> last_callback;
        std::shared_ptr<CaptureClock> clock;
        std::shared_ptr<MicTimeline> timeline;
    };

    // `resampler` is null when the device already runs at 16 kHz (`sample_rate`).
    MicCallback(Shared shared, CaptureSender sender, std::size_t channels, std::uint32_t sample_rate,
                std::unique_ptr<platform::Resampler> resampler, platform::SampleFormat format);

    // `age`: how long ago the block's last frame was captured.
    void on_data(platform::InputSamples samples, platform::BufferAge age);

private:
    std::vector<float> downmix(platform::InputSamples samples) const;
    void resample_and_send(std::vector<float> mono, platform::BufferAge age);
    void send(std::vector<float> samples, platform::BufferAge age);
    // What the converter's filter holds back, as time on the timeline.
    platform::BufferAge filter_delay() const;

    Shared m_shared;
    CaptureSender m_sender;
    std::size_t m_channels;
    std::uint32_t m_sample_rate;
    std::unique_ptr<platform::Resampler> m_resampler;
    platform::SampleFormat m_format;
    std::vector<float> m_pending;  // mono samples short of a full chunk
};

}  // namespace quorla::capture
