/*
 * Counts how often one window gains the keyboard focus, over an X connection of its own: the
 * constructor selects focus events before moving the focus away, and raises drains the queued
 * events into a total that is not reset between calls.
 */
#include "desktop_support/focus_watch.h"

#include <X11/Xlib.h>

namespace quorla::testing {

namespace {

Display* display_of(void* display) { return static_cast<Display*>(display); }

}  // namespace

FocusWatch::FocusWatch(const std::string& display, unsigned long window) : m_window(window) {
    m_display = XOpenDisplay(display.c_str());
    if (m_display) XSelectInput(display_of(m_display), m_window, FocusChangeMask);
    take_focus_away();
}

FocusWatch::~FocusWatch() {
    if (m_display) XCloseDisplay(display_of(m_display));
}

void FocusWatch::take_focus_away() {
    if (!m_display) return;
    XSetInputFocus(display_of(m_display), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_of(m_display), False);
}

int FocusWatch::raises() {
    if (!m_display) return -1;
    Display* display = display_of(m_display);
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        // Grab changes are not NotifyNormal; NotifyPointer comes from the pointer's position and
        // NotifyInferior from a child giving the focus back.
        if (event.type == FocusIn && event.xfocus.window == m_window && event.xfocus.mode == NotifyNormal &&
            event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior) {
            ++m_raises;
        }
    }
    return m_raises;
}

}  // namespace quorla::testing
