/*
 * Runs a purge on a worker thread, then waits for the interval, a wake or a stop, and repeats.
 * Each purge asks the store to delete expired audio inside the with_busy callback and emits one
 * event per returned meeting id after that callback has ended. The two flags under m_mutex carry
 * requests from other threads to the worker; the purge itself runs without that mutex.
 */
#include "recording/retention_task.h"

#include <exception>

#include "core/guarded.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"
#include "data/repository.h"
#include "platform/event_sink.h"
#include "platform/events.h"

namespace quorla::recording {

void purge_expired_audio_once(data::Repository& repository, const std::filesystem::path& recordings_dir,
                              platform::EventSink& events, const WithBusySessions& with_busy, std::int64_t now_unix) {
    // Starts as an empty success, so a with_busy that never calls back leads to no events and no
    // warning.
    Result<std::vector<std::string>> purged = std::vector<std::string>{};
    with_busy([&](const std::unordered_set<std::string>& busy) {
        purged = repository.purge_expired_audio(recordings_dir, busy, now_unix);
    });
    if (!purged) {
        log::warn("Could not check for expired audio: " + purged.error());
        return;
    }
    for (const auto& id : *purged) {
        Json payload = Json::object();
        payload["sessionId"] = id;
        events.emit(events::kRecordingAudioPurged, payload);
    }
}

WithBusySessions snapshot_busy_sessions(BusySessions busy) {
    // An unset busy function counts as no busy meetings.
    return [busy = std::move(busy)](const std::function<void(const std::unordered_set<std::string>&)>& purge) {
        purge(busy ? busy() : std::unordered_set<std::string>{});
    };
}

RetentionTask::RetentionTask(data::Repository& repository, std::filesystem::path recordings_dir,
                             platform::EventSink& events, WithBusySessions with_busy, RetentionOptions options)
    : m_repository(repository),
      m_recordings_dir(std::move(recordings_dir)),
      m_events(events),
      m_with_busy(std::move(with_busy)),
      m_options(std::move(options)) {}

RetentionTask::RetentionTask(data::Repository& repository, std::filesystem::path recordings_dir,
                             platform::EventSink& events, BusySessions busy, RetentionOptions options)
    : RetentionTask(repository, std::move(recordings_dir), events, snapshot_busy_sessions(std::move(busy)),
                    std::move(options)) {}

RetentionTask::~RetentionTask() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_woken.notify_all();
    // Not joinable when start was never called; otherwise members must stay alive until run
    // returns.
    if (m_thread.joinable()) m_thread.join();
}

void RetentionTask::start() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { run(); });
}

void RetentionTask::wake() {
    {
        std::lock_guard lock(m_mutex);
        // The flag outlasts the notification: a wake during a purge, when nobody is waiting, is
        // seen by the next wait's predicate, which then returns at once.
        m_wake_pending = true;
    }
    m_woken.notify_all();
}

void RetentionTask::run() {
    while (true) {
        purge();
        std::unique_lock lock(m_mutex);
        m_woken.wait_for(lock, m_options.interval, [this] { return m_wake_pending || m_stopping; });
        // Stop is tested before the wake flag is cleared, so a pending wake cannot cause another
        // purge during shutdown.
        if (m_stopping) return;
        m_wake_pending = false;
    }
}

void RetentionTask::purge() {
    // A purge that throws must not end the task: the next cycle tries again.
    run_guarded("Audio cleanup worker", [&] {
        const std::int64_t now = m_options.now_unix ? m_options.now_unix() : unix_seconds_now();
        purge_expired_audio_once(m_repository, m_recordings_dir, m_events, m_with_busy, now);
    });
}

}  // namespace quorla::recording
