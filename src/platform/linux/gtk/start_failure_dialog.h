#pragma once
// A start that failed, said in a window of its own: started from the desktop's launcher, the
// user sees no standard error.

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace quorla::platform::gtk {

// Shows "Quorla could not start" with `reason` beneath it in a message box of the application
// and calls `closed` once, when the box is answered or its window goes. Main thread only.
void show_start_failure(GtkApplication* application, const std::string& reason, std::function<void()> closed);

}  // namespace quorla::platform::gtk
