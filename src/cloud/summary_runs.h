#pragma once
// The meetings with a summary run in progress. Every summary run (cloud or assistant) claims
// its meeting here first, so one meeting never has two runs at once; commands that must not
// touch a meeting while it is summarized ask `contains`.
//
// Threading: copies share one set behind one plain mutex, held for a single set operation and
// never together with another lock taken inside it, so it may be used under the recording mutex.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"

namespace quorla::cloud {

class SummaryRuns;

// The claim of one meeting. Releases the meeting when destroyed, on every exit path.
class SummaryRun {
public:
    SummaryRun(SummaryRun&& other) noexcept = default;
    SummaryRun& operator=(SummaryRun&& other) noexcept;
    SummaryRun(const SummaryRun&) = delete;
    SummaryRun& operator=(const SummaryRun&) = delete;
    ~SummaryRun();

    const std::string& session_id() const { return m_session_id; }

private:
    friend class SummaryRuns;
    struct Registry;
    SummaryRun(std::shared_ptr<Registry> registry, std::string session_id);
    void release() noexcept;

    std::shared_ptr<Registry> m_registry;
    std::string m_session_id;
};

class SummaryRuns {
public:
    SummaryRuns();

    // Claims `session_id`, or fails with "A cloud summary is already in progress for this
    // meeting." when a run holds it already.
    Result<SummaryRun> claim(std::string_view session_id);
    // The claimed meetings, in no particular order.
    std::vector<std::string> ids() const;
    bool contains(std::string_view session_id) const;

private:
    std::shared_ptr<SummaryRun::Registry> m_registry;
};

}  // namespace quorla::cloud
