#pragma once
// Notifications for the freedesktop notification service on the session bus, registered through
// libnotify and sent without waiting for the service's answer.

#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/notifier.h"

namespace quorla::platform {

// Registers the application with libnotify under `app_name`. No bus is needed yet: a missing
// notification service shows up as an error of each `show`; a slow one holds up nothing.
Result<std::unique_ptr<Notifier>> make_libnotify_notifier(std::string_view app_name);

}  // namespace quorla::platform
