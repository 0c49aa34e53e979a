/*
 * Stores the handlers on a successful start and calls them directly. After a refused start, sleep
 * and wake have no handlers to call.
 */
#include "platform/fakes/fake_sleep_watcher.h"

namespace quorla::platform {

Status FakeSleepWatcher::start(Handlers handlers) {
    if (m_start_error) return fail(*m_start_error);
    m_handlers = std::move(handlers);
    m_started = true;
    return {};
}

void FakeSleepWatcher::sleep() const {
    if (m_handlers.will_sleep) m_handlers.will_sleep();
}

void FakeSleepWatcher::wake() const {
    if (m_handlers.did_wake) m_handlers.did_wake();
}

}  // namespace quorla::platform
