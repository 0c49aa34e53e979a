/*
 * Holds at most one subscriber behind a mutex and runs scripted payloads through it on the
 * caller's thread. A second subscribe replaces the first, and every change records its thread.
 */
#include "platform/fakes/fake_hang_source.h"

namespace quorla::platform {

void FakeHangSource::subscribe(Deliver deliver) {
    std::lock_guard lock(m_mutex);
    m_deliver = std::move(deliver);
    ++m_subscriptions;
    m_last_change_thread = std::this_thread::get_id();
}

void FakeHangSource::unsubscribe() {
    std::lock_guard lock(m_mutex);
    m_deliver = nullptr;
    m_last_change_thread = std::this_thread::get_id();
}

bool FakeHangSource::deliver(const std::vector<HangPayload>& payloads) {
    Deliver deliver;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the callback runs without m_mutex; a subscriber that unsubscribes from
        // inside it would otherwise deadlock.
        deliver = m_deliver;
    }
    if (!deliver) return false;
    deliver(payloads);
    return true;
}

bool FakeHangSource::subscribed() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_deliver);
}

int FakeHangSource::subscriptions() const {
    std::lock_guard lock(m_mutex);
    return m_subscriptions;
}

std::thread::id FakeHangSource::last_change_thread() const {
    std::lock_guard lock(m_mutex);
    return m_last_change_thread;
}

}  // namespace quorla::platform
