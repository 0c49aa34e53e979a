#pragma once
// What the shell asks of the X server beneath GTK, kept apart from the rest: Xlib's headers
// define names (Status, None, Window) that other code uses for its own.

namespace quorla::platform::gtk {

// Whether GTK's display is an X display (not Wayland's).
bool is_x_display();

// Whether an X system tray (the manager of the XEmbed tray protocol) runs on the display's
// screen. False on a display that is not X's.
bool x_system_tray_runs();

}  // namespace quorla::platform::gtk
