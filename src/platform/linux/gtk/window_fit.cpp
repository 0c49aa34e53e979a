/*
 * Works out a window size in two steps: screen_work_area reads a monitor from GDK and reduces it
 * through usable_area, and fitted_window_size shrinks a wanted size to such an area. A zero side
 * stands for unknown in both, and width and height are fitted independently.
 */
#include "platform/linux/gtk/window_fit.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/linux/gtk/x_display.h"

namespace quorla::platform::gtk {

namespace {

// With 800 wanted, a minimum of 600 and an allowance of 48: 900 available keeps 800, 768 gives
// 720, and 600 gives the minimum, since 552 lies below it.
int fitted(int wanted, int minimum, int available, int allowance) {
    if (available <= 0 || wanted + allowance <= available) return wanted;
    return std::max(minimum, available - allowance);
}

}  // namespace

WindowSize fitted_window_size(WindowSize wanted, WindowSize minimum, WindowSize work_area) {
    return {fitted(wanted.width, minimum.width, work_area.width, kFrameAllowance.width),
            fitted(wanted.height, minimum.height, work_area.height, kFrameAllowance.height)};
}

WindowSize usable_area(WindowSize monitor, std::optional<WindowSize> work_area) {
    if (work_area) return *work_area;
    if (monitor.width <= 0 || monitor.height <= 0) return {};
    return {monitor.width, std::max(0, monitor.height - kUnknownPanelAllowance)};
}

WindowSize screen_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // GDK may name no primary monitor even though monitors are connected.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // X window managers publish the work area (_NET_WORKAREA), which GTK reads; elsewhere GTK
    // answers the whole monitor, panels included.
    std::optional<WindowSize> work_area;
    if (is_x_display()) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        work_area = WindowSize{area.width, area.height};
    }
    return usable_area({geometry.width, geometry.height}, work_area);
}

}  // namespace quorla::platform::gtk
