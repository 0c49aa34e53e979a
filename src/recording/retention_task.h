#pragma once
// The audio retention task: for the life of the application it deletes recording files whose
// retention period has passed, once a minute and at once when woken (after a system wake, a
// settings save or a retried transcription), and tells the interface which meetings lost their
// audio. Meetings still recording or processing are skipped.
//
// Threading: the task runs on a thread of its own that only waits between purges. `wake` may be
// called from any thread and never blocks; several wakes before the next wait count as one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace quorla::data {
class Repository;
}
namespace quorla::platform {
class EventSink;
}

namespace quorla::recording {

// The meetings that are recording or processing, read at the start of each purge.
using BusySessions = std::function<std::unordered_set<std::string>()>;
// Runs `purge` with the busy meetings while holding what keeps that set from changing (the
// recording mutex), so that no meeting becomes busy halfway through a purge.
using WithBusySessions =
    std::function<void(const std::function<void(const std::unordered_set<std::string>& busy)>& purge)>;

struct RetentionOptions {
    std::chrono::milliseconds interval{std::chrono::seconds(60)};
    // The current time in Unix seconds; unset means the system clock.
    std::function<std::int64_t()> now_unix;
};

// One purge: removes expired audio under `recordings_dir`, skipping busy meetings, and emits
// `recording-audio-purged` for each meeting whose audio went, in the store's order. An error is
// logged and left for the next purge.
void purge_expired_audio_once(data::Repository& repository, const std::filesystem::path& recordings_dir,
                              platform::EventSink& events, const WithBusySessions& with_busy, std::int64_t now_unix);

// Adapts a snapshot of the busy set to WithBusySessions; nothing is held during the purge.
WithBusySessions snapshot_busy_sessions(BusySessions busy);

class RetentionTask {
public:
    // The referenced objects must outlive the task.
    RetentionTask(data::Repository& repository, std::filesystem::path recordings_dir, platform::EventSink& events,
                  WithBusySessions with_busy, RetentionOptions options = {});
    RetentionTask(data::Repository& repository, std::filesystem::path recordings_dir, platform::EventSink& events,
                  BusySessions busy, RetentionOptions options = {});
    RetentionTask(const RetentionTask&) = delete;
    RetentionTask& operator=(const RetentionTask&) = delete;
    // Stops the task, waiting for a purge in progress.
    ~RetentionTask();

    // Starts the thread, which purges at once and then after each interval or wake. Once only.
    void start();
    // Makes the next wait end at once, or the current one if the task is waiting.
    void wake();

private:
    void run();
    void purge();

    data::Repository& m_repository;
    const std::filesystem::path m_recordings_dir;
    platform::EventSink& m_events;
    const WithBusySessions m_with_busy;
    const RetentionOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_wake_pending = false;  // guarded by m_mutex
    bool m_stopping = false;      // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace quorla::recording
