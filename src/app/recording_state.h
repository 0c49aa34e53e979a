#pragma once
// Which meeting is being captured, which meetings are busy, which capture-and-processing
// pipelines still run, and how to stop the running capture.
//
// Threading: RecordingState itself is plain data; it lives inside a RecordingMutex
// (AppState.recording) and is read or changed only through a guard from that mutex. Command
// bodies and threads take the guard with `lock()`; the tray only ever uses `try_lock()`. Most
// holders keep the guard for a few field reads and writes; start_recording, retry_transcription,
// remove_recording_audio and the expired-audio purge keep it across their store calls. Nobody
// waits for the network under it. Where both are held, AppState.follow_up_lock is taken first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/json.h"
#include "core/result.h"

namespace quorla::app {

// The capture's four-hour limit, as get_recording_state reports it.
inline constexpr std::int64_t kMaxRecordingSeconds = 14400;

// The stop flag of one capture; the capture loop reads it on every turn without the mutex.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct RecordingState {
    // The meeting whose audio is being captured.
    std::optional<std::string> current_session;
    // The last audio-device description the running capture published (the payload of
    // `audio-device-info`).
    std::optional<Json> active_device;
    // Meetings that are recording, processing or being re-transcribed.
    std::unordered_set<std::string> busy_sessions;
    // Meetings whose pipeline, started by start_recording, still runs. A quit waits for these.
    std::unordered_set<std::string> pipeline_sessions;
    // The running capture's stop flag; null when there is none.
    StopFlag stop_flag;
    // True while a capture runs and has not been asked to stop. Then current_session and
    // stop_flag are set and the current id is in both sets.
    bool is_recording = false;
    // True while the running capture reports the low-disk warning band.
    bool low_disk_warning = false;

    // Starts a recording of `session_id`: the id becomes current, busy and a pipeline, and a new
    // stop flag (false) is returned. Fails with "Already recording", changing nothing, while a
    // capture runs.
    Result<StopFlag> begin_session(std::string_view session_id);

    // Asks the running capture to stop: its flag is set and it is no longer current, but its
    // id stays busy and in its pipeline until finish_session. Returns the stopped id, or
    // "Not recording" when nothing is current.
    Result<std::string> request_stop();

    // A pipeline (or a retried transcription) ended: the id leaves both sets. When it was still
    // current (the capture ended without a stop request) the recording slot is cleared too.
    void finish_session(std::string_view session_id);
};

// The one mutex around RecordingState.
class RecordingMutex {
public:
    class Guard {
    public:
        RecordingState& operator*() const { return *m_state; }
        RecordingState* operator->() const { return m_state; }

    private:
        friend class RecordingMutex;
        Guard(std::unique_lock<std::mutex> lock, RecordingState* state) : m_lock(std::move(lock)), m_state(state) {}
        std::unique_lock<std::mutex> m_lock;
        RecordingState* m_state;
    };

    RecordingMutex() = default;
    RecordingMutex(const RecordingMutex&) = delete;
    RecordingMutex& operator=(const RecordingMutex&) = delete;

    // Waits for the mutex.
    Guard lock();
    // Takes the mutex only when it is free at once.
    std::optional<Guard> try_lock();

private:
    std::mutex m_mutex;
    RecordingState m_state;  // guarded by m_mutex
};

}  // namespace quorla::app
