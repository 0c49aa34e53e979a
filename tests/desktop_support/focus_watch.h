#pragma once
// How often a window got the input focus, seen from an X connection of the test's own: without
// a window manager, raising a window (gtk_window_present) gives it the focus.

#include <string>

namespace quorla::testing {

class FocusWatch {
public:
    // Watches `window` on `display` (":<number>") and takes the focus away from it at once.
    FocusWatch(const std::string& display, unsigned long window);
    ~FocusWatch();
    FocusWatch(const FocusWatch&) = delete;
    FocusWatch& operator=(const FocusWatch&) = delete;

    // The focus goes to the screen's root, as when the user works in another window.
    void take_focus_away();
    // How many times the window itself got the focus so far; -1 without a connection.
    int raises();

private:
    void* m_display = nullptr;  // Display*
    unsigned long m_window;
    int m_raises = 0;
};

}  // namespace quorla::testing
