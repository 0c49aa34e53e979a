/*
 * Stands in for the sound system with state that the host and its devices share. A query for the
 * default input copies the scripted spec into a device, building a stream from that device makes a
 * control, and the control is shared by the stream and the host's list. The code under test holds
 * the stream while the test feeds audio through the control. Play must succeed before data gets
 * through, and destroying the stream closes the control.
 */
#include "platform/fakes/fake_audio_host.h"

namespace quorla::platform {

// Held by shared pointer from the host and each device, so a device can still list its streams
// here after the host is gone.
struct FakeAudioHost::State {
    mutable std::mutex mutex;
    std::optional<FakeInputDeviceSpec> device;
    std::optional<std::string> host_error;
    MicrophoneAuthorization authorization = MicrophoneAuthorization::Authorized;
    std::optional<bool> access_answer = true;
    std::vector<std::shared_ptr<FakeInputStreamControl>> streams;
    std::size_t default_device_queries = 0;
    std::size_t access_requests = 0;
};

namespace {

// The end of a stream that the code under test owns. Destroying it closes the control, which
// itself lives on in the host's list for the test to inspect.
class FakeStream final : public InputStream {
public:
    explicit FakeStream(std::shared_ptr<FakeInputStreamControl> control, std::optional<std::string> play_error)
        : m_control(std::move(control)), m_play_error(std::move(play_error)) {}
    ~FakeStream() override { m_control->close(); }

    Status play() override {
        // On a scripted error the control is never marked as playing, so deliver keeps returning
        // false.
        if (m_play_error) return fail(*m_play_error);
        m_control->mark_playing();
        return {};
    }

private:
    std::shared_ptr<FakeInputStreamControl> m_control;
    std::optional<std::string> m_play_error;
};

// Works on its own copy of the spec: a later set_default_device changes what the next query
// returns, not a device already handed out.
class FakeDevice final : public InputDevice {
public:
    FakeDevice(FakeInputDeviceSpec spec, std::shared_ptr<FakeAudioHost::State> host)
        : m_spec(std::move(spec)), m_host(std::move(host)) {}

    Result<std::string> id() const override {
        if (m_spec.id_error) return fail(*m_spec.id_error);
        return m_spec.id;
    }
    Result<std::string> name() const override {
        if (m_spec.name_error) return fail(*m_spec.name_error);
        return m_spec.name;
    }
    Result<InputConfig> default_input_config() const override {
        if (m_spec.config_error) return fail(*m_spec.config_error);
        return m_spec.config;
    }
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, InputDataCallback on_data,
                                                            InputErrorCallback on_error) override {
        // A failed build returns before a control exists, so streams() does not show the attempt.
        if (m_spec.build_error) return fail(*m_spec.build_error);
        auto control =
            std::make_shared<FakeInputStreamControl>(m_spec.id, config, std::move(on_data), std::move(on_error));
        {
            // Listed as soon as it is built, so streams() also holds streams that were never
            // played.
            std::lock_guard lock(m_host->mutex);
            m_host->streams.push_back(control);
        }
        return std::make_unique<FakeStream>(std::move(control), m_spec.play_error);
    }

private:
    FakeInputDeviceSpec m_spec;
    std::shared_ptr<FakeAudioHost::State> m_host;
};

}  // namespace

FakeInputStreamControl::FakeInputStreamControl(std::string device_id, InputConfig config, InputDataCallback on_data,
                                               InputErrorCallback on_error)
    : m_device_id(std::move(device_id)),
      m_config(config),
      m_on_data(std::move(on_data)),
      m_on_error(std::move(on_error)) {}

bool FakeInputStreamControl::playing() const {
    std::lock_guard lock(m_mutex);
    return m_playing;
}

bool FakeInputStreamControl::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool FakeInputStreamControl::deliver(std::span<const std::int16_t> interleaved, BufferAge age) {
    return deliver_samples(interleaved, age);
}

bool FakeInputStreamControl::deliver(std::span<const float> interleaved, BufferAge age) {
    return deliver_samples(interleaved, age);
}

