#pragma once
// The desktop's hang source: no Linux service collects hang diagnostics, so a watchdog thread
// watches the GLib main loop of the thread that subscribes (the GTK main thread). The loop's
// poll function is wrapped so that each turn of the loop (the work between two polls) is seen
// as it begins and ends. When one turn has lasted `hang_after`, the watchdog samples the main
// thread's stack at once and every `sample_every` after (at most `max_samples` times) until the
// loop polls again, then delivers one payload holding that hang, its period the whole turn.
//
// A loop that waits in poll costs nothing: the watchdog sleeps until the loop leaves it; while
// the loop works, the watchdog looks about once per `hang_after`. One loop is watched at a time
// in the process. Nothing runs while unsubscribed. Thread contract as for every HangSource: subscribe
// and unsubscribe on the loop's thread; payloads are delivered on the watchdog thread.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/hang_source.h"

typedef struct _GMainContext GMainContext;

namespace quorla::platform {

struct MainLoopWatchdogOptions {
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
