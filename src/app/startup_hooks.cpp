#include "app/startup_hooks.h"

#include "core/version.h"
#include "data/repository.h"
#include "platform/app_dirs.h"

namespace quorla::app {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    hooks.platform_data_dir = [] { return platform::application_data_dir(kBundleIdentifier); };
    hooks.open_repository = [](const std::filesystem::path& path) -> Result<std::shared_ptr<data::Repository>> {
        auto repository = data::Repository::open(path);
        if (!repository) return fail(std::move(repository).error());
        return std::shared_ptr<data::Repository>(std::move(*repository));
    };
    // Diagnostics, credentials, the detector, recovery, the sleep watcher, retention clean-up,
    // follow-ups, the tray and reminders plug in here as their subsystems land.
    return hooks;
}

}  // namespace quorla::app
