#pragma once
// Notifications that the computer is about to sleep and has woken up: a recording stops at the
// instant of sleep, and a wake lets the audio retention task catch up at once.
//
// Thread contract: the handlers run on a thread of the watcher's own (never the caller's) and
// must not block for long; they are called until the watcher is destroyed. `start` is called
// once, from any thread.

#include <functional>

#include "core/result.h"

namespace quorla::platform {

class SleepWatcher {
public:
    struct Handlers {
        std::function<void()> will_sleep;
        std::function<void()> did_wake;
    };

    SleepWatcher() = default;
    SleepWatcher(const SleepWatcher&) = delete;
    SleepWatcher& operator=(const SleepWatcher&) = delete;
    // Stops delivering notifications before it returns.
    virtual ~SleepWatcher() = default;

    // Subscribes to the system's notifications. An error says why they cannot be had; the
    // application then runs without them.
    virtual Status start(Handlers handlers) = 0;
};

}  // namespace quorla::platform
