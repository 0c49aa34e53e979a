#include "platform/linux/pulse_record_stream.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>

namespace quorla::platform::pulse {
namespace {

// Fragments of 50 ms keep the timeline's stamping close to the wall clock; pulse's own
// default for recording would hand over about two seconds at a time. Much smaller ones make
// PipeWire run its whole graph in cycles of about 10 ms, and a busy machine then misses cycles:
// whole cycles of audio go missing from a remapped source, or are added as silence.
constexpr auto kFragment = std::chrono::milliseconds(50);

// How fast the capture-time model follows a device clock that runs slower than ours: 1 ms
// per second of audio, far beyond any real drift, far below any backlog.
constexpr std::uint64_t kDriftPerMille = 1;

// How far the model may run older than pulse's latency before that bounds it. PipeWire's pulse
// server reports the latency of a backlog handed over after a stall some 100 ms short; a real
// loss of audio on the server (what it could not keep) is far longer.
constexpr BufferAge kLatencySlack = std::chrono::milliseconds(250);

// Frames older than this (by the stream's own count) are a backlog: our process or the server
// was held up. Pulse's latency for them is interpolated from timing taken before the hold-up,
// hundreds of milliseconds off on PipeWire, and says nothing of what the server dropped since:
// each such fragment waits for timing the server gives after it arrived.
constexpr BufferAge kBacklogAge = std::chrono::milliseconds(500);

// PipeWire stops a graph for some 20-40 ms when it changes the graph's rate or quantum (an
// output switch, a forced rate), and a stream's frames after the pause come with nothing to
// say that the stream missed it: only their arrivals, later for the stream's count by the
// pause. A fragment after a stream's first second is held this long, and dated by the earliest
// start that its arrival and those of the fragments after it allow.
constexpr BufferAge kHoldAhead = std::chrono::milliseconds(300);
constexpr BufferAge kHoldFrom = std::chrono::seconds(1);
// The fragments after a held one come by then, unless the stream stopped delivering.
constexpr BufferAge kHoldSlack = std::chrono::milliseconds(150);
// Arrivals that all come this much later for the count than the model, over a whole hold, are
// a pause of the stream: its jitter on PipeWire (its cycles) stays below it.
constexpr BufferAge kPauseStep = std::chrono::milliseconds(15);
// How much of the silence that follows a pause is taken as the pause's.
constexpr BufferAge kPauseSilence = std::chrono::milliseconds(100);

BufferAge usec(pa_usec_t value) { return BufferAge(static_cast<BufferAge::rep>(value)); }

// The threaded main loop's timers take the wall clock's time.
timeval wall_time_in(std::chrono::microseconds delay) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto total = std::max<std::int64_t>(delay.count(), 0) + now.tv_usec;
    now.tv_sec += static_cast<time_t>(total / 1'000'000);
    now.tv_usec = static_cast<suseconds_t>(total % 1'000'000);
    return now;
}

}  // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::string source,
                                     RecordedSource kind, pa_sample_spec spec, std::string stream_name,
                                     DataHandler on_data, ErrorHandler on_error)
    : m_connection(std::move(connection)),
      m_source(std::move(source)),
      m_kind(kind),
      m_spec(spec),
      m_stream_name(std::move(stream_name)),
      m_on_data(std::move(on_data)),
      m_on_error(std::move(on_error)) {}

PulseRecordStream::~PulseRecordStream() {
    LoopLock lock(*m_connection);
    if (m_stream) release(true);
    release_stream();
    // The handlers may own things that must not outlive the stream's silence.
    m_on_data = nullptr;
    m_on_error = nullptr;
}

bool PulseRecordStream::release_stream() {
    if (!m_stream) return true;
    const PulseLibrary& pa = m_connection->pa();
    pa.stream_set_state_callback(m_stream, nullptr, nullptr);
    pa.stream_set_read_callback(m_stream, nullptr, nullptr);
    for (pa_operation** question : {&m_hold_question, &m_timing_question}) {
        if (!*question) continue;
        pa.operation_cancel(*question);
        pa.operation_unref(*question);
        *question = nullptr;
    }
    if (m_hold_timer) {
        pa_mainloop_api* api = pa.threaded_mainloop_get_api(m_connection->loop());
        api->time_free(m_hold_timer);
        m_hold_timer = nullptr;
    }
    m_held.clear();
    bool disconnected = true;
    if (PA_STREAM_IS_GOOD(pa.stream_get_state(m_stream))) disconnected = pa.stream_disconnect(m_stream) == 0;
    pa.stream_unref(m_stream);
    m_stream = nullptr;
    m_running = false;
    return disconnected;
}

