#pragma once
// Closing and quitting. Closing a window hides it while a tray host shows the tray icon, which
// brings it back; without one, closing asks to quit as the system does. A quit while a capture-and-processing
// pipeline runs is cancelled: the running capture is told to stop and the exit waiter ends the
// application once the pipelines have finished or the waiter's deadline has passed.

#include "platform/shell.h"

namespace quorla::app {

class App;

// Window events, on the main thread: a close request is cancelled, and hides the window or asks
// the application to quit (an exit request without a code).
void handle_window_event(App& app, platform::Window& window, platform::WindowEvent& event);

// Run events, on the main thread: exit requests and reopening the application.
void handle_run_event(App& app, platform::RunEvent& event);

// Waits, polling, until no pipeline runs or the deadline passes, then asks the application to
// exit with status 0. Runs on a thread of its own.
void exit_waiter(App& app);

}  // namespace quorla::app
