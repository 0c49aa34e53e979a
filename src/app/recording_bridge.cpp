#include "app/recording_bridge.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/audio_cleanup_signal.h"
#include "app/cloud_summary.h"
#include "app/speech_model_check.h"
#include "app/tray.h"
#include "data/repository.h"
#include "exports/obsidian_export.h"
#include "platform/sleep_watcher.h"
#include "recording/sleep_state.h"

namespace quorla::app {

// Comparing and writing under one lock means a late device report from an earlier session gets
// false and cannot overwrite the current session's device.
bool AppRecordingState::set_active_device(std::string_view session_id, const Json& device) {
    auto recording = m_state.recording->lock();
    if (recording->current_session != session_id) return false;
    recording->active_device = device;
    return true;
}

void AppRecordingState::set_low_disk_warning(std::string_view session_id, bool warning) {
    auto recording = m_state.recording->lock();
    if (recording->current_session == session_id) recording->low_disk_warning = warning;
}

// Three answers: false when another session is current, the error when request_stop refuses, true
// when the stop was accepted.
Result<bool> AppRecordingState::request_stop_if_current(std::string_view session_id) {
    auto recording = m_state.recording->lock();
    if (recording->current_session != session_id) return false;
    TRY(recording->request_stop());
    return true;
}

void AppRecordingState::remove_pipeline(std::string_view session_id) {
    auto recording = m_state.recording->lock();
    recording->pipeline_sessions.erase(std::string(session_id));
}

void AppRecordingState::finish_session(std::string_view session_id) {
    m_state.recording->lock()->finish_session(session_id);
}

namespace {

// Stand-ins for the parts of the platform a build or a test did not provide.
class NoAudioHost final : public platform::AudioHost {
public:
    Result<std::unique_ptr<platform::InputDevice>> default_input_device() override {
        // A success holding a null pointer, not an error: callers must check the pointer as well
        // as the result.
        return std::unique_ptr<platform::InputDevice>();
    }
    platform::MicrophoneAuthorization microphone_authorization() override {
        return platform::MicrophoneAuthorization::Denied;
    }
    // Answers on the caller's thread, before this call returns.
    void request_microphone_access(std::function<void(bool)> done) override { done(false); }
};

// Access counts as granted, so no permission prompt is involved; what stops a capture is the
// failing content list and the null stream.
class NoSystemAudio final : public platform::SystemAudioSource {
public:
    Result<std::vector<platform::CaptureTarget>> shareable_content() override {
        return fail("System audio is not available");
    }
    bool preflight_access() override { return true; }
    bool request_access() override { return true; }
    std::unique_ptr<platform::SystemAudioStream> create_stream(const platform::CaptureTarget&,
                                                               platform::SystemAudioHandler) override {
        return nullptr;
    }
};

class FilesystemFreeSpace final : public platform::FreeSpace {
public:
    Result<std::uint64_t> available_bytes(const std::filesystem::path& folder) const override {
        // With an error_code, space() reports a missing folder here instead of throwing.
        std::error_code ec;
        const auto info = std::filesystem::space(folder, ec);
        if (ec) return fail(ec.message());
        // `available` is what an unprivileged process may use, which can be less than the free
        // space.
        return static_cast<std::uint64_t>(info.available);
    }
};

// The process's audio clean-up task and its connection to the wake-up signal.
struct AudioCleanup {
    std::mutex mutex;
    std::shared_ptr<data::Repository> repository;    // guarded by mutex; outlives the task
    std::unique_ptr<recording::RetentionTask> task;  // guarded by mutex
    // Declared last so that it is destroyed first: its callback holds a raw pointer to the task.
    std::unique_ptr<AudioCleanupListener> listener;  // guarded by mutex
};

AudioCleanup& audio_cleanup() {
    static AudioCleanup cleanup;
    return cleanup;
}

}  // namespace

// The free-space source is chosen once here; a later change to the state's one does not reach this
// link.
RecordingLink::RecordingLink(App& app)
    : m_app(app),
      m_state(app.state()),
      m_diagnostics(m_state.diagnostics),
      m_recording_state(m_state),
      m_free_space(recording_free_space(m_state)) {}

// The callbacks that capture the app and its state hold plain references, so both must outlive the
// returned context.
recording::ProcessingContext RecordingLink::processing_context() {
    return recording::ProcessingContext{
        .repository = *m_state.repository,
        .data_dir = m_state.data_dir,
        .events = m_app,
        .diagnostics = *m_diagnostics,
        .transcription_lock = m_state.transcription_lock,
        .exiting = m_state.exiting,
        // Runs on the recording thread, which waits for it. The run's own failure is its
        // outcome, announced by the processing; it never fails the meeting.
        .automatic_summary = [&app = m_app,
                              &state = m_state](std::string_view session_id) -> Result<recording::SummaryOutcome> {
            auto outcome = generate_cloud_summary(app, state, session_id, std::nullopt);
            if (!outcome) return recording::SummaryOutcome{outcome.error()};
            // The Result is a success either way: an error travels inside the outcome, and an
            // empty outcome means none occurred.
            return recording::SummaryOutcome{};
        },
        .obsidian_export = [repository = m_state.repository](std::string_view session_id) -> Status {
            // The captured shared pointer keeps the repository alive for as long as this callback
            // exists.
            TRY(exports::export_obsidian_for_session(*repository, session_id));
            return {};
        },
        .load_speech_model = [&state = m_state](
                                 const std::filesystem::path& model_file,
                                 std::string_view language) { return load_speech_model(state, model_file, language); },
        .pending_ends = &m_state.pending_ends,
    };
}

recording::CaptureContext RecordingLink::capture_context() {
    return recording::CaptureContext{
        .processing = processing_context(),
        .recording_state = m_recording_state,
        .platform = complete_capture_platform(m_state.capture_platform),
        .free_space = *m_free_space,
        .sleep = recording::process_sleep_state(),
        .refresh_tray = [&app = m_app] { tray::refresh_recording_menu(app); },
        .load_live_transcriber =
            [&state = m_state](const std::filesystem::path& file, std::string_view language) {
                // Live transcription passes its own loader; the processing callback leaves that
                // argument out.
                return load_speech_model(state, file, language, state.live_transcriber_loader);
            },
    };
}

// Works on a copy and fills only what is null. Given just a microphone host, for example, the
// result keeps that host and gains a failing resampler factory, NoSystemAudio and the steady
// clock.
capture::CapturePlatform complete_capture_platform(const capture::CapturePlatform& given) {
    capture::CapturePlatform platform = given;
    if (!platform.microphone.host) platform.microphone.host = std::make_shared<NoAudioHost>();
    if (!platform.microphone.resamplers) {
        platform.microphone.resamplers =
            [](const platform::ResamplerSpec&) -> Result<std::unique_ptr<platform::Resampler>> {
            return fail("No resampler is available");
        };
    }
    if (!platform.system_audio) platform.system_audio = std::make_shared<NoSystemAudio>();
    if (!platform.clock) platform.clock = platform::steady_clock();
    return platform;
}

std::shared_ptr<const platform::FreeSpace> recording_free_space(const AppState& state) {
    if (state.free_space) return state.free_space;
    return std::make_shared<FilesystemFreeSpace>();
}

// The recording lock is held for the whole purge, so the busy set cannot change between looking up
// a session and acting on it. The purge gets the set itself, not a copy, and other users of the
// lock wait until it returns.
recording::WithBusySessions busy_sessions_of(AppState& state) {
    return [&state](const std::function<void(const std::unordered_set<std::string>&)>& purge) {
        auto recording = state.recording->lock();
        purge(recording->busy_sessions);
    };
}

void start_audio_cleanup(App& app) {
    AppState& state = app.state();
    AudioCleanup& cleanup = audio_cleanup();
    std::lock_guard lock(cleanup.mutex);
    if (cleanup.task) return;
    // Stored before the task is built, because the task is given a reference to this repository.
    cleanup.repository = state.repository;
    cleanup.task = std::make_unique<recording::RetentionTask>(*cleanup.repository, state.recordings_dir(), app,
                                                              busy_sessions_of(state));
    cleanup.task->start();
    // Connected only after start(), so a wake-up never reaches a task that has not been started.
    cleanup.listener = std::make_unique<AudioCleanupListener>([task = cleanup.task.get()] { task->wake(); });
}

void watch_sleep(std::unique_ptr<platform::SleepWatcher> watcher) {
    // The recording loop compares the sleep instant with its own steady-clock start.
    static std::shared_ptr<const platform::Clock> clock = platform::steady_clock();
    // Declared after the clock, so at exit the watcher is destroyed first. The first non-null
    // watcher is kept for the life of the process; a later one is dropped.
    static std::unique_ptr<platform::SleepWatcher> held;
    if (held || !watcher) return;
    held = std::move(watcher);
    recording::watch_recording_sleep(*held, recording::process_sleep_state(), *clock, signal_audio_cleanup);
}

}  // namespace quorla::app