Status PulseRecordStream::start() {
    const auto server = m_connection->server_info();
    m_pipewire = server && server->pipewire;
    LoopLock lock(*m_connection);
    release_stream();
    const PulseLibrary& pa = m_connection->pa();
    pa_context* context = m_connection->context();
    if (!PA_CONTEXT_IS_GOOD(pa.context_get_state(context))) return fail(m_connection->last_error());

    m_stream = pa.stream_new(context, m_stream_name.c_str(), &m_spec, nullptr);
    if (!m_stream) return fail(m_connection->last_error());
    pa.stream_set_state_callback(m_stream, on_state, this);
    pa.stream_set_read_callback(m_stream, on_read, this);
    m_origin.reset();
    m_bytes_read = 0;
    m_opened = std::chrono::steady_clock::now();
    m_timing_known.reset();
    m_drop_seen = false;
    m_kept_since.reset();
    m_hold.reset();
    if (m_kind == RecordedSource::Monitor) m_hold = BufferAge::zero();
    m_waiting.clear();
    m_held.clear();
    m_trim_silence = false;

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(
        pa.usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), &m_spec));
    // An explicit device that vanishes fails the stream instead of being moved elsewhere;
    // the microphone's follower then reopens on whatever is selected. The timing flags keep
    // the stream's latency known, and carried forward between the server's reports.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa.stream_connect_record(m_stream, m_source.c_str(), &attr, flags) < 0) {
        std::string error = m_connection->last_error();
        release_stream();
        return fail(error);
    }
    for (;;) {
        const pa_stream_state_t state = pa.stream_get_state(m_stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            std::string error = m_connection->last_error();
            release_stream();
            return fail(error);
        }
        pa.threaded_mainloop_wait(m_connection->loop());
    }
    m_running = true;
    return {};
}

Status PulseRecordStream::stop() {
    LoopLock lock(*m_connection);
    // What it holds was heard: it goes to the handler before the stream ends.
    if (m_stream) release(true);
    if (!release_stream()) return fail(m_connection->last_error());
    return {};
}

void PulseRecordStream::on_state(pa_stream* stream, void* self_ptr) {
    auto* self = static_cast<PulseRecordStream*>(self_ptr);
    const pa_stream_state_t state = self->m_connection->pa().stream_get_state(stream);
    if (self->m_running && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        self->m_running = false;
        if (self->m_on_error) self->m_on_error(self->m_connection->last_error());
    }
    self->m_connection->signal_loop();
}

void PulseRecordStream::on_read(pa_stream* stream, std::size_t, void* self_ptr) {
    auto* self = static_cast<PulseRecordStream*>(self_ptr);
    if (!self->m_hold) {
        // The frames wait in the stream until the server said how long it held them.
        const PulseLibrary& pa = self->m_connection->pa();
        self->m_waiting.emplace_back(pa.stream_readable_size(stream), std::chrono::steady_clock::now());
        if (self->m_hold_question) return;
        self->m_hold_question = pa.context_get_source_output_info(self->m_connection->context(),
                                                                  pa.stream_get_index(stream), on_source_output, self);
        if (self->m_hold_question) return;
        self->m_hold = BufferAge::zero();
    }
    self->deliver();
}

void PulseRecordStream::on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* self_ptr) {
    auto* self = static_cast<PulseRecordStream*>(self_ptr);
    if (info) self->m_hold = usec(info->buffer_usec);
    if (eol == 0) return;
    // A server that cannot say is taken to send the frames as it has them.
    if (!self->m_hold) self->m_hold = BufferAge::zero();
    self->m_connection->pa().operation_unref(self->m_hold_question);
    self->m_hold_question = nullptr;
    self->deliver();
}

void PulseRecordStream::on_timing(pa_stream*, int, void* self_ptr) {
    auto* self = static_cast<PulseRecordStream*>(self_ptr);
    // A server that could not say has nothing better to give: the frames are dated as they are.
    self->m_timing_known = self->m_timing_asked;
    self->m_connection->pa().operation_unref(self->m_timing_question);
    self->m_timing_question = nullptr;
    self->deliver();
}

