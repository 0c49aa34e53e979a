#pragma once
// A scripted audio host for tests: the test decides which input is the default (or that
// there is none, or that the sound system is unreachable), what it reports, which calls fail,
// and plays audio into the streams the code under test opened. Thread-safe: the code under
// test may open and close streams on its own threads while the test delivers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace quorla::platform {

struct FakeInputDeviceSpec {
    std::string id = "fake-input";
    std::string name = "Fake Microphone";
    InputConfig config{48'000, 1, SampleFormat::F32};
    std::optional<std::string> id_error;
    std::optional<std::string> name_error;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
};

// One stream the host built. Delivery reaches the callbacks only while the stream plays and
// is not closed, as with a real host.
class FakeInputStreamControl {
public:
    FakeInputStreamControl(std::string device_id, InputConfig config, InputDataCallback on_data,
                           InputErrorCallback on_error);

    const std::string& device_id() const { return m_device_id; }
    const InputConfig& config() const { return m_config; }
    bool playing() const;
    bool closed() const;

    // True when the data reached the callback. `age`: how long ago its last frame was captured.
    bool deliver(std::span<const std::int16_t> interleaved, BufferAge age = BufferAge::zero());
    bool deliver(std::span<const float> interleaved, BufferAge age = BufferAge::zero());
    bool raise_error(const std::string& error);

    void mark_playing();
    void close();

private:
    bool deliver_samples(InputSamples samples, BufferAge age);

    const std::string m_device_id;
    const InputConfig m_config;
    // Held while a callback runs, so that once `close` returns no callback runs again.
    mutable std::mutex m_mutex;
    InputDataCallback m_on_data;
    InputErrorCallback m_on_error;
    bool m_playing = false;
    bool m_closed = false;
};

class FakeAudioHost final : public AudioHost {
public:
    FakeAudioHost();

    // The default input; none for a machine without one.
    void set_default_device(std::optional<FakeInputDeviceSpec> device);
    // The sound system cannot be reached; none to make it reachable again.
    void set_host_error(std::optional<std::string> error);
    void set_authorization(MicrophoneAuthorization authorization);
    // How access requests are answered; none drops the handler unanswered.
    void set_access_answer(std::optional<bool> answer);

    // Every stream built so far, oldest first.
    std::vector<std::shared_ptr<FakeInputStreamControl>> streams() const;
    // The newest stream that plays and is not closed, if any.
    std::shared_ptr<FakeInputStreamControl> open_stream() const;
    std::size_t default_device_queries() const;
    std::size_t access_requests() const;

    Result<std::unique_ptr<InputDevice>> default_input_device() override;
    MicrophoneAuthorization microphone_authorization() override;
    void request_microphone_access(std::function<void(bool granted)> done) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace quorla::platform
