#include "platform/app_launcher.h"

namespace quorla::platform {

// A launcher without installed applications.
std::optional<std::filesystem::path> AppLauncher::desktop_entry(std::span<const std::string>) { return std::nullopt; }

EntryLaunch AppLauncher::launch_desktop_entry(const std::filesystem::path&) { return EntryLaunch::NotStarted; }

}  // namespace quorla::platform