bool PulseRecordStream::ask_timing() {
    if (m_timing_question) return true;
    m_timing_asked = std::chrono::steady_clock::now();
    m_timing_question = m_connection->pa().stream_update_timing_info(m_stream, on_timing, this);
    return m_timing_question != nullptr;
}

bool PulseRecordStream::can_date(std::size_t length, MonotonicInstant arrived) const {
    if (!m_origin) return true;
    if (m_timing_known && *m_timing_known >= arrived) return true;
    const PulseLibrary& pa = m_connection->pa();
    const BufferAge position = usec(pa.bytes_to_usec(m_bytes_read + length, &m_spec));
    const MonotonicInstant earliest = std::min(*m_origin, arrived - m_hold.value_or(BufferAge::zero()) - position);
    return std::chrono::steady_clock::now() - (earliest + position) < kBacklogAge;
}

void PulseRecordStream::deliver() {
    const PulseLibrary& pa = m_connection->pa();
    const void* data = nullptr;
    std::size_t length = 0;
    std::size_t read = 0;
    while (pa.stream_readable_size(m_stream) > 0) {
        if (pa.stream_peek(m_stream, &data, &length) < 0 || length == 0) break;
        // Frames that waited for the server's answer arrived when the stream first had them.
        read += length;
        const auto waited = std::ranges::find_if(m_waiting, [&](const auto& seen) { return seen.first >= read; });
        MonotonicInstant arrived = waited == m_waiting.end() ? std::chrono::steady_clock::now() : waited->second;
        if (m_kept_since) arrived = std::min(arrived, *m_kept_since);
        if (!can_date(length, arrived)) {
            if (ask_timing()) {
                // Kept unread: pulse's latency is then the age of these frames.
                m_kept_since = arrived;
                m_waiting.clear();
                return;
            }
            m_timing_known = arrived;
        }
        m_kept_since.reset();
        take(data, length, arrived);
        pa.stream_drop(m_stream);
        release(false);
    }
    m_waiting.clear();
}

void PulseRecordStream::take(const void* data, std::size_t length, MonotonicInstant arrived) {
    const PulseLibrary& pa = m_connection->pa();
    m_bytes_read += length;
    Held held;
    // A hole (data null) is a gap in the source: nothing to deliver, but time passed.
    if (data) held.bytes.assign(static_cast<const std::byte*>(data), static_cast<const std::byte*>(data) + length);
    held.length = length;
    held.read_at = std::chrono::steady_clock::now();
    held.position = usec(pa.bytes_to_usec(m_bytes_read, &m_spec));
    held.as_if_now = arrived - m_hold.value_or(BufferAge::zero()) - held.position;
    pa_usec_t latency = 0;
    int negative = 0;
    // A negative latency (PipeWire's, for the first frames after it dropped a backlog) says
    // the frames are as recent as any.
    if (pa.stream_get_latency(m_stream, &latency, &negative) == 0) {
        if (negative) latency = 0;
        const pa_usec_t duration = pa.bytes_to_usec(length, &m_spec);
        held.bound = usec(latency > duration ? latency - duration : 0);
    }
    m_held.push_back(std::move(held));
}

void PulseRecordStream::release(bool all) {
    const auto now = std::chrono::steady_clock::now();
    while (!m_held.empty()) {
        const Held& front = m_held.front();
        // A stream that stops delivering hands over what it holds a while later.
        if (!all && m_pipewire && front.position >= kHoldFrom && m_held.back().position - front.position < kHoldAhead &&
            now - front.read_at < kHoldAhead + kHoldSlack)
            break;
        const auto age = age_of(0, now);
        Held held = std::move(m_held.front());
        m_held.pop_front();
        // PipeWire gives silence at a pause, some 20 ms of it: that is no sound the source
        // heard, and it stays part of the gap the pause leaves (a player's own silence after a
        // pause is kept past kPauseSilence).
        if (m_trim_silence && age) {
            const std::size_t frame = (m_spec.format == PA_SAMPLE_S16NE ? 2u : 4u) * m_spec.channels;
            std::size_t silent = 0;
            while (frame > 0 && silent + frame <= held.bytes.size() &&
                   std::all_of(held.bytes.begin() + static_cast<std::ptrdiff_t>(silent),
                               held.bytes.begin() + static_cast<std::ptrdiff_t>(silent + frame),
                               [](std::byte b) { return b == std::byte{0}; }))
                silent += frame;
            held.bytes.erase(held.bytes.begin(), held.bytes.begin() + static_cast<std::ptrdiff_t>(silent));
            m_trim_silence = held.bytes.empty() && held.position - m_paused_at < kPauseSilence;
        }
        if (!held.bytes.empty() && age && m_on_data) m_on_data(held.bytes, *age);
    }
    arm_hold_timer();
}

