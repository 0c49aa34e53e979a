#pragma once
// The first window's size on the screen it opens on: the size asked for where it fits the
// screen's work area (the screen less panels and docks), else as much of the work area as
// leaves room for the window's frame, never below the window's minimum size.

#include <optional>

namespace quorla::platform::gtk {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// Room kept for a title bar and borders that the desktop draws around the window.
inline constexpr WindowSize kFrameAllowance{16, 48};

// Room kept in height where the desktop does not say what its panels take (a Wayland compositor
// tells no client its work area): a panel along the top or the bottom, and the shadow that the
// window draws around itself there, which compositors that place the window count in its size.
inline constexpr int kUnknownPanelAllowance = 64;

// `work_area` with a zero side (unknown) leaves `wanted` as it is.
WindowSize fitted_window_size(WindowSize wanted, WindowSize minimum, WindowSize work_area);

// The area a new window may take on a monitor of the given size: the work area where the
// desktop names one, else the monitor less kUnknownPanelAllowance in height.
WindowSize usable_area(WindowSize monitor, std::optional<WindowSize> work_area);

// usable_area of the screen a new window opens on (the primary monitor, else the first), in the
// desktop's logical pixels; zero when the display names no monitor. Main thread only.
WindowSize screen_work_area();

}  // namespace quorla::platform::gtk
