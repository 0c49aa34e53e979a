#include "capture/mic_capture.h"

#include <fmt/format.h>

#include "capture/mic_callback.h"
#include "capture/one_shot.h"
#include "core/log.h"
#include "core/sample_rate.h"

namespace quorla::capture {
namespace {

constexpr char kNoInputDevice[] = "No input device available";

// The default input, or why there is none to use.
Result<std::unique_ptr<platform::InputDevice>> require_default_input(platform::AudioHost& host) {
    TRY_ASSIGN(auto device, host.default_input_device());
    if (!device) return fail(kNoInputDevice);
    return device;
}

}  // namespace

Status mic::require_permission(platform::AudioHost& host, std::chrono::steady_clock::duration timeout) {
    switch (host.microphone_authorization()) {
        case platform::MicrophoneAuthorization::Authorized: return {};
        case platform::MicrophoneAuthorization::NotDetermined: {
            auto [sender, receiver] = OneShot<bool>::make();
            // The handler owns the sending side: a host that drops it unanswered wakes us at once.
            auto shared_sender = std::make_shared<OneShot<bool>::Sender>(std::move(sender));
            host.request_microphone_access([shared_sender](bool granted) { shared_sender->send(granted); });
            shared_sender.reset();
            if (receiver.receive_for(timeout) == std::optional<bool>(true)) return {};
            return fail(microphone_refused());
        }
        case platform::MicrophoneAuthorization::Restricted:
        case platform::MicrophoneAuthorization::Denied: break;
    }
    return fail(microphone_refused());
}

MicCapture::MicCapture(MicrophonePlatform platform)
    : m_platform(std::move(platform)),
      m_running(std::make_shared<std::atomic<bool>>(false)),
      m_failed(std::make_shared<std::atomic<bool>>(false)),
      m_last_callback(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

MicCapture::~MicCapture() { stop(); }

Result<std::string> MicCapture::device_name(platform::AudioHost& host) {
    TRY_ASSIGN(auto device, require_default_input(host));
    auto name = device->name();
    if (!name) return fail("Failed to get device description: " + name.error());
    return *name;
}

Result<std::string> MicCapture::default_key(platform::AudioHost& host) {
    TRY_ASSIGN(auto device, require_default_input(host));
    auto config = device->default_input_config();
    if (!config) return fail("Input is not ready: " + config.error());
    return key(*device, *config);
}

Result<std::string> MicCapture::key(const platform::InputDevice& device, const platform::InputConfig& config) {
    auto id = device.id();
    if (!id) return fail("Could not identify microphone: " + id.error());
    return fmt::format("{}|{}|{}|{}", *id, config.sample_rate, config.channels,
                       platform::sample_format_name(config.format));
}

Result<std::string> MicCapture::start(CaptureSender sender, std::shared_ptr<CaptureClock> clock,
                                      std::shared_ptr<const std::atomic<bool>> follower_stop) {
    platform::AudioHost& host = *m_platform.host;
    TRY_ASSIGN(auto device, require_default_input(host));
    // Checked only, never asked here: the prompt belongs to the recording start.
    if (host.microphone_authorization() != platform::MicrophoneAuthorization::Authorized)
        return fail(microphone_refused());

    const std::string name = device->name().value_or("Unknown device");
    log::info("Using input device: " + name);

    auto config_result = device->default_input_config();
    if (!config_result) return fail("Failed to get default input config: " + config_result.error());
    const platform::InputConfig config = *config_result;
    TRY_ASSIGN(std::string device_key, key(*device, config));
    const auto format_name = platform::sample_format_name(config.format);
    log::info(fmt::format("Input config: sample_rate={}, channels={}, format={}", config.sample_rate, config.channels,
                          format_name));

    m_running = std::make_shared<std::atomic<bool>>(false);
    m_failed = std::make_shared<std::atomic<bool>>(false);
    m_last_callback = std::make_shared<std::atomic<std::uint64_t>>(clock->samples_now());
    m_running->store(true, std::memory_order_release);

    const bool resample = config.sample_rate != kSampleRate;
    log::info(fmt::format("Resampling: {} (source={}Hz, target={}Hz)", resample, config.sample_rate, kSampleRate));

    const char* resampler_error = nullptr;
    switch (config.format) {
        case platform::SampleFormat::I16: resampler_error = "Failed to create I16 resampler: "; break;
        case platform::SampleFormat::F32: resampler_error = "Failed to create resampler: "; break;
        default: return fail(fmt::format("Unsupported sample format: {}", format_name));
    }
    std::unique_ptr<platform::Resampler> resampler;
    if (resample) {
        auto created = m_platform.resamplers(platform::ResamplerSpec{
            .input_rate = static_cast<double>(config.sample_rate),
            .output_rate = static_cast<double>(kSampleRate),
            .chunk_frames = kResampleChunk,
            .sub_chunks = 1,
            .channels = 1,
        });
        if (!created) return fail(resampler_error + created.error());
        resampler = std::move(*created);
    }

    // A stream after the first on the same clock continues the microphone's timeline.
    if (!m_timeline || m_timeline->clock != clock) {
        m_timeline = std::make_shared<MicTimeline>(clock);
    } else {
        std::lock_guard lock(m_timeline->mutex);
        m_timeline->timeline.restart();
    }
    auto callback = std::make_shared<MicCallback>(
        MicCallback::Shared{m_running, std::move(follower_stop), m_last_callback, clock, m_timeline}, std::move(sender),
        config.channels, config.sample_rate, std::move(resampler), config.format);
    auto on_data = [callback](platform::InputSamples samples, platform::BufferAge age) {
        callback->on_data(samples, age);
    };
    auto on_error = [failed = m_failed](const std::string& error) {
        // The input reopens the stream (a lost sound server is waited for): a failure is said
        // where the recording cannot go on, not here.
        log::warn("Audio stream error: " + error);
        failed->store(true, std::memory_order_release);
    };

    auto stream = device->build_input_stream(config, std::move(on_data), std::move(on_error));
    if (!stream) return fail("Failed to build input stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) return fail("Failed to start stream: " + played.error());

    m_stream = std::move(*stream);
    m_device_key = std::move(device_key);
    log::info("Mic capture started on: " + name);
    return name;
}

void MicCapture::stop() {
    // The stream is closed first: a host that holds back what it read (to date it) hands it
    // over as it closes, and no callback runs once it is closed. The flag then keeps a stray
    // callback of a host that does not wait for its callbacks from sending anything.
    if (auto stream = std::move(m_stream)) {
        stream.reset();
        log::info("Mic capture stopped");
    }
    m_running->store(false, std::memory_order_release);
    m_device_key.reset();
}

}  // namespace quorla::capture
