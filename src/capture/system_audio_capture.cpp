#include "capture/system_audio_capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "capture/capture_timeline.h"
#include "core/guarded.h"
#include "core/log.h"

namespace quorla::capture {
namespace {

constexpr auto kNoStreamRecheck = std::chrono::milliseconds(100);
// How long a stream kept through a switch may stay once the new one was heard, should it never
// deliver up to where the new one begins (its output went idle, say).
constexpr auto kKeptStreamLimit = std::chrono::seconds(1);

// One stream's stamping: each stream is placed by its own timing.
struct Lane {
    explicit Lane(std::shared_ptr<CaptureClock> clock) : timeline(std::move(clock)) {}
    CaptureTimeline timeline;
    bool heard = false;
    // Where the stream's first buffer went.
    std::optional<std::uint64_t> first_start;
    // How much of a switch's new stream's first silence is left out (0.5 s).
    std::uint64_t silence_left = 8'000;
};

// Shared with the source's delivery thread, and kept across the streams of one capture so
// that the timeline's continuity spans a move to another output. The lanes sit behind a mutex
// because their state (where the previous buffer ended) must change one buffer at a time.
//
// Through a switch to an output while the old one remains, two streams deliver: the old one
// (leaving) fills the channel until the new one's first buffer, which goes where that stream
// says it was heard and blends over the old one's frames; the old one's frames from there on,
// and the silence its output plays once the meeting's player left it, are not kept, so that
// what neither stream heard stays a gap of the recording.
class OutputHandler {
public:
    OutputHandler(CaptureSender sender, std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<CaptureClock> clock)
        : m_sender(std::move(sender)),
          m_running(std::move(running)),
          m_clock(clock),
          m_current(std::make_shared<Lane>(std::move(clock))) {}

    // The lane of the stream that runs now.
    std::shared_ptr<Lane> current() {
        std::lock_guard lock(m_mutex);
        return m_current;
    }

    // What comes next is a new stream's (the capture moved or reopened) after the old one ended.
    void new_stream() {
        std::lock_guard lock(m_mutex);
        m_current->timeline.restart();
        m_current->heard = false;
        m_current->first_start.reset();
        m_leaving.reset();
    }

    // A new stream opens while the current one stays (make before break): its lane.
    std::shared_ptr<Lane> new_lane_keeping_old() {
        std::lock_guard lock(m_mutex);
        m_leaving = std::exchange(m_current, std::make_shared<Lane>(m_clock));
        m_heard_at.reset();
        return m_current;
    }
    // The new stream did not start: the old one is the current one again.
    void keep_old() {
        std::lock_guard lock(m_mutex);
        if (m_leaving) m_current = std::exchange(m_leaving, nullptr);
    }
    // Whether the old stream kept through a switch may go: the new one was heard and the old
    // one delivered up to where it begins, or stopped doing so for a while.
    bool seam_met() {
        std::lock_guard lock(m_mutex);
        if (!m_leaving) return true;
        if (!m_current->first_start || !m_heard_at) return false;
        const auto end = m_leaving->timeline.next_expected();
        return (end && *end >= *m_current->first_start) ||
               std::chrono::steady_clock::now() - *m_heard_at >= kKeptStreamLimit;
    }
    void drop_leaving() {
        std::lock_guard lock(m_mutex);
        m_leaving.reset();
    }

    // Whether the stream since the last new_stream() delivered anything.
    bool heard() {
        std::lock_guard lock(m_mutex);
        return m_current->heard;
    }
    // Called (on the delivery thread) with a new stream's first buffer. Must return at once.
    void on_first_buffer(std::function<void()> heard) {
        std::lock_guard lock(m_mutex);
        m_on_first = std::move(heard);
    }

