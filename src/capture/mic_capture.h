#pragma once
// The microphone side of a recording: opens the system's default input through the audio
// host, averages each callback's frames to one channel, converts to 16 kHz when the device
// runs at another rate, and stamps the result onto the capture timeline as the microphone
// channel. A MicCapture is driven by one thread (the input follower); its data callback runs
// on the host's thread and only reads the shared flags below.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "core/platform_words.h"
#include "core/result.h"
#include "platform/audio_host.h"
#include "platform/resampler.h"

namespace quorla::capture {

// What the microphone capture needs of the platform.
struct MicrophonePlatform {
    std::shared_ptr<platform::AudioHost> host;
    platform::ResamplerFactory resamplers;
};

inline constexpr const char* kMicrophoneAccessMessage =
    joined_text<"Enable Quorla in ", platform_words::kDesktopSettings,
                " → Privacy & Security → Microphone, then try again.">;

// The refusal of microphone access, with its kind.
inline Error microphone_refused() { return Error(kMicrophoneAccessMessage, ErrorKind::MicrophoneRefused); }

namespace mic {

// Succeeds when microphone access is granted; asks the user when they have not decided yet
// and waits up to `timeout` for the answer. Blocking: run it off the interface's threads.
Status require_permission(platform::AudioHost& host,
                          std::chrono::steady_clock::duration timeout = std::chrono::seconds(120));

}  // namespace mic

struct MicTimeline;

class MicCapture {
public:
    explicit MicCapture(MicrophonePlatform platform);
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;
    ~MicCapture();

    // The name of the default input.
    static Result<std::string> device_name(platform::AudioHost& host);
    // The key of the default input in its default configuration.
    static Result<std::string> default_key(platform::AudioHost& host);
    // "<host id>|<rate>|<channels>|<format>": two keys are equal only when the device and all
    // three parts of its default configuration are.
    static Result<std::string> key(const platform::InputDevice& device, const platform::InputConfig& config);

    // Opens and starts the default input, delivering to `sender` as the microphone. Gives the
    // device's name. A failure after the running flag was raised leaves it raised with no
    // stream; `stop` clears it.
    Result<std::string> start(CaptureSender sender, std::shared_ptr<CaptureClock> clock,
                              std::shared_ptr<const std::atomic<bool>> follower_stop);
    // Closes the stream. Samples still waiting for a full resampler chunk are discarded.
    void stop();

    const std::optional<std::string>& device_key() const { return m_device_key; }
    bool running() const { return m_running->load(std::memory_order_acquire); }
    // Raised by the stream's error callback.
    bool failed() const { return m_failed->load(std::memory_order_acquire); }
    // Timeline position of the latest data callback, or of the start before the first one.
    std::uint64_t last_callback_position() const { return m_last_callback->load(std::memory_order_acquire); }

private:
    MicrophonePlatform m_platform;
    std::unique_ptr<platform::InputStream> m_stream;
    std::optional<std::string> m_device_key;
    // Shared with the callbacks of the current stream. Each start makes fresh ones, so a late
    // callback of an earlier stream cannot touch the state of the new one.
    std::shared_ptr<std::atomic<bool>> m_running;
    std::shared_ptr<std::atomic<bool>> m_failed;
    std::shared_ptr<std::atomic<std::uint64_t>> m_last_callback;
    // Where the microphone's audio lies, across its streams (see MicTimeline).
    std::shared_ptr<MicTimeline> m_timeline;
};

}  // namespace quorla::capture
