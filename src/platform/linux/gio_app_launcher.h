#pragma once
// Installed applications and launches through GIO: the handlers registered for the mailto
// scheme and for text/calendar in the freedesktop MIME associations, each known by its
// desktop-file id and the entry's unlocalised Name.

#include <memory>

#include "platform/app_launcher.h"

namespace quorla::platform {

// Starts the launcher's own GLib loop thread, on which every launch runs and confirms; the
// thread ends with the launcher.
std::unique_ptr<AppLauncher> make_gio_app_launcher();

}  // namespace quorla::platform
