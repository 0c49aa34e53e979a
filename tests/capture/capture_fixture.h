#pragma once
// Shared set-up of the capture tests: scripted platform, a clock that moves only when told,
// and helpers to read what reached the capture channel.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "capture/mic_capture.h"
#include "platform/fakes/fake_audio_host.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_resampler.h"
#include "platform/fakes/fake_system_audio_source.h"
#include "support/poll.h"

namespace quorla::capture::testing {

struct CaptureFixture {
    std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<platform::FakeSystemAudioSource> system_audio = std::make_shared<platform::FakeSystemAudioSource>();
    platform::FakeResamplers resamplers;
    std::shared_ptr<platform::FakeClock> fake_clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<CaptureClock> clock = std::make_shared<CaptureClock>(fake_clock);
    CaptureChannel channel = make_capture_channel();

    MicrophonePlatform microphone() const { return MicrophonePlatform{host, resamplers.factory()}; }
};

// Every message waiting on the channel, in order.
inline std::vector<CaptureMessage> drain(const CaptureReceiver& receiver) {
    std::vector<CaptureMessage> messages;
    while (auto message = receiver.try_recv()) messages.push_back(std::move(*message));
    return messages;
}

inline std::vector<AudioBuffer> drain_buffers(const CaptureReceiver& receiver) {
    std::vector<AudioBuffer> buffers;
    for (auto& message : drain(receiver))
        if (auto* buffer = std::get_if<AudioBuffer>(&message)) buffers.push_back(std::move(*buffer));
    return buffers;
}

// Polls `condition` until it holds or `limit` passes; for work done by other threads.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return static_cast<bool>(quorla::testing::poll_until(condition, limit));
}

}  // namespace quorla::capture::testing
