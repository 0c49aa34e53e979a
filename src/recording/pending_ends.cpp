/*
 * Keeps at most one entry per meeting in a small vector, searched by id under a mutex; list()
 * builds its JSON from it under the same lock.
 */
#include "recording/pending_ends.h"

#include <algorithm>

namespace quorla::recording {

void PendingEnds::refused(std::string_view session_id, std::string_view message) {
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_pending.begin(), m_pending.end(),
                              [&](const auto& pending) { return pending.first == session_id; });
    // A repeated refusal replaces only the message, so the meeting keeps its place in the order.
    if (found != m_pending.end()) found->second = message;
    else m_pending.emplace_back(std::string(session_id), std::string(message));
}

void PendingEnds::settled(std::string_view session_id) {
    std::lock_guard lock(m_mutex);
    // An id that is not listed erases nothing.
    std::erase_if(m_pending, [&](const auto& pending) { return pending.first == session_id; });
}

Json PendingEnds::list() const {
    std::lock_guard lock(m_mutex);
    Json answer = Json::array();
    for (const auto& [id, message] : m_pending) answer.push_back({{"sessionId", id}, {"message", message}});
    return answer;
}

}  // namespace quorla::recording
