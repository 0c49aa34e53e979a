#pragma once
// The one object through which every command body and background task reaches the stores, the
// locks and the recording state. Built once by the setup hook, then managed by the App for the
// life of the process and never replaced; no field is reassigned after that.
//
// Threading: the fields are set before the state is managed and only read afterwards; what
// they point to carries its own locking (see each field). Lock order: follow_up_lock before
// recording.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "ai/ai_route.h"
#include "ai/provider.h"
#include "app/kept_edits.h"
#include "app/store_watch.h"
#include "app/recording_state.h"
#include "app/summary_runs.h"
#include "assistant/timing.h"
#include "capture/capture_manager.h"
#include "core/diagnostics_sink.h"
#include "core/result.h"
#include "follow_ups/delivery_loop.h"
#include "models/model_sources.h"
#include "outcomes/outcome_apps.h"
#include "platform/app_launcher.h"
#include "platform/free_space.h"
#include "platform/program_files.h"
#include "platform/secret_store.h"
#include "recording/pending_ends.h"
#include "transcription/live.h"

namespace quorla::data {
class Repository;
}
namespace quorla::credentials {
class Credentials;
class ProviderCredentials;
}  // namespace quorla::credentials
namespace quorla::detection {
class MeetingDetector;
}

namespace quorla::app {

// A sink that records nothing, for a build or test without a diagnostics store.
std::shared_ptr<DiagnosticsSink> inert_diagnostics();

struct AppState {
    // The resolved data folder (the platform's or VELMO_QUINT_DATA_DIR).
    std::filesystem::path data_dir;
    // The meeting store; it serializes its own calls.
    std::shared_ptr<data::Repository> repository;
    std::shared_ptr<DiagnosticsSink> diagnostics = inert_diagnostics();
    // The system's secret store (the keyring), shared by the key stores and the relay
    // connection. The OpenAI key store and the per-provider key store are built around it; all
    // three are null in a build or test that has no secret store.
    std::shared_ptr<platform::SecretStore> secret_store;
    std::shared_ptr<credentials::Credentials> credentials;
    std::shared_ptr<credentials::ProviderCredentials> provider_credentials;
    SummaryRuns summary_runs;
    std::shared_ptr<RecordingMutex> recording = std::make_shared<RecordingMutex>();
    // The audio platform every capture uses (microphone host, resamplers, system-audio source,
    // clock) and the free-space probe of the recordings drive. Filled by the setup hook from the
    // desktop's platform, or by a test or the test host with scripted sources; a null member
    // means that part of the platform is unavailable.
    capture::CapturePlatform capture_platform;
    std::shared_ptr<const platform::FreeSpace> free_space;
    // Loads the live captions' speech model given the digest it must have; unset means
    // whisper.cpp. Only tests replace it, to hold a load back or to change the file between the
    // check and the load.
    transcription::ModelLoader live_transcriber_loader;
    // Where model downloads come from and the digests they must match, placed files included.
    // Only tests replace it.
    models::ModelSources model_sources = models::built_in_model_sources();
    // The API bases of the OpenAI and Anthropic routes. Only tests replace it.
    ai::ApiBaseUrls api_base_urls = ai::built_in_api_base_urls();
    // Time limits of summary requests. Only tests shorten them.
    ai::provider::ProviderLimits provider_limits;
    // The desktop's mail and calendar applications, for handing drafts over. Null: none.
    std::shared_ptr<platform::AppLauncher> app_launcher;
    // How long opening a draft waits for the system to confirm the launch; tests shorten it.
    std::chrono::milliseconds app_launch_wait = outcomes::kLaunchWaitLimit;
    // The meeting detector (its own locking); the shutdown stops its loops. Null only in tests
    // that build a state without it.
    std::shared_ptr<detection::MeetingDetector> detector;
    // Held by each relay delivery and by the commands that change what the relay may send.
    std::mutex follow_up_lock;
    // How the relay client is built and how often the delivery loop runs. Only tests change
    // them: to trust their own relay's root and to shorten the limit and the period.
    follow_ups::LoopOptions follow_up_options;
    // Held by the final transcription of a recording or a retry, so that one runs at a time.
    std::mutex transcription_lock;
    // Time limits of the local assistant tools; tests shorten them.
    assistant_runtime::Timing assistant_timing;
    // The program the assistants are set up to start in bridge mode: this one, by the command
    // that starts it. Tests of the set-up commands point it at the built program.
    std::function<Result<std::filesystem::path>()> executable_path = platform::running_command;
    // How long the connection check lets the bridge run; tests shorten it.
    std::chrono::milliseconds assistant_check_limit{8000};
    // Set once when the application begins to quit; never cleared.
    std::atomic<bool> exiting{false};
    // How many of the page's editors hold text kept nowhere (neither in the store nor in a local
    // draft), as the page last said: a quit the user starts asks first while it is not zero.
    std::atomic<std::uint32_t> unsaved_drafts{0};
    // Said once to the page: the store's file was empty at the start and is a new store now.
    std::string store_notice;
    std::atomic<bool> store_notice_told{false};
    // The user's edits the store refused as busy or full, kept until it takes them.
    KeptEdits kept_edits;
    // Whether the store's path still names its open file, and the user's answer when not.
    StoreWatch store_watch;
    // The meetings whose end the store refused and their pipelines keep trying to write.
    recording::PendingEnds pending_ends;

    std::filesystem::path recordings_dir() const { return data_dir / "recordings"; }
    std::filesystem::path models_dir() const { return data_dir / "models"; }
};

// Whether a new recording may take the recording slot now: "The app is saving and closing"
// while the application exits, "Already recording" while a capture runs. start_recording asks
// this holding the recording mutex, before it writes anything.
Status check_recording_allowed(const AppState& state, const RecordingState& recording);

}  // namespace quorla::app