    void on_buffers(const std::shared_ptr<Lane>& lane, const platform::AudioBufferList* buffers,
                    platform::BufferAge age) {
        if (!m_running->load(std::memory_order_acquire) || buffers == nullptr) return;
        std::vector<float> samples;
        for (const auto& bytes : *buffers) {
            const std::size_t count = bytes.size() / sizeof(float);  // a partial float is ignored
            const std::size_t offset = samples.size();
            samples.resize(offset + count);
            if (count > 0) std::memcpy(samples.data() + offset, bytes.data(), count * sizeof(float));
        }
        if (samples.empty()) return;
        std::lock_guard lock(m_mutex);
        // A stream that was replaced: buffers still in flight.
        if (lane != m_current && lane != m_leaving) return;
        AudioBuffer buffer = lane->timeline.stamp(CaptureSource::SystemAudio, std::move(samples), age);
        if (lane == m_current && m_leaving && !lane->heard && lane->silence_left > 0) {
            // The new stream of a switch hears the silence of its output until the player's
            // sound reaches it: the old stream fills up to its first sound, or it is a gap. Past
            // half a second its silence is the player's own.
            const auto sound = std::ranges::find_if(buffer.samples, [](float s) { return s != 0.0f; });
            const auto zeros = static_cast<std::size_t>(sound - buffer.samples.begin());
            lane->silence_left -= std::min<std::uint64_t>(lane->silence_left, zeros);
            if (sound == buffer.samples.end()) return;
            buffer.samples.erase(buffer.samples.begin(), sound);
            buffer.start += zeros;
            buffer.crossfade =
                zeros > 0 ? std::min<std::size_t>(kCrossfadeSamples, buffer.samples.size()) : buffer.crossfade;
        } else if (lane == m_leaving) {
            if (m_current->first_start) {
                const std::uint64_t until = *m_current->first_start;
                if (buffer.start >= until) return;
                if (buffer.start + buffer.samples.size() > until) buffer.samples.resize(until - buffer.start);
            }
            while (!buffer.samples.empty() && buffer.samples.back() == 0.0f) buffer.samples.pop_back();
            if (buffer.samples.empty()) return;
            buffer.crossfade = std::min(buffer.crossfade, buffer.samples.size());
        }
        const bool first = !std::exchange(lane->heard, true);
        if (first) {
            lane->first_start = buffer.start;
            if (lane == m_current && m_leaving) m_heard_at = std::chrono::steady_clock::now();
        }
        // Over frames of another stream: the seam is blended; after a hole that another stream's
        // audio ends, the new stream fades in from its silence.
        const std::uint64_t end = buffer.start + buffer.samples.size();
        if (first && m_channel_end > 0 && buffer.start > m_channel_end)
            buffer.crossfade = static_cast<std::size_t>(
                std::min(kCrossfadeSamples, static_cast<std::uint64_t>(buffer.samples.size())));
        else if (buffer.start < m_channel_end)
            buffer.crossfade =
                std::max(buffer.crossfade,
                         static_cast<std::size_t>(std::min({m_channel_end - buffer.start, kCrossfadeSamples,
                                                            static_cast<std::uint64_t>(buffer.samples.size())})));
        m_channel_end = std::max(m_channel_end, end);
        if (!m_sender.try_send(std::move(buffer))) m_clock->mark_overflow();
        if (first && lane == m_current && m_on_first) m_on_first();
    }

private:
    CaptureSender m_sender;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::shared_ptr<CaptureClock> m_clock;
    std::mutex m_mutex;
    std::shared_ptr<Lane> m_current;  // guarded by m_mutex
    std::shared_ptr<Lane> m_leaving;  // guarded by m_mutex
    // When the new stream of a switch was first heard, while the old one is kept.
    std::optional<std::chrono::steady_clock::time_point> m_heard_at;  // guarded by m_mutex
    std::uint64_t m_channel_end = 0;                                  // guarded by m_mutex
    std::function<void()> m_on_first;                                 // guarded by m_mutex
};

platform::SystemAudioHandler handler_of(const std::shared_ptr<OutputHandler>& handler, std::shared_ptr<Lane> lane) {
    return [handler, lane = std::move(lane)](const platform::AudioBufferList* buffers, platform::BufferAge age) {
        handler->on_buffers(lane, buffers, age);
    };
}

}  // namespace

namespace detail {

// The thread that keeps a running capture on the source's preferred target.
class SystemAudioFollower {
public:
    SystemAudioFollower(std::shared_ptr<platform::SystemAudioSource> source, std::shared_ptr<OutputHandler> handler,
                        std::unique_ptr<platform::SystemAudioStream> stream, std::string target,
                        std::chrono::milliseconds recheck)
        : m_source(std::move(source)),
          m_handler(std::move(handler)),
          m_stream(std::move(stream)),
          m_target(target),
          m_recorded(std::move(target)),
          m_recheck(recheck) {
        m_watch = m_source->watch_changes([this] { nudge(); });
        // A stream opened on another output says so until its sound arrives.
        m_handler->on_first_buffer([this] { nudge(); });
        m_thread = std::thread([this] { run_guarded("System audio follower", [this] { run(); }); });
    }

