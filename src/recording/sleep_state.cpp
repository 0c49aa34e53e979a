/*
 * Connects the system's sleep and wake notifications to the shared sleep instant. The sleep
 * handler writes it under the mutex and readers get a copy, so neither holds the lock beyond that.
 */
#include "recording/sleep_state.h"

#include "core/log.h"
#include "platform/sleep_watcher.h"

namespace quorla::recording {

void SleepState::record_sleep(platform::MonotonicInstant instant) {
    std::lock_guard lock(m_mutex);
    m_last_sleep = instant;
}

std::optional<platform::MonotonicInstant> SleepState::last_sleep() const {
    std::lock_guard lock(m_mutex);
    return m_last_sleep;
}

SleepState& process_sleep_state() {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static SleepState state;
    return state;
}

void watch_recording_sleep(platform::SleepWatcher& watcher, SleepState& state, const platform::Clock& clock,
                           std::function<void()> on_wake) {
    platform::SleepWatcher::Handlers handlers;
    // The clock is read before the lock so the instant is the notification's, not the lock's.
    handlers.will_sleep = [&state, &clock] { state.record_sleep(clock.monotonic_now()); };
    handlers.did_wake = std::move(on_wake);
    if (auto started = watcher.start(std::move(handlers)); !started) {
        log::warn("Sleep and wake notifications are unavailable; recordings will not stop on sleep: " +
                  started.error());
        return;
    }
    // Reached only after a successful start, so watched() stays false when notifications are
    // unavailable.
    state.set_watched();
}

}  // namespace quorla::recording
