/*
 * Keeps a process-wide map from job key to cancel flag. A claim shares its flag with the map, a
 * cancel sets the flag through the map, and destroying the claim removes the entry. Cancelling is
 * cooperative: the job notices only when it asks its claim.
 */
#include "assistant/runs.h"

#include <mutex>
#include <unordered_map>

namespace quorla::assistant_runtime {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> runs;  // guarded by mutex
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

Result<ActiveRun> ActiveRun::claim(std::string_view key) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    // When the key is taken, emplace leaves the existing entry alone, so the running job keeps its
    // own flag.
    if (!runs.runs.emplace(std::string(key), flag).second)
        return fail("This assistant is already working. Wait or cancel the current request.");
    return ActiveRun(std::string(key), std::move(flag));
}

ActiveRun& ActiveRun::operator=(ActiveRun&& other) noexcept {
    if (this != &other) {
        // The claim held so far is given up first; otherwise its key would stay registered with no
        // owner.
        release();
        m_key = std::move(other.m_key);
        m_cancel = std::move(other.m_cancel);
    }
    return *this;
}

ActiveRun::~ActiveRun() { release(); }

void ActiveRun::release() noexcept {
    // A null flag marks a claim that was moved from or already released, so its destructor leaves
    // the new owner's entry in place.
    if (!m_cancel) return;
    Registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    // Only this claim's own entry: the key is registered by exactly one claim at a time.
    if (auto it = runs.runs.find(m_key); it != runs.runs.end() && it->second == m_cancel) runs.runs.erase(it);
    m_cancel.reset();
}

void cancel(std::string_view key) {
    Registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    // Only the flag changes. The entry stays until the job's claim is destroyed, so the key cannot
    // be claimed again before then.
    if (auto it = runs.runs.find(std::string(key)); it != runs.runs.end())
        it->second->store(true, std::memory_order_release);
}

std::string running_jobs() {
    bool summary = false, draft = false, sign_in = false;
    {
        Registry& runs = registry();
        std::lock_guard lock(runs.mutex);
        for (const auto& [key, flag] : runs.runs) {
            // A key with neither prefix counts as a summary. Keys "draft:7" and "m1" give "an
            // assistant summary and an assistant draft": the order comes from the calls below, not
            // from the map.
            if (key.starts_with("draft:")) draft = true;
            else if (key.starts_with("login:")) sign_in = true;
            else summary = true;
        }
    }
    std::string named;
    auto add = [&](bool running, std::string_view job) {
        if (!running) return;
        if (!named.empty()) named += " and ";
        named += job;
    };
    add(summary, "an assistant summary");
    add(draft, "an assistant draft");
    add(sign_in, "an assistant sign-in");
    return named;
}

}  // namespace quorla::assistant_runtime
