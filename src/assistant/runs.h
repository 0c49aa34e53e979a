#pragma once
// The running assistant jobs of the whole process, by key: the meeting id for a summary,
// "draft:" and the draft id for an e-mail draft, "login:" and the client for a sign-in. One key
// never has two jobs; a job is cancelled through its key.
//
// Threading: claims, cancels and releases may come from any thread; the registry's mutex is
// held only for one map operation.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::assistant_runtime {

// The claim of one running job; releases its key when destroyed, on every exit path.
class ActiveRun {
public:
    // Registers `key` with a new cancel flag, or fails with "This assistant is already working.
    // Wait or cancel the current request." when a job holds it.
    static Result<ActiveRun> claim(std::string_view key);

    ActiveRun(ActiveRun&& other) noexcept = default;
    ActiveRun& operator=(ActiveRun&& other) noexcept;
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;
    ~ActiveRun();

    const std::string& key() const { return m_key; }
    bool canceled() const { return m_cancel->load(std::memory_order_acquire); }

private:
    ActiveRun(std::string key, std::shared_ptr<std::atomic<bool>> cancel)
        : m_key(std::move(key)), m_cancel(std::move(cancel)) {}
    void release() noexcept;

    std::string m_key;
    std::shared_ptr<std::atomic<bool>> m_cancel;  // null once moved from
};

// Flags the job holding `key` for cancellation; does nothing when no job holds it. Never waits.
void cancel(std::string_view key);

// The running jobs, as a quit names them: "an assistant summary", "an assistant draft", "an
// assistant sign-in", each once, joined with " and "; empty when none runs.
std::string running_jobs();

}  // namespace quorla::assistant_runtime
