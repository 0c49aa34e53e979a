#pragma once
// The open and save dialogs: the desktop's native file chooser (a portal where one runs).

#include <functional>

#include <gtk/gtk.h>

#include "platform/shell_plugins.h"

namespace quorla::platform::gtk {

// Shows the chooser `request` describes, modal over `parent` (may be null), and calls `done`
// once with the chosen paths (none when cancelled). Main thread only.
void run_file_dialog(GtkWindow* parent, const DialogRequest& request, std::function<void(DialogAnswer)> done);

}  // namespace quorla::platform::gtk
