#pragma once
// The desktop's hang source: no Linux service collects hang diagnostics, so a watchdog thread
// watches the GLib main loop of the thread that subscribes (the GTK main thread). Every
// `ping_interval` it posts a ping to the loop and waits for the answer; when none has come
// after `hang_after`, it samples the main thread's stack every `sample_every` (at most
// `max_samples` times) until the loop answers, then delivers one payload holding that hang,
// its period running from the unanswered ping to the answer.
//
// While the loop is idle the cost is one wake-up of each thread per ping. Nothing runs while
// unsubscribed. Thread contract as for every HangSource: subscribe and unsubscribe on the main
// thread; payloads are delivered on the watchdog thread.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/hang_source.h"

typedef struct _GMainContext GMainContext;

namespace quorla::platform {

struct MainLoopWatchdogOptions {
    std::chrono::milliseconds ping_interval{200};
    std::chrono::milliseconds hang_after{250};
    std::chrono::milliseconds sample_every{250};
    int max_samples = 16;
    // The loop to watch; the default main context when null.
    GMainContext* context = nullptr;
    // Unix ms of the wall clock; the system clock when empty.
    std::function<std::int64_t()> now_ms;
};

std::shared_ptr<HangSource> make_main_loop_watchdog(MainLoopWatchdogOptions options = {});

}  // namespace quorla::platform
