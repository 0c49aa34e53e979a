#include "capture/input_route.h"

namespace quorla::capture {

CaptureInput::CaptureInput(MicrophonePlatform platform, CaptureSender sender, std::shared_ptr<CaptureClock> clock,
                           std::shared_ptr<const std::atomic<bool>> follower_stop)
    : m_host(platform.host),
      m_sender(std::move(sender)),
      m_mic(std::move(platform)),
      m_clock(std::move(clock)),
      m_follower_stop(std::move(follower_stop)) {}

Result<std::string> CaptureInput::default_key() { return MicCapture::default_key(*m_host); }

Result<ConnectedInput> CaptureInput::connect() {
    TRY_ASSIGN(std::string name, m_mic.start(m_sender, m_clock, m_follower_stop));
    if (!m_mic.device_key()) return fail("Input identity unavailable");
    return ConnectedInput{*m_mic.device_key(), std::move(name)};
}

FollowingInput::FollowingInput(std::unique_ptr<InputBackend> backend) : m_backend(std::move(backend)) {}

bool FollowingInput::stream_is_good(const Result<std::string>& default_key, bool woke_late) const {
    if (!m_connected_key || m_backend->failed()) return false;
    const std::uint64_t now = m_backend->current_position();
    const std::uint64_t last = m_backend->last_callback_position();
    // A look that itself comes a stall late (our whole process was stopped) cannot tell a
    // stream's silence from its backlog still on the way: the next look judges.
    if (!woke_late && (now > last ? now - last : 0) >= kStallSamples) return false;
    // An unreadable default says nothing about the stream we have: keep it.
    return !default_key || *default_key == *m_connected_key;
}

std::optional<InputStatus> FollowingInput::refresh() {
    const Result<std::string> default_key = m_backend->default_key();
    const std::uint64_t now = m_backend->current_position();
    const bool woke_late = m_last_look && now > *m_last_look && now - *m_last_look >= kStallSamples;
    m_last_look = now;
    if (stream_is_good(default_key, woke_late)) return std::nullopt;

    m_backend->close();
    m_connected_key.reset();

    Result<ConnectedInput> connected =
        default_key ? m_backend->connect() : Result<ConnectedInput>(std::unexpected(default_key.error()));
    bool unchanged = false;
    if (connected) {
        m_connected_key = connected->key;
        // A reconnect to the same device after a stall or an error is not news.
        unchanged = m_name == connected->name && !m_warning;
        m_name = std::move(connected->name);
        m_warning.reset();
    } else {
        Error warning = kInputReconnectWarning + connected.error();
        unchanged = !m_name && m_warning == warning;
        m_name.reset();
        m_warning = std::move(warning);
    }
    if (unchanged) return std::nullopt;
    return status();
}

void FollowingInput::close() {
    m_backend->close();
    m_connected_key.reset();
}

}  // namespace quorla::capture
