#include "platform/linux/gtk/window_fit.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace quorla::platform::gtk {

namespace {

int fitted(int wanted, int minimum, int available, int allowance) {
    if (available <= 0 || wanted + allowance <= available) return wanted;
    return std::max(minimum, available - allowance);
}

}  // namespace

WindowSize fitted_window_size(WindowSize wanted, WindowSize minimum, WindowSize work_area) {
    return {fitted(wanted.width, minimum.width, work_area.width, kFrameAllowance.width),
            fitted(wanted.height, minimum.height, work_area.height, kFrameAllowance.height)};
}



WindowSize screen_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

}  // namespace quorla::platform::gtk
