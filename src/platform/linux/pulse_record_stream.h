#pragma once
// A recording stream on one pulse source, delivering raw bytes in the requested sample
// format. Shared by the microphone (a real source) and the system audio (a sink's monitor).
//
// Thread contract: open/start/stop/destruction from any one thread at a time; the handlers
// run on the connection's loop thread. `stop` and the destructor first hand over what the
// stream still holds; once they returned, no handler runs again, and the destructor releases
// them.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/linux/pulse_connection.h"

namespace quorla::platform::pulse {

// What a recorded source's frames are, for when they were heard. The server may hold a
// stream's frames back before it sends them: a capture's (a device, or a source made from
// another, such as a remapped one) for as long as it could still rewind them, so they were
// heard that long before they arrive; a monitor's only while its output has not played them,
// so they arrive about when they are heard.
enum class RecordedSource { Capture, Monitor };

class PulseRecordStream {
public:
    // A fragment with how long ago its last frame was captured.
    using DataHandler = std::function<void(std::span<const std::byte>, BufferAge)>;
    // Called once when a running stream fails (device gone, server gone).
    using ErrorHandler = std::function<void(const std::string&)>;

    PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::string source, RecordedSource kind,
                      pa_sample_spec spec, std::string stream_name, DataHandler on_data, ErrorHandler on_error);
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;
    ~PulseRecordStream();

    // Connects the stream for recording and waits until it runs. Error: pulse's text.
    Status start();
    // Disconnects it. Error: pulse's text.
    Status stop();

private:
    static void on_state(pa_stream* stream, void* self);
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_source_output(pa_context* context, const pa_source_output_info* info, int eol, void* self);
    static void on_timing(pa_stream* stream, int success, void* self);
    static void on_hold_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
    // A fragment read from the server and not yet handed over: on PipeWire, those after a
    // stream's first second are held for kHoldAhead, so that the arrivals after them tell
    // whether the server lost frames before them.
    struct Held {
        std::vector<std::byte> bytes;  // empty for a hole
        std::size_t length = 0;
        MonotonicInstant read_at{};      // when it was taken from the server
        BufferAge position{};            // the stream's count up to its last frame
        MonotonicInstant as_if_now{};    // when the stream began, by its arrival
        std::optional<BufferAge> bound;  // pulse's age of its last frame when it was read
    };
    // Hands every readable fragment to the data handler.
    void deliver();
    // Counts the next `length` bytes, which arrived at `arrived`, as read, and holds them.
    void take(const void* data, std::size_t length, MonotonicInstant arrived);
    // Hands over the held fragments that waited long enough (all of them with `all`).
    void release(bool all);
    // When the held fragment `at`'s last frame was captured, as an age now; none when that is not
    // known (it is left out).
    std::optional<BufferAge> age_of(std::size_t at, MonotonicInstant now);
    void arm_hold_timer();
    // Whether the next `length` bytes, which arrived at `arrived`, can be dated now: frames of
    // a backlog wait for timing the server gave after they arrived.
    bool can_date(std::size_t length, MonotonicInstant arrived) const;
    // Asks the server for its timing unless a question is on its way; false when it cannot.
    bool ask_timing();
    // With the lock held. False when the server refused the disconnection.
    bool release_stream();

    std::shared_ptr<PulseConnection> m_connection;
    std::string m_source;
    RecordedSource m_kind;
    pa_sample_spec m_spec;
    std::string m_stream_name;
    DataHandler m_on_data;
    ErrorHandler m_on_error;
    pa_stream* m_stream = nullptr;
    bool m_running = false;  // guarded by the loop lock
    // When the stream's frames were heard: the frame that ends its first `b` bytes at
    // m_origin + b's duration. Loop thread only; reset by `start`.
    std::optional<MonotonicInstant> m_origin;
    std::uint64_t m_bytes_read = 0;
    MonotonicInstant m_opened{};  // when `start` asked for the stream: it heard nothing before
    bool m_pipewire = false;      // the server is PipeWire's pulse server
    bool m_drop_seen = false;     // the fragment before was left out: the server dropped frames
    // A backlog's timing: when the question on its way was asked, and when the one answered
    // last was (the server's timing is at least that recent). Loop thread only; reset by `start`.
    pa_operation* m_timing_question = nullptr;
    MonotonicInstant m_timing_asked{};
    std::optional<MonotonicInstant> m_timing_known;
    // When the frames kept unread for the server's timing arrived.
    std::optional<MonotonicInstant> m_kept_since;
    // How long the server held a capture's frames before it sent them; none until the server
    // said. Asked when the first frames arrive, which wait for the answer; a monitor's is none
    // of their age. Loop thread only; reset by `start`.
    std::optional<BufferAge> m_hold;
    pa_operation* m_hold_question = nullptr;
    // While the answer is awaited: how many bytes were readable at each arrival, and when.
    std::vector<std::pair<std::size_t, MonotonicInstant>> m_waiting;
    // Read and not handed over yet, oldest first, and the timer that hands them over when no
    // more arrive. Loop thread only; emptied by `start` and `stop`.
    std::deque<Held> m_held;
    pa_time_event* m_hold_timer = nullptr;
    // A pause was found: the silence it begins with is left out, up to the first sound.
    bool m_trim_silence = false;
    BufferAge m_paused_at{};  // the stream's count where the latest pause was found
};

}  // namespace quorla::platform::pulse