    // Ends the thread and the watch, and hands back the stream (null when none runs).
    std::unique_ptr<platform::SystemAudioStream> finish() {
        m_handler->on_first_buffer(nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) m_thread.join();
        m_watch.reset();
        stop_kept();
        return std::move(m_stream);
    }

    // The warning, when it changed since the last call.
    std::optional<std::optional<std::string>> take_news() {
        std::lock_guard lock(m_mutex);
        if (!m_news) return std::nullopt;
        m_news = false;
        return m_warning;
    }

private:
    void nudge() {
        {
            std::lock_guard lock(m_mutex);
            m_nudged = true;
        }
        m_wake.notify_one();
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Without a stream (no server, no output) the next look comes soon: the recording
            // resumes, and the screen says so, a moment after the output is back.
            // So does the end of a stream kept through a switch.
            const auto wait = m_stream && !m_kept ? m_recheck : std::min(m_recheck, kNoStreamRecheck);
            m_wake.wait_for(lock, wait, [this] { return m_nudged || m_stopping; });
            if (m_stopping) return;
            m_nudged = false;
            lock.unlock();
            std::optional<std::string> warning = follow();
            lock.lock();
            if (warning != m_warning) {
                m_warning = std::move(warning);
                m_news = true;
            }
        }
    }

    // One look at the source; gives the warning that holds afterwards.
    std::optional<std::string> follow() {
        if (m_kept && (m_kept->failed() || m_handler->seam_met())) stop_kept();
        auto content = m_source->shareable_content();
        // A question the system could not answer is no reason to leave a stream that works.
        if (!content && m_stream && !m_stream->failed()) return std::nullopt;
        const bool on_target = content && !content->empty() && m_stream && content->front().id == m_target;
        std::optional<platform::StreamLoss> loss;
        if (on_target && !m_stream->failed()) {
            if (m_switching_to) {
                if (!m_handler->heard()) return switching_warning();
                m_switching_to.reset();
                m_recorded = m_target;
            }
            // Running on the right output, yet what it plays may not arrive: a suspended or
            // muted output comes back by itself, a stale stream only by opening a new one.
            loss = m_stream->loss();
            if (!loss) return std::nullopt;
            if (!loss->reopen) return kSystemAudioLostWarning + loss->reason;
        }

        // A move to another output while the old one remains: the new stream opens before the old
        // one closes (a player's buffer may still be playing there, and a monitor opened anew may
        // not deliver for a while), and the old one stays until their audio meets.
        const bool keep_old =
            m_stream && !m_stream->failed() && !loss && content && !content->empty() && content->front().id != m_target;
        if (keep_old) {
            stop_kept();
            auto lane = m_handler->new_lane_keeping_old();
            auto stream = m_source->create_stream(content->front(), handler_of(m_handler, lane));
            if (auto started = stream->start(); !started) {
                m_handler->keep_old();
                return kSystemAudioLostWarning + started.error();
            }
            m_kept = std::exchange(m_stream, std::move(stream));
            log::info("System audio output changed; the old stream stays until the new one's audio meets it");
        } else if (m_stream) {
            // A stream that failed or went stale goes first: it hears nothing worth keeping.
            stop_kept();
            if (auto stopped = m_stream->stop(); !stopped)
                log::warn("Failed to stop system audio capture: " + stopped.error());
            m_stream.reset();
            log::info(loss ? "System audio stream reopened: " + loss->reason : "System audio output changed");
        }
        if (!content) return kSystemAudioLostWarning + content.error();
        if (content->empty()) return std::string(kSystemAudioLostWarning) + "No audio output is available";

        if (!keep_old) {
            stop_kept();
            m_handler->new_stream();
            auto stream = m_source->create_stream(content->front(), handler_of(m_handler, m_handler->current()));
            if (auto started = stream->start(); !started) return kSystemAudioLostWarning + started.error();
            m_stream = std::move(stream);
        }
        // A stream reopened on the output recorded last switched nothing: the server is back, or
        // the output came back before the one the capture went to meanwhile was heard (a card
        // that changes its profile removes its output, and the default moves away and back).
        const bool in_place = content->front().id == m_recorded;
        m_target = content->front().id;
        log::info("System audio capture follows the output");
        // What played while the old stream was stale is lost: said until the next look finds
        // the new stream well.
        if (loss) return kSystemAudioLostWarning + loss->reason;
        // A new stream may take a second or two to deliver: nothing plays into the recording
        // meanwhile, and the screen says so until its first sound.
        m_switching_to = content->front().name;
        m_in_place = in_place;
        if (!m_handler->heard()) return switching_warning();
        m_switching_to.reset();
        m_recorded = m_target;
        return std::nullopt;
    }

