#pragma once
// The desktop's hang source: no Linux service collects hang diagnostics, so a watchdog thread
// watches the GLib main loop of the thread that subscribes (the GTK main thread). The loop's
// poll function is wrapped so that each turn of the loop (the work between two polls) is seen
// as it begins and ends. When one turn has lasted `hang_after`, the watchdog samples the main
// thread's stack at once and every `sample_every` after (at most `max_samples` times) until the
// loop polls again, then delivers one payload holding that hang, its period the whole turn.
//
// A hang that lasts `keep_after` is also kept in `unfinished_hang_file` (and kept up to date
// every `keep_every`) until it ends, so that a run that never sees its end (killed, logged out,
// powered off) does not lose it: the next subscription delivers a hang left there first, with
// its length as far as it was known. A hang that ends is delivered and the file removed; one
// still going when the watchdog is unsubscribed (diagnostics turned off) is dropped with it.
//
// A loop that waits in poll costs nothing: the watchdog sleeps until the loop leaves it; while
// the loop works, the watchdog looks about once per `hang_after`. One loop is watched at a time
// in the process. Nothing runs while unsubscribed. Thread contract as for every HangSource: subscribe
// and unsubscribe on the loop's thread; payloads are delivered on the watchdog thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/hang_source.h"

typedef struct _GMainContext GMainContext;

namespace quorla::platform {

// The name the desktop gives the unfinished-hang file in its data folder.
inline constexpr std::string_view kUnfinishedHangFileName = "unfinished-hang.json";

struct MainLoopWatchdogOptions {
    std::chrono::milliseconds hang_after{250};
    std::chrono::milliseconds sample_every{250};
    int max_samples = 16;
    // The loop to watch; the default main context when null.
    GMainContext* context = nullptr;
    // Unix ms of the wall clock; the system clock when empty.
    std::function<std::int64_t()> now_ms;
    // Where a long hang is kept until it ends; nothing is kept when empty.
    std::filesystem::path unfinished_hang_file;
    std::chrono::milliseconds keep_after{2000};
    std::chrono::milliseconds keep_every{1000};
};

std::shared_ptr<HangSource> make_main_loop_watchdog(MainLoopWatchdogOptions options = {});

}  // namespace quorla::platform
