#pragma once
// Keeps a recording on whatever input the system has selected. FollowingInput checks the
// default input and the stream's health when asked (once a second, by the follower thread
// of ManagedInput) and reopens the microphone when the default changed, the stream failed or
// it went silent for more than five seconds of the capture clock. It reports a new
// InputStatus only when the device name or the warning changed.
//
// Not thread-safe: a FollowingInput and its backend belong to the follower thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "capture/mic_capture.h"
#include "core/platform_words.h"
#include "core/result.h"

namespace quorla::capture {

// What the owner shows and decides on.
struct InputStatus {
    std::optional<std::string> device_name;  // none while no input is usable
    std::optional<Error> warning;            // with the kind of the failure it names

    bool operator==(const InputStatus&) const = default;
};

inline constexpr const char* kInputReconnectWarning =
    joined_text<"Microphone unavailable. Reconnecting to ", platform_words::kTheComputer, "’s selected input: ">;

// A callback silence of this many timeline samples (just over 5 s) counts as a stall.
inline constexpr std::uint64_t kStallSamples = 80'001;

struct ConnectedInput {
    std::string key;
    std::string name;
};

// The microphone source a FollowingInput drives.
class InputBackend {
public:
    InputBackend() = default;
    InputBackend(const InputBackend&) = delete;
    InputBackend& operator=(const InputBackend&) = delete;
    virtual ~InputBackend() = default;

    // The key of the input the system selects now.
    virtual Result<std::string> default_key() = 0;
    // Opens the selected input.
    virtual Result<ConnectedInput> connect() = 0;
    virtual void close() = 0;
    virtual bool failed() const = 0;
    virtual std::uint64_t last_callback_position() const = 0;
    virtual std::uint64_t current_position() const = 0;
};

// The microphone as an InputBackend.
class CaptureInput final : public InputBackend {
public:
    CaptureInput(MicrophonePlatform platform, CaptureSender sender, std::shared_ptr<CaptureClock> clock,
                 std::shared_ptr<const std::atomic<bool>> follower_stop);

    Result<std::string> default_key() override;
    Result<ConnectedInput> connect() override;
    void close() override { m_mic.stop(); }
    bool failed() const override { return m_mic.failed(); }
    std::uint64_t last_callback_position() const override { return m_mic.last_callback_position(); }
    std::uint64_t current_position() const override { return m_clock->samples_now(); }

private:
    std::shared_ptr<platform::AudioHost> m_host;
    CaptureSender m_sender;
    MicCapture m_mic;
    std::shared_ptr<CaptureClock> m_clock;
    std::shared_ptr<const std::atomic<bool>> m_follower_stop;
};

class FollowingInput {
public:
    // Starts with nothing connected, no name and no warning.
    explicit FollowingInput(std::unique_ptr<InputBackend> backend);

    // Checks the input once; gives the new status when the name or the warning changed.
    std::optional<InputStatus> refresh();
    // Closes the microphone and forgets the connection.
    void close();

    InputStatus status() const { return InputStatus{m_name, m_warning}; }
    // Whether the input needs a look before its regular one: its stream failed, or no input
    // is usable (waiting for the microphone or the sound server to be back).
    bool wants_look() const { return !m_connected_key || m_backend->failed(); }

private:
    bool stream_is_good(const Result<std::string>& default_key, bool woke_late) const;

    std::unique_ptr<InputBackend> m_backend;
    std::optional<std::string> m_connected_key;  // present while a stream we opened is believed good
    std::optional<std::string> m_name;
    std::optional<Error> m_warning;
    std::optional<std::uint64_t> m_last_look;  // timeline position of the previous refresh
};

}  // namespace quorla::capture
