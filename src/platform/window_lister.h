#pragma once
// The on-screen windows of every application, as the meeting detector classifies them: the
// owning application's name and the window title. Linux reads them from the X server.
//
// Thread contract: `scan_windows` may run on several threads at once; it keeps no state between
// calls and never throws. No display, or no windows, gives an empty list.

#include <string>
#include <vector>

namespace quorla::platform {

struct WindowRecord {
    std::string owner;  // the application's name; empty when unknown
    std::string title;  // empty when the window has none
};

class WindowLister {
public:
    WindowLister() = default;
    WindowLister(const WindowLister&) = delete;
    WindowLister& operator=(const WindowLister&) = delete;
    virtual ~WindowLister() = default;

    // The windows in the system's stacking order. Windows whose owner and title are both empty
    // are left out.
    virtual std::vector<WindowRecord> scan_windows() const = 0;
};

}  // namespace quorla::platform
