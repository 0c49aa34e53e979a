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

// Shared with the source's delivery thread, and kept across the streams of one capture so
// that the timeline's continuity spans a move to another output. The timeline sits behind a
// mutex because its state (where the previous buffer ended) must change one buffer at a time.
class OutputHandler {
public:
    OutputHandler(CaptureSender sender, std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<CaptureClock> clock)
        : m_sender(std::move(sender)), m_running(std::move(running)), m_timeline(std::move(clock)) {}

    // What comes next is a new stream's (the capture moved or reopened).
    void new_stream() {
        std::lock_guard lock(m_mutex);
        m_timeline.restart();
        m_heard = false;
    }

    // Whether the stream since the last new_stream() delivered anything.
    bool heard() {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    // Called (on the delivery thread) with a new stream's first buffer. Must return at once.
    void on_first_buffer(std::function<void()> heard) {
        std::lock_guard lock(m_mutex);
        m_on_first = std::move(heard);
    }

    void on_buffers(const platform::AudioBufferList* buffers, platform::BufferAge age) {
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
        m_timeline.send(m_sender, CaptureSource::SystemAudio, std::move(samples), age);
        if (!std::exchange(m_heard, true) && m_on_first) m_on_first();
    }

private:
    CaptureSender m_sender;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::mutex m_mutex;
    CaptureTimeline m_timeline;
    bool m_heard = false;              // guarded by m_mutex
    std::function<void()> m_on_first;  // guarded by m_mutex
};

platform::SystemAudioHandler handler_of(const std::shared_ptr<OutputHandler>& handler) {
    return [handler](const platform::AudioBufferList* buffers, platform::BufferAge age) {
        handler->on_buffers(buffers, age);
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
          m_target(std::move(target)),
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
            const auto wait = m_stream ? m_recheck : std::min(m_recheck, kNoStreamRecheck);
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
        auto content = m_source->shareable_content();
        // A question the system could not answer is no reason to leave a stream that works.
        if (!content && m_stream && !m_stream->failed()) return std::nullopt;
        const bool on_target = content && !content->empty() && m_stream && content->front().id == m_target;
        std::optional<platform::StreamLoss> loss;
        if (on_target && !m_stream->failed()) {
            if (m_switching_to) {
                if (!m_handler->heard()) return switching_warning();
                m_switching_to.reset();
            }
            // Running on the right output, yet what it plays may not arrive: a suspended or
            // muted output comes back by itself, a stale stream only by opening a new one.
            loss = m_stream->loss();
            if (!loss) return std::nullopt;
            if (!loss->reopen) return kSystemAudioLostWarning + loss->reason;
        }

        if (m_stream) {
            // The old stream goes first: two streams must never feed one timeline.
            if (auto stopped = m_stream->stop(); !stopped)
                log::warn("Failed to stop system audio capture: " + stopped.error());
            m_stream.reset();
            log::info(loss ? "System audio stream reopened: " + loss->reason : "System audio output changed");
        }
        if (!content) return kSystemAudioLostWarning + content.error();
        if (content->empty()) return std::string(kSystemAudioLostWarning) + "No audio output is available";

        m_handler->new_stream();
        auto stream = m_source->create_stream(content->front(), handler_of(m_handler));
        if (auto started = stream->start(); !started) return kSystemAudioLostWarning + started.error();
        m_stream = std::move(stream);
        // A stream reopened on the same output (the server is back) switched nothing, unless a
        // switch to it was still waiting for its sound.
        const bool in_place = content->front().id == m_target && !m_switching_to;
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
        return std::nullopt;
    }

    std::string switching_warning() const {
        return std::string(kSystemAudioLostWarning) +
               (m_in_place ? "Meeting audio is reconnecting to “" : "Meeting audio is switching to “") +
               *m_switching_to + "”";
    }

    std::shared_ptr<platform::SystemAudioSource> m_source;
    std::shared_ptr<OutputHandler> m_handler;
    std::unique_ptr<platform::SystemAudioStream> m_stream;  // the follower thread's while it runs
    std::string m_target;                                   // the follower thread's while it runs
    // The output a new stream was opened on, until its first sound (the follower thread's).
    std::optional<std::string> m_switching_to;
    bool m_in_place = false;  // that output is the one recorded before (the follower thread's)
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
    auto stream = m_source->create_stream(content->front(), handler_of(handler));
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
    // First, so that buffers still in flight are dropped.
    m_running->store(false, std::memory_order_release);
    if (m_follower) {
        m_stream = m_follower->finish();
        m_follower.reset();
    }
    if (!m_stream) return {};
    if (auto stopped = m_stream->stop(); !stopped)
        return fail("Failed to stop system audio capture: " + stopped.error());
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
