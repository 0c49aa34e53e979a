#include "platform/linux/pulse_record_stream.h"

#include <chrono>

namespace quorla::platform::pulse {
namespace {

// Small fragments keep the timeline's stamping close to the wall clock; pulse's own default
// for recording would hand over about two seconds at a time.
constexpr auto kFragment = std::chrono::milliseconds(20);

}  // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::string source,
                                     pa_sample_spec spec, std::string stream_name, DataHandler on_data,
                                     ErrorHandler on_error)
    : m_connection(std::move(connection)),
      m_source(std::move(source)),
      m_spec(spec),
      m_stream_name(std::move(stream_name)),
      m_on_data(std::move(on_data)),
      m_on_error(std::move(on_error)) {}

PulseRecordStream::~PulseRecordStream() {
    LoopLock lock(m_connection->loop());
    release_stream();
    // The handlers may own things that must not outlive the stream's silence.
    m_on_data = nullptr;
    m_on_error = nullptr;
}

bool PulseRecordStream::release_stream() {
    if (!m_stream) return true;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    bool disconnected = true;
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) disconnected = pa_stream_disconnect(m_stream) == 0;
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_running = false;
    return disconnected;
}

Status PulseRecordStream::start() {
    LoopLock lock(m_connection->loop());
    release_stream();
    pa_context* context = m_connection->context();
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return fail(m_connection->last_error());

    m_stream = pa_stream_new(context, m_stream_name.c_str(), &m_spec, nullptr);
    if (!m_stream) return fail(m_connection->last_error());
    pa_stream_set_state_callback(m_stream, on_state, this);
    pa_stream_set_read_callback(m_stream, on_read, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), &m_spec));
    // An explicit device that vanishes fails the stream instead of being moved elsewhere;
    // the microphone's follower then reopens on whatever is selected.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, m_source.c_str(), &attr, flags) < 0) {
        std::string error = m_connection->last_error();
        release_stream();
        return fail(error);
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            std::string error = m_connection->last_error();
            release_stream();
            return fail(error);
        }
        pa_threaded_mainloop_wait(m_connection->loop());
    }
    m_running = true;
    return {};
}

Status PulseRecordStream::stop() {
    LoopLock lock(m_connection->loop());
    if (!release_stream()) return fail(m_connection->last_error());
    return {};
}

void PulseRecordStream::on_state(pa_stream* stream, void* self_ptr) {
    auto* self = static_cast<PulseRecordStream*>(self_ptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->m_running && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        self->m_running = false;
        if (self->m_on_error) self->m_on_error(self->m_connection->last_error());
    }
    pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
}

void PulseRecordStream::on_read(pa_stream* stream, std::size_t, void* self_ptr) {
    auto* self = static_cast<PulseRecordStream*>(self_ptr);
    const void* data = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
        // A hole (data null) is a gap in the source: nothing to deliver, the timeline's
        // stamping places the next buffer where the clock says.
        if (data && self->m_on_data) self->m_on_data({static_cast<const std::byte*>(data), length});
        pa_stream_drop(stream);
    }
}

}  // namespace quorla::platform::pulse
