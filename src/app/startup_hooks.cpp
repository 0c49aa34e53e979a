#include "app/startup_hooks.h"

#include "core/version.h"
#include "data/repository.h"
#include "platform/app_dirs.h"
#include "recording/recover.h"

namespace quorla::app {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    hooks.platform_data_dir = [] { return platform::application_data_dir(kBundleIdentifier); };
    hooks.open_repository = [](const std::filesystem::path& path) -> Result<std::shared_ptr<data::Repository>> {
        auto repository = data::Repository::open(path);
        if (!repository) return fail(std::move(repository).error());
        return std::shared_ptr<data::Repository>(std::move(*repository));
    };
    hooks.recover_interrupted = [](data::Repository& repository, const std::filesystem::path& data_dir) {
        recording::recover_interrupted(repository, data_dir);
    };
    // The sleep watch and the audio clean-up task live as long as the process (app::watch_sleep,
    // app::start_audio_cleanup): the desktop and the test host add them where they assemble the
    // platform. Diagnostics, credentials, the detector, follow-ups, the tray and reminders plug
    // in here as their subsystems land.
    return hooks;
}

}  // namespace quorla::app
