#pragma once
// What one recording reaches outside itself: final processing's context, the recording state
// of the application (through a narrow interface, since this library must not depend on the
// shell), the audio platform, the free-space seam, the last-sleep instant and the tray. The
// shell builds one from its application state; tests build one from fakes.
//
// Threading: the referenced objects must outlive the recording thread and carry their own
// locking; the context itself is only read.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_manager.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "data/records.h"
#include "platform/free_space.h"
#include "recording/processing_context.h"
#include "recording/sleep_state.h"
#include "transcription/live.h"

namespace quorla::recording {

// The recording state fields a capture touches. Every call is one short critical section under
// the application's recording mutex (a blocking wait); none is held across calls.
class RecordingStateAccess {
public:
    RecordingStateAccess() = default;
    RecordingStateAccess(const RecordingStateAccess&) = delete;
    RecordingStateAccess& operator=(const RecordingStateAccess&) = delete;
    virtual ~RecordingStateAccess() = default;

    // When `session_id` is the current meeting: stores `device` as the active device and
    // returns true. Otherwise changes nothing and returns false.
    virtual bool set_active_device(std::string_view session_id, const Json& device) = 0;
    // When `session_id` is the current meeting: sets the low-disk flag to `warning`.
    virtual void set_low_disk_warning(std::string_view session_id, bool warning) = 0;
    // When `session_id` is the current meeting: RecordingState::request_stop, true on success
    // and its error otherwise. False when another meeting (or none) is current.
    virtual Result<bool> request_stop_if_current(std::string_view session_id) = 0;
    // Removes `session_id` from the pipeline sessions: its audio file is final.
    virtual void remove_pipeline(std::string_view session_id) = 0;
    // RecordingState::finish_session.
    virtual void finish_session(std::string_view session_id) = 0;
};

struct CaptureContext {
    // The store, data folder, events, diagnostics, transcription lock and exiting flag, shared
    // with final processing, which the capture runs when the file is complete.
    ProcessingContext processing;
    RecordingStateAccess& recording_state;
    // The audio host, the system-audio source and the monotonic clock of every capture.
    capture::CapturePlatform platform;
    const platform::FreeSpace& free_space;
    // The process's last-sleep instant (process_sleep_state() in the application).
    const SleepState& sleep;
    // Re-reads the recording flag into the tray's menu; returns at once. May be unset.
    std::function<void()> refresh_tray;
    // Wall-clock time for start and end times; unset means the system clock.
    std::function<SystemTime()> utc_now;
    // How long a turn waits for audio before it looks at the clock, the limits and the stop
    // flag anyway. Tests shorten it.
    std::chrono::nanoseconds turn_timeout = std::chrono::milliseconds(50);
    // The live captions' model loader; unset means the real whisper.cpp.
    transcription::live::TranscriberLoader load_live_transcriber;
};

// Tells the waiting start_recording command whether the capture started. Only the first
// report counts. Not thread-safe: used by the recording thread only.
class StartReporter {
public:
    explicit StartReporter(std::function<void(Status)> send) : m_send(std::move(send)) {}

    void report(Status outcome) {
        if (m_used) return;
        m_used = true;
        if (m_send) m_send(std::move(outcome));
    }
    bool used() const { return m_used; }

private:
    std::function<void(Status)> m_send;
    bool m_used = false;
};

// The inputs of one recording, given by start_recording.
struct CaptureInputs {
    std::string session_id;
    std::filesystem::path recording_path;
    data::AudioSource audio_source = data::AudioSource::Automatic;
    // Created by RecordingState::begin_session, set by request_stop.
    std::shared_ptr<std::atomic<bool>> stop_flag;
    // May be null when nobody waits for the start.
    StartReporter* start_reporter = nullptr;
    // A copy taken at the start.
    data::UserSettings settings;
};

}  // namespace quorla::recording
