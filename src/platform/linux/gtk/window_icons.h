#pragma once
// The window's icons, decoded from the program's own embedded images: the desktop shows them
// in docks, task bars and window switchers (_NET_WM_ICON).

#include <gtk/gtk.h>

#include "platform/app_context.h"

namespace quorla::platform::gtk {

// Gives `window` every icon of the context's window that the asset table holds and decodes,
// the default first. A missing or broken image is logged and left out.
void set_window_icons(GtkWindow* window, const AppContext& context);

}  // namespace quorla::platform::gtk
