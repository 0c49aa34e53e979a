#include "app/setup.h"

#include <exception>
#include <string>

#include "app/app.h"
#include "app/commands/kept_write.h"
#include "app/data_folder.h"
#include "app/recording_set_aside.h"
#include "assistant/structured_run.h"
#include "core/log.h"
#include "core/version.h"
#include "data/database_file.h"
#include "data/repository.h"
#include "data/start_failure.h"

namespace quorla::app {

Result<std::filesystem::path> prepare_app_data_dir(const StartupHooks& hooks) {
    // The platform folder must resolve even when the environment replaces it.
    auto platform_dir = hooks.platform_data_dir ? hooks.platform_data_dir() : fail("no resolver");
    if (!platform_dir) return fail("Failed to get app data directory");
    std::filesystem::path data_dir = choose_data_dir(*platform_dir);
    if (auto prepared = prepare_data_dir(data_dir); !prepared)
        return fail(data::data_folder_failure(data_dir, prepared.error()));
    return data_dir;
}

namespace {

bool is_empty_file(const std::filesystem::path& database) {
    std::error_code size_error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(database, size_error)) &&
           std::filesystem::file_size(database, size_error) == 0 && !size_error;
}

Result<std::shared_ptr<data::Repository>> open_store(const StartupHooks& hooks, const std::filesystem::path& database) {
    return hooks.open_repository ? hooks.open_repository(database) : fail("no meeting store in this build");
}

}  // namespace

StoreOpenedAhead::~StoreOpenedAhead() {
    if (m_thread.joinable()) m_thread.join();
}

void StoreOpenedAhead::start(const StartupHooks& hooks) {
    if (m_thread.joinable() || m_opened) return;
    auto data_dir = prepare_app_data_dir(hooks);
    if (!data_dir) return;
    m_database = *data_dir / data::kDatabaseFileName;
    // Told before the open, which makes an empty file a store.
    const bool was_empty = is_empty_file(m_database);
    m_thread = std::thread([this, open = hooks.open_repository, was_empty] {
        Result<std::shared_ptr<data::Repository>> repository = fail("no meeting store in this build");
        try {
            if (open) repository = open(m_database);
        } catch (const std::exception& error) {
            repository = fail(std::string("the store's open failed: ") + error.what());
        }
        m_opened = Opened{.repository = std::move(repository), .was_empty = was_empty};
    });
}

std::optional<StoreOpenedAhead::Opened> StoreOpenedAhead::take(const std::filesystem::path& database) {
    if (m_thread.joinable()) m_thread.join();
    if (!m_opened || database != m_database) return std::nullopt;
    auto opened = std::move(m_opened);
    m_opened.reset();
    return opened;
}

Status setup_app(App& app, const StartupHooks& hooks, StoreOpenedAhead* ahead) {
    TRY_ASSIGN(std::filesystem::path data_dir, prepare_app_data_dir(hooks));
    create_data_subfolders(data_dir);

    auto state = std::make_unique<AppState>();
    state->data_dir = data_dir;
    if (hooks.open_diagnostics) state->diagnostics = hooks.open_diagnostics(data_dir);
    state->diagnostics->start(app.diagnostics_executor());

    const std::filesystem::path database = data_dir / data::kDatabaseFileName;
    // An empty file becomes a new store like a missing one, but it may have held meetings once.
    auto opened = ahead ? ahead->take(database) : std::nullopt;
    if (!opened) {
        const bool was_empty = is_empty_file(database);
        opened = StoreOpenedAhead::Opened{.repository = open_store(hooks, database), .was_empty = was_empty};
    }
    const bool was_empty = opened->was_empty;
    auto repository = std::move(opened->repository);
    // Said as the bridge says it, whatever the store's own text for it.
    if (auto place = data::store_place_failure(database); !repository && place) repository = fail(*place);
    // A store that takes no writes would fail every save after the start: said now instead.
    if (repository && (*repository)->read_only()) repository = fail(data::store_read_only(database));
    if (!repository) {
        state->diagnostics->enqueue(DiagnosticsEvent::LaunchFailed);
        return fail(data::store_open_failure(database, repository.error()));
    }
    state->repository = std::move(*repository);
    if (was_empty) state->store_notice = data::store_started_new(database);

    if (hooks.build_credentials) hooks.build_credentials(*state);
    if (hooks.build_detector) hooks.build_detector(*state);
    if (hooks.build_audio_platform) hooks.build_audio_platform(*state);
    if (hooks.build_app_launcher) hooks.build_app_launcher(*state);
    // A delete cut off by the end of the last run left its recording set aside: settled by the
    // meeting's row before anything reads the recordings.
    settle_set_aside_recordings(*state->repository, state->recordings_dir());
    if (hooks.recover_interrupted) hooks.recover_interrupted(*state->repository, data_dir);
    // A run cut off by a crash or a kill left its folder, and what the tool wrote into it, behind.
    if (std::size_t removed = assistant_runtime::remove_abandoned_workspaces(); removed > 0)
        log::info("Removed " + std::to_string(removed) + " assistant workspace(s) left by an earlier run");
    if (hooks.watch_sleep) hooks.watch_sleep(app);

    if (hooks.adjust_state) hooks.adjust_state(*state);
    AppState& managed = *state;
    managed.kept_edits.attach(app.runtime(), app, [&managed] { return managed.repository; });
    // What a previous run kept and could not save lands now or is kept again, and the first
    // screen says so.
    if (std::string recovered = managed.kept_edits.recover(data_dir / kEditJournalFileName, edit_from_record);
        !recovered.empty())
        managed.store_notice += (managed.store_notice.empty() ? "" : " ") + recovered;
    managed.store_watch.start(app.runtime(), app, managed.repository, [&managed] { managed.kept_edits.retry(); });
    std::shared_ptr<DiagnosticsSink> diagnostics = state->diagnostics;
    app.manage(std::move(state));

    if (hooks.start_audio_cleanup) hooks.start_audio_cleanup(app);
    if (hooks.start_follow_ups) hooks.start_follow_ups(app);
    diagnostics->sync_metric_observer(*app.diagnostics_executor());
    if (hooks.migrate_credentials) {
        app.runtime().spawn_blocking("Credential migration", [&app, migrate = hooks.migrate_credentials] {
            if (auto done = migrate(app); !done) log::warn("Credential migration needs attention: " + done.error());
        });
    }
    if (hooks.start_detector) hooks.start_detector(app);
    if (hooks.create_tray) TRY(hooks.create_tray(app));
    diagnostics->enqueue(DiagnosticsEvent::LaunchReady);
    if (hooks.reminder_loop) spawn_thread("Reminder loop", [&app, loop = hooks.reminder_loop] { loop(app); });

    log::info("Quorla v" + std::string(kVersion) + " initialized");
    log::info("Data directory: " + debug_quoted(data_dir));
    return {};
}

}  // namespace quorla::app
