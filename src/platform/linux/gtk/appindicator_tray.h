#pragma once
// The tray icon on Linux desktops: a StatusNotifier item through libayatana-appindicator, with
// a GTK menu. Without a status area on the desktop the icon is simply not shown; that is not
// an error.

#include "platform/tray.h"

namespace quorla::platform::gtk {

// Builds tray icons. Call on the GTK main thread, after GTK is initialized.
TrayFactory appindicator_tray_factory();

}  // namespace quorla::platform::gtk
