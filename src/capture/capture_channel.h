#pragma once
// The capture channel: how the audio sources hand stamped buffers to the recording loop.
// Bounded (512 messages) and multi-producer. Offering never waits and takes no lock, so an
// audio callback can use it; a full channel refuses the message instead. The loop receives
// with a time-out and learns when every sending end is gone.
//
// Handles are cheap to copy; each copy counts as one sending or receiving end. A handle may
// be used from any thread; one handle object is not meant to be shared by threads without
// external ordering of its copy/destruction.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

namespace quorla::capture {

// Which channel of the recording a buffer belongs to.
enum class CaptureSource : std::uint8_t { Microphone = 0, SystemAudio = 1 };

// Mono samples at 16 kHz, starting at `start` on the capture's timeline.
struct AudioBuffer {
    CaptureSource source = CaptureSource::Microphone;
    std::uint64_t start = 0;
    std::vector<float> samples;
    // How many of the first samples lie over the same source's earlier frames and blend from
    // those into these, so that a buffer moved back over its predecessor's end leaves no step.
    std::size_t crossfade = 0;
};

// Queued by the capture manager after the sources stopped.
struct StopMarker {};

using CaptureMessage = std::variant<AudioBuffer, StopMarker>;

inline constexpr std::size_t kCaptureChannelCapacity = 512;

enum class SendError { Full, Closed };         // Closed: no receiving end is left
enum class RecvError { Empty, Disconnected };  // Disconnected: empty and no sending end is left

namespace detail {
class ChannelState;
}

class CaptureSender {
public:
    explicit CaptureSender(std::shared_ptr<detail::ChannelState> state);
    CaptureSender(const CaptureSender& other);
    CaptureSender(CaptureSender&& other) noexcept;
    CaptureSender& operator=(CaptureSender other) noexcept;
    ~CaptureSender();

    // Queues `message` unless the channel is full or has no receiver; never waits.
    std::expected<void, SendError> try_send(CaptureMessage message) const;

private:
    std::shared_ptr<detail::ChannelState> m_state;
};

class CaptureReceiver {
public:
    explicit CaptureReceiver(std::shared_ptr<detail::ChannelState> state);
    CaptureReceiver(const CaptureReceiver& other);
    CaptureReceiver(CaptureReceiver&& other) noexcept;
    CaptureReceiver& operator=(CaptureReceiver other) noexcept;
    ~CaptureReceiver();

    std::expected<CaptureMessage, RecvError> try_recv() const;
    // Waits up to `timeout` for a message; Empty when none came.
    std::expected<CaptureMessage, RecvError> recv_for(std::chrono::nanoseconds timeout) const;

private:
    std::shared_ptr<detail::ChannelState> m_state;
};

struct CaptureChannel {
    CaptureSender sender;
    CaptureReceiver receiver;
};

CaptureChannel make_capture_channel(std::size_t capacity = kCaptureChannelCapacity);

}  // namespace quorla::capture
