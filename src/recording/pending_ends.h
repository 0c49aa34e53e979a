#pragma once
// The meetings whose end the store has refused so far (busy or full) and a pipeline keeps
// trying to write, each with the sentence the interface shows for it. The events tell a page
// that is listening; this list is what a page that was reloaded meanwhile reads.
//
// Threading: any thread; reading it never waits for a write of the store.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace quorla::recording {

class PendingEnds {
public:
    // The meeting's end is refused for now; `message` says why.
    void refused(std::string_view session_id, std::string_view message);
    // The meeting's end landed, or its pipeline gave up on it.
    void settled(std::string_view session_id);

    // [{sessionId, message}], in the order the meetings were first refused.
    Json list() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_pending;  // guarded by m_mutex
};

}  // namespace quorla::recording
