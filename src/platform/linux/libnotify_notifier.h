#pragma once
// Notifications through libnotify (the freedesktop notification service on the session bus).

#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/notifier.h"

namespace quorla::platform {

// Registers the application with libnotify under `app_name`. No bus is needed yet: a missing
// notification service shows up as an error of each `show`.
Result<std::unique_ptr<Notifier>> make_libnotify_notifier(std::string_view app_name);

}  // namespace quorla::platform