    // Closes the stream kept through a switch, if any.
    void stop_kept() {
        if (!m_kept) return;
        if (auto stopped = m_kept->stop(); !stopped)
            log::warn("Failed to stop system audio capture: " + stopped.error());
        m_kept.reset();
        m_handler->drop_leaving();
    }

    std::string switching_warning() const {
        return std::string(kSystemAudioLostWarning) +
               (m_in_place ? "Meeting audio is reconnecting to “" : "Meeting audio is switching to “") +
               *m_switching_to + "”";
    }

    std::shared_ptr<platform::SystemAudioSource> m_source;
    std::shared_ptr<OutputHandler> m_handler;
    std::unique_ptr<platform::SystemAudioStream> m_stream;  // the follower thread's while it runs
    // The old output's stream through a switch, until the new one's audio meets it (the same).
    std::unique_ptr<platform::SystemAudioStream> m_kept;
    std::string m_target;  // the follower thread's while it runs
    // The output whose sound the capture had last: a switch is said only away from it (the same).
    std::string m_recorded;
    // The output a new stream was opened on, until its first sound (the follower thread's).
    std::optional<std::string> m_switching_to;
    bool m_in_place = false;  // that output is the one recorded last (the follower thread's)
    const std::chrono::milliseconds m_recheck;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_nudged = false;                 // guarded by m_mutex
    bool m_stopping = false;               // guarded by m_mutex
    bool m_news = false;                   // guarded by m_mutex
    std::optional<std::string> m_warning;  // guarded by m_mutex
    std::unique_ptr<platform::SourceWatch> m_watch;
    std::thread m_thread;
};

}  // namespace detail

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<platform::SystemAudioSource> source,
                                       std::chrono::milliseconds recheck)
    : m_source(std::move(source)), m_recheck(recheck), m_running(std::make_shared<std::atomic<bool>>(false)) {}

SystemAudioCapture::~SystemAudioCapture() {
    // The follower's thread must end before the stream and the handler go.
    if (m_follower) m_stream = m_follower->finish();
}

Status SystemAudioCapture::start(CaptureSender sender, std::shared_ptr<CaptureClock> clock) {
    if (m_follower) m_stream = m_follower->finish();
    m_follower.reset();

    auto content = m_source->shareable_content();
    if (!content) {
        // Only the access check tells a refusal from a real failure; it never prompts.
        if (m_source->preflight_access()) return fail("Could not start meeting audio: " + content.error());
        return fail(ErrorKind::SystemAudioRefused, kSystemAudioAccessMessage);
    }
    if (content->empty()) return fail("No display available");

    m_running->store(true, std::memory_order_release);
    auto handler = std::make_shared<OutputHandler>(std::move(sender), m_running, std::move(clock));
    auto stream = m_source->create_stream(content->front(), handler_of(handler, handler->current()));
    // The running flag stays raised on failure; no stream delivers, so it does no harm.
    if (auto started = stream->start(); !started)
        return fail("Failed to start system audio capture: " + started.error());

    m_stream.reset();  // an earlier stream is replaced
    m_warning.reset();
    m_follower = std::make_unique<detail::SystemAudioFollower>(m_source, std::move(handler), std::move(stream),
                                                               content->front().id, m_recheck);
    log::info("System audio capture started");
    return {};
}

Status SystemAudioCapture::stop() {
    // The streams stop first: a source that holds back what it read (to date it) hands that
    // over as it stops. The flag then drops what is still in flight, and whatever a stream that
    // failed to stop delivers.
    if (m_follower) {
        m_stream = m_follower->finish();
        m_follower.reset();
    }
    const Status stopped = m_stream ? m_stream->stop() : Status{};
    m_running->store(false, std::memory_order_release);
    if (!m_stream) return {};
    if (!stopped) return fail("Failed to stop system audio capture: " + stopped.error());
    m_stream.reset();
    log::info("System audio capture stopped");
    return {};
}

bool SystemAudioCapture::refresh() {
    if (!m_follower) return false;
    auto news = m_follower->take_news();
    if (!news) return false;
    m_warning = std::move(*news);
    return true;
}

}  // namespace quorla::capture
