#pragma once
// The top-level windows of the X display (EWMH `_NET_CLIENT_LIST`, or the root's children when
// no window manager publishes one), as owner and title records for the meeting detector.

#include <memory>
#include <string>
#include <string_view>

#include "platform/window_lister.h"

namespace quorla::platform {

// The application name the detector's rules know for an X window class (WM_CLASS), and the
// window title without the trailing browser name browsers add to the page title.
std::string window_owner_for_class(std::string_view window_class);
std::string page_title(std::string_view window_class, std::string_view title);

// A lister that opens one connection per scan to the display named by DISPLAY. No display gives
// no windows.
std::shared_ptr<const WindowLister> make_x11_window_lister();

}  // namespace quorla::platform
