#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) as ordinary quit requests.
//
// Libraries may start threads before main (a BLAS library starts its workers from a shared
// library's constructor), and such threads never block signals that main blocks later, so a
// signal can land on any of them. A process-wide handler therefore does the least a handler
// may: it writes the signal's number into a pipe. A thread of our own reads the pipe and
// hands each signal to the application, whichever thread the kernel chose.
//
// Child processes start with the default handling: exec resets handled signals, and the
// pipe's ends are closed on exec.

#include <functional>

#include "core/result.h"

namespace quorla::platform {

// Installs the handlers. Call once, as early as possible; signals that arrive before
// `on_quit_signal` wait in the pipe. Error: the system's text.
Status install_quit_signals();

// Starts the thread that calls `on_quit` (on that thread) once per termination signal,
// including those received since install_quit_signals. Call once, after installing. What
// `on_quit` throws is logged and the thread goes on.
void on_quit_signal(std::function<void()> on_quit);

}  // namespace quorla::platform
