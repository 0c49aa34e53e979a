/*
 * Appends each notification to a list unless a failure text is set.
 */
#include "platform/fakes/fake_notifier.h"

namespace quorla::platform {

Status FakeNotifier::show(const Notification& notification) {
    std::lock_guard lock(m_mutex);
    // Checked before recording, so shown() holds successes only. The text stays set for later
    // calls, and clear() leaves it alone.
    if (m_failure) return fail(*m_failure);
    m_shown.push_back(notification);
    return {};
}

void FakeNotifier::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

std::vector<Notification> FakeNotifier::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

void FakeNotifier::clear() {
    std::lock_guard lock(m_mutex);
    m_shown.clear();
}

}  // namespace quorla::platform
