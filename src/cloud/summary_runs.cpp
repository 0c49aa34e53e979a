/*
 * Keeps one set of session ids under a mutex: `claim` inserts an id and returns a move-only object
 * whose end erases it again.
 */
#include "cloud/summary_runs.h"

#include <utility>

namespace quorla::cloud {

struct SummaryRun::Registry {
    mutable std::mutex mutex;
    std::unordered_set<std::string> ids;  // guarded by mutex
};

SummaryRun::SummaryRun(std::shared_ptr<Registry> registry, std::string session_id)
    : m_registry(std::move(registry)), m_session_id(std::move(session_id)) {}

// Gives up the claim held so far first; overwriting it would leave its id in the set, blocking
// that meeting.
SummaryRun& SummaryRun::operator=(SummaryRun&& other) noexcept {
    if (this != &other) {
        release();
        m_registry = std::move(other.m_registry);
        m_session_id = std::move(other.m_session_id);
    }
    return *this;
}

SummaryRun::~SummaryRun() { release(); }

void SummaryRun::release() noexcept {
    // A moved-from claim has a null registry, so its destructor leaves the new holder's id alone.
    if (!m_registry) return;
    std::lock_guard lock(m_registry->mutex);
    m_registry->ids.erase(m_session_id);
    m_registry.reset();
}

SummaryRuns::SummaryRuns() : m_registry(std::make_shared<SummaryRun::Registry>()) {}

Result<SummaryRun> SummaryRuns::claim(std::string_view session_id) {
    std::lock_guard lock(m_registry->mutex);
    // Test and insert are one step under the lock, so of two simultaneous claims just one
    // succeeds.
    if (!m_registry->ids.emplace(session_id).second)
        return fail("A cloud summary is already in progress for this meeting.");
    return SummaryRun(m_registry, std::string(session_id));
}

std::vector<std::string> SummaryRuns::ids() const {
    std::lock_guard lock(m_registry->mutex);
    // A copy, possibly outdated once the lock is dropped.
    return {m_registry->ids.begin(), m_registry->ids.end()};
}

bool SummaryRuns::contains(std::string_view session_id) const {
    std::lock_guard lock(m_registry->mutex);
    return m_registry->ids.contains(std::string(session_id));
}

}  // namespace quorla::cloud