void PulseRecordStream::arm_hold_timer() {
    const PulseLibrary& pa = m_connection->pa();
    pa_mainloop_api* api = pa.threaded_mainloop_get_api(m_connection->loop());
    if (m_held.empty()) {
        if (m_hold_timer) api->time_free(m_hold_timer);
        m_hold_timer = nullptr;
        return;
    }
    const auto due = std::chrono::duration_cast<std::chrono::microseconds>(
        m_held.front().read_at + kHoldAhead + kHoldSlack - std::chrono::steady_clock::now());
    const timeval when = wall_time_in(due);
    if (m_hold_timer) api->time_restart(m_hold_timer, &when);
    else m_hold_timer = api->time_new(api, &when, on_hold_timer, this);
}

void PulseRecordStream::on_hold_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self_ptr) {
    static_cast<PulseRecordStream*>(self_ptr)->release(false);
}

// A stream hands over its frames without gaps, so what arrives together after a stall (our
// process stopped, the machine swapping) was heard one after the other, not now: each frame
// was heard no later than the earliest arrival the stream's own count allows, less the time
// the server held it. That model follows a slower device clock slowly, and pulse's latency
// (the age of the oldest unread frame) bounds it when it is known: after pulse dropped what it
// could not keep, or while the model's origin is too early.
std::optional<BufferAge> PulseRecordStream::age_of(std::size_t at, MonotonicInstant now) {
    const PulseLibrary& pa = m_connection->pa();
    const Held& held = m_held[at];
    MonotonicInstant as_if_now = held.as_if_now;
    // On PipeWire the fragments held after this one bound its start too; when all of a whole
    // hold's arrivals come later than the model allows, the stream paused before them.
    bool paused = false;
    if (m_pipewire) {
        for (std::size_t k = at + 1; k < m_held.size(); ++k) as_if_now = std::min(as_if_now, m_held[k].as_if_now);
        // A backlog (our process held up) arrives at once, and late for its count: no pause.
        const Held& last = m_held.back();
        paused = m_origin && last.position - held.position >= kHoldAhead &&
                 (last.read_at - held.read_at) * 2 >= last.position - held.position &&
                 as_if_now > *m_origin + kPauseStep;
    }
    if (paused) {
        m_trim_silence = true;
        m_paused_at = held.position;
    }
    if (!m_origin || as_if_now < *m_origin || paused) {
        m_origin = as_if_now;
    } else {
        const auto drift = usec(pa.bytes_to_usec(held.length, &m_spec)) * kDriftPerMille / 1000;
        *m_origin += std::min<BufferAge>(std::chrono::duration_cast<BufferAge>(as_if_now - *m_origin), drift);
    }
    BufferAge age = std::chrono::duration_cast<BufferAge>(now - (*m_origin + held.position));

    if (held.bound) {
        const BufferAge bound = *held.bound + std::chrono::duration_cast<BufferAge>(now - held.read_at);
        const bool dropped = bound + kLatencySlack < age;
        // PipeWire's pulse server, when it drops the backlog it could not keep, gives the
        // fragment at the drop the latency of the frames after it, whether that fragment is the
        // backlog's last or the first after: its time is not known, and it is left out (the
        // stretch is named as the source's gap). The frames after it are dated by the latency.
        if (dropped && m_pipewire && !m_drop_seen) {
            m_drop_seen = true;
            return std::nullopt;
        }
        if (dropped) {
            age = bound;
            m_origin = now - age - held.position;
        }
    }
    m_drop_seen = false;
    // Nothing was heard before the stream was asked for: a new stream's first frames dated
    // earlier would lie over what the stream before it delivered.
    const auto opened_for = std::chrono::duration_cast<BufferAge>(now - m_opened);
    const auto duration = usec(pa.bytes_to_usec(held.length, &m_spec));
    if (const BufferAge latest = opened_for > duration ? opened_for - duration : BufferAge::zero(); age > latest) {
        age = latest;
        m_origin = now - age - held.position;
    }
    return age;
}

}  // namespace quorla::platform::pulse
