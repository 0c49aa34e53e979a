#pragma once
// Where the recording library meets the application: the recording state, events and audio
// platform of the managed AppState, adapted to the narrow interfaces the recording thread and
// final processing use; the process's audio clean-up task and its wake-up signal; and the sleep
// watch. The clean-up's wake-up signal is app/audio_cleanup_signal.h.
//
// Threading: a RecordingLink is built on the thread that starts a recording or a retry and is
// then used only by that pipeline's thread, which owns it. The App and its AppState must outlive
// every pipeline thread. The free functions may be called from any thread.

#include <memory>
#include <string_view>

#include "core/diagnostics_sink.h"
#include "capture/capture_manager.h"
#include "platform/free_space.h"
#include "recording/capture_context.h"
#include "recording/processing_context.h"
#include "recording/retention_task.h"

namespace quorla::platform {
class SleepWatcher;
}

namespace quorla::app {

class App;
struct AppState;

// RecordingStateAccess over AppState.recording: every call is one short blocking hold of the
// recording mutex.
class AppRecordingState final : public recording::RecordingStateAccess {
public:
    explicit AppRecordingState(AppState& state) : m_state(state) {}

    bool set_active_device(std::string_view session_id, const Json& device) override;
    void set_low_disk_warning(std::string_view session_id, bool warning) override;
    Result<bool> request_stop_if_current(std::string_view session_id) override;
    void remove_pipeline(std::string_view session_id) override;
    void finish_session(std::string_view session_id) override;

private:
    AppState& m_state;
};

// The adapters one recording or retried transcription needs, kept together for the life of its
// thread.
class RecordingLink {
public:
    explicit RecordingLink(App& app);
    RecordingLink(const RecordingLink&) = delete;
    RecordingLink& operator=(const RecordingLink&) = delete;

    recording::ProcessingContext processing_context();
    recording::CaptureContext capture_context();

private:
    App& m_app;
    AppState& m_state;
    // Held so that the handle outlives the pipeline even if the state's is replaced.
    std::shared_ptr<DiagnosticsSink> m_diagnostics;
    AppRecordingState m_recording_state;
    std::shared_ptr<const platform::FreeSpace> m_free_space;
};

// The state's capture platform with every missing part replaced by a stand-in that reports it
// unavailable (no input device, no system audio, no resampler) and the steady clock, so that a
// capture on a partial platform fails with a text instead of reaching a null pointer.
capture::CapturePlatform complete_capture_platform(const capture::CapturePlatform& platform);

// The state's free-space probe, or one over std::filesystem::space when none was given.
std::shared_ptr<const platform::FreeSpace> recording_free_space(const AppState& state);

// Runs `purge` with the busy meetings while holding the recording mutex, so that no meeting
// becomes busy during an expired-audio purge.
recording::WithBusySessions busy_sessions_of(AppState& state);

// Starts the audio clean-up task over the managed state and connects it to
// signal_audio_cleanup, for the life of the process: only for an App that lives until the
// process ends (the desktop, the test host). Later calls do nothing.
void start_audio_cleanup(App& app);

// Subscribes `watcher` for the life of the process: sleep cuts a running capture at that
// instant (the process's sleep state, read on the steady clock), wake runs a purge pass.
void watch_sleep(std::unique_ptr<platform::SleepWatcher> watcher);

}  // namespace quorla::app
