/*
 * Asks GDK whether the default display is an X one and, if so, asks the X server who owns the tray
 * selection.
 */
#include "platform/linux/gtk/x_display.h"

#include <gdk/gdkx.h>

#include <string>

namespace quorla::platform::gtk {

bool is_x_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

bool x_system_tray_runs() {
    if (!is_x_display()) return false;
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Each screen has its own selection, such as `_NET_SYSTEM_TRAY_S0` for screen 0.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace quorla::platform::gtk
