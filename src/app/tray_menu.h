#pragma once
// The tray's record item as commands see it. The tray supplies it when it is created.
//
// Threading: main thread and runtime workers alike; the implementation moves its work to the
// main thread.

#include "core/result.h"

namespace quorla::app {

class TrayMenu {
public:
    TrayMenu() = default;
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;
    virtual ~TrayMenu() = default;

    // Shows "Stop Recording" when `is_recording`, else "Start Recording". Error: the shell's text.
    virtual Status set_recording_label(bool is_recording) = 0;
    // Whether a tray host shows the icon now. Main thread only.
    virtual bool is_shown() const = 0;
};

}  // namespace quorla::app
