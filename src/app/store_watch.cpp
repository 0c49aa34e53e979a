/*
 * Watches whether the meeting store's path still names the file that the repository has open, and
 * offers two ways to settle it when it does not. A timer on the runtime's workers runs check(),
 * which emits an event when the answer differs from the last one told. Both ways of settling end
 * with the same check() and then the callback given to start(). The mutex covers the members; work
 * on files and calls to others happen on copies, outside it.
 */
#include "app/store_watch.h"

#include <asio/steady_timer.hpp>
#include <fmt/chrono.h>
#include <fmt/core.h>

#include "app/runtime.h"
#include "core/log.h"
#include "data/repository.h"
#include "platform/event_sink.h"
#include "platform/events.h"

namespace quorla::app {

namespace {

// Beside the store, named for when it was set aside, never over an earlier one.
std::filesystem::path aside_path(const std::filesystem::path& store) {
    // Floored to whole seconds so that the formatted time carries no fraction.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string stem = store.string() + fmt::format(".replaced-{:%Y%m%d-%H%M%S}", now);
    std::filesystem::path aside = stem;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as a taken name too. With
    // the plain name taken, the next tries end in -2, then -3.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, error)); ++n)
        aside = stem + "-" + std::to_string(n);
    return aside;
}

}  // namespace

void StoreWatch::start(Runtime& runtime, platform::EventSink& events, std::shared_ptr<data::Repository> repository,
                       std::function<void()> landed) {
    {
        std::lock_guard lock(m_mutex);
        // A set m_runtime marks the watch as started: a second call changes nothing and adds no
        // second timer.
        if (m_runtime) return;
        m_runtime = &runtime;
        m_events = &events;
        m_repository = std::move(repository);
        m_landed = std::move(landed);
    }
    // Outside the block above, because schedule() locks m_mutex itself.
    schedule();
}

Json StoreWatch::state() const {
    std::shared_ptr<data::Repository> repository;
    {
        std::lock_guard lock(m_mutex);
        repository = m_repository;
    }
    if (!repository || !repository->replaced()) return nullptr;
    std::error_code error;
    // An error while looking is not taken for a missing file.
    const bool missing = !std::filesystem::exists(repository->path(), error) && !error;
    return {{"path", repository->path().string()}, {"missing", missing}};
}

void StoreWatch::check() {
    Json now = state();
    platform::EventSink* events = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Told once per change: after null, the answers missing, missing, null give two events.
        // Storing the answer under the lock keeps two callers with the same answer from both
        // emitting it.
        if (now == m_told) return;
        m_told = now;
        events = m_events;
    }
    if (now.is_null()) log::info("The meeting store's path names its open file again");
    else log::warn("Another file, or none, is at the meeting store's path: its writes are refused");
    if (events) events->emit(events::kStoreReplaced, now);
}

void StoreWatch::schedule() {
    std::lock_guard lock(m_mutex);
    if (!m_runtime) return;
    auto timer = std::make_shared<asio::steady_timer>(m_runtime->executor(), kStoreWatchInterval);
    // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, on
    // return from here. The weak pointer is tested before `this` is used.
    timer->async_wait([this, timer, alive = std::weak_ptr<int>(m_alive)](const std::error_code& error) {
        if (error || alive.expired()) return;
        run_guarded("Watching the meeting store's file", [this] { check(); });
        // Set again after the check has ended, so timed checks do not overlap; run_guarded keeps a
        // throwing check from ending the watch.
        schedule();
    });
}

StoreWatch::Given StoreWatch::given() const {
    std::lock_guard lock(m_mutex);
    return {m_repository, m_landed};
}

Result<Json> StoreWatch::open_file_at_path() {
    auto [repository, landed] = given();
    if (!repository) return fail("The meeting store is not open");
    if (repository->replaced()) {
        TRY(repository->reopen());
        log::info("Opened the file now at the meeting store's path in place of the replaced one");
    }
    check();
    // Reached even when nothing had to be reopened, but not after a failed reopen, which returns
    // above.
    if (landed) landed();
    return state();
}

Result<Json> StoreWatch::put_open_file_back() {
    auto [repository, landed] = given();
    if (!repository) return fail("The meeting store is not open");
    Json answer = {{"aside", nullptr}};
    if (Json now = state(); !now.is_null()) {
        const std::filesystem::path aside = aside_path(repository->path());
        TRY(repository->put_back(aside));
        log::info("Put the open meeting store back at its path");
        // `now` dates from before the put-back: if no file was at the path then, nothing was set
        // aside and the answer stays null.
        if (!now.at("missing").get<bool>()) answer["aside"] = aside.string();
    }
    check();
    if (landed) landed();
    return answer;
}

}  // namespace quorla::app