// The mutex stays locked while the callback runs, so a close on another thread waits for it to
// finish. The callback must therefore not destroy its own stream or call this control, since the
// mutex is not recursive.
bool FakeInputStreamControl::deliver_samples(InputSamples samples, BufferAge age) {
    std::lock_guard lock(m_mutex);
    if (!m_playing || m_closed) return false;
    m_on_data(samples, age);
    return true;
}

bool FakeInputStreamControl::raise_error(const std::string& error) {
    std::lock_guard lock(m_mutex);
    // Unlike data, an error needs no playing stream: one that is built but not yet played can
    // already report it.
    if (m_closed) return false;
    m_on_error(error);
    return true;
}

void FakeInputStreamControl::mark_playing() {
    std::lock_guard lock(m_mutex);
    m_playing = true;
}

void FakeInputStreamControl::close() {
    // Declared outside the locked block so that they outlive the lock. Once the closed flag is
    // set, deliver and raise_error return before they touch the emptied members.
    InputDataCallback on_data;
    InputErrorCallback on_error;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        on_data = std::move(m_on_data);
        on_error = std::move(m_on_error);
    }
    // The callbacks (and what they own) die here, outside the lock, as when a real stream is released.
}

FakeAudioHost::FakeAudioHost() : m_state(std::make_shared<State>()) {}

void FakeAudioHost::set_default_device(std::optional<FakeInputDeviceSpec> device) {
    std::lock_guard lock(m_state->mutex);
    m_state->device = std::move(device);
}

void FakeAudioHost::set_host_error(std::optional<std::string> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->host_error = std::move(error);
}

void FakeAudioHost::set_authorization(MicrophoneAuthorization authorization) {
    std::lock_guard lock(m_state->mutex);
    m_state->authorization = authorization;
}

void FakeAudioHost::set_access_answer(std::optional<bool> answer) {
    std::lock_guard lock(m_state->mutex);
    m_state->access_answer = answer;
}

std::vector<std::shared_ptr<FakeInputStreamControl>> FakeAudioHost::streams() const {
    std::lock_guard lock(m_state->mutex);
    // Copies the list but shares the controls; closed streams stay in it, so the count only grows.
    return m_state->streams;
}

std::shared_ptr<FakeInputStreamControl> FakeAudioHost::open_stream() const {
    std::lock_guard lock(m_state->mutex);
    // Searches from the newest back: with A playing, B closed and C built but not played, the
    // answer is A. Each control's mutex is taken while the host's is held.
    for (auto it = m_state->streams.rbegin(); it != m_state->streams.rend(); ++it)
        if ((*it)->playing() && !(*it)->closed()) return *it;
    return nullptr;
}

std::size_t FakeAudioHost::default_device_queries() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->default_device_queries;
}

std::size_t FakeAudioHost::access_requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->access_requests;
}

Result<std::unique_ptr<InputDevice>> FakeAudioHost::default_input_device() {
    std::lock_guard lock(m_state->mutex);
    // Counted before the outcome is known, so failed queries and those that find no device count
    // too.
    ++m_state->default_device_queries;
    if (m_state->host_error) return fail(*m_state->host_error);
    // No device is a success holding a null pointer, distinct from the host error above, so
    // callers have to check both.
    if (!m_state->device) return std::unique_ptr<InputDevice>();
    return std::make_unique<FakeDevice>(*m_state->device, m_state);
}

MicrophoneAuthorization FakeAudioHost::microphone_authorization() {
    std::lock_guard lock(m_state->mutex);
    return m_state->authorization;
}

void FakeAudioHost::request_microphone_access(std::function<void(bool granted)> done) {
    std::optional<bool> answer;
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->access_requests;
        // The answer is copied out so that `done` runs without the lock and may call the host
        // again. It runs on the caller's thread, before this method returns.
        answer = m_state->access_answer;
    }
    if (answer) done(*answer);
    // Otherwise `done` is dropped here unanswered.
}

}  // namespace quorla::platform
