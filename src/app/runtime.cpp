/*
 * Runs tasks on two thread pools, on tracked threads of their own, or on detached threads, each
 * inside run_guarded. The accessors of Pools build both pools on first use, so posting a task or
 * asking for the executor is what starts the threads. Shutdown sets the stopped flag first, then
 * stops the pools, joins them and joins the tracked threads. Detached threads are outside all this
 * and nothing waits for them.
 */
#include "app/runtime.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/log.h"

namespace quorla::app {

// The pools start their threads when the first task or timer needs them: the program's start
// (its window and page) does not wait for two dozen threads that nothing uses yet.
struct Runtime::Pools {
    Pools(unsigned worker_count, unsigned blocking_count)
        : worker_count(worker_count), blocking_count(blocking_count) {}

    asio::thread_pool& workers() {
        start();
        return *started_workers;
    }
    asio::thread_pool& blocking() {
        start();
        return *started_blocking;
    }
    void start() {
        std::call_once(start_flag, [this] {
            // Pools first asked for after the stop run nothing: one thread each, stopped.
            const bool after_stop = stopped.load();
            started_workers.emplace(after_stop ? 1 : worker_count);
            started_blocking.emplace(after_stop ? 1 : blocking_count);
            if (after_stop) {
                started_workers->stop();
                started_blocking->stop();
            }
        });
    }

    const unsigned worker_count;
    const unsigned blocking_count;
    std::once_flag start_flag;
    std::optional<asio::thread_pool> started_workers;
    std::optional<asio::thread_pool> started_blocking;
    std::atomic<bool> stopped{false};

    struct Dedicated {
        std::thread thread;
        // Shared with the thread, which sets it as its last step; a join after that waits only for
        // the thread to unwind.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex dedicated_mutex;
    std::vector<Dedicated> dedicated;  // guarded by dedicated_mutex

    // Joins the dedicated threads that ended (all of them with `all`).
    void reap(bool all) {
        std::vector<Dedicated> ended;
        {
            std::lock_guard lock(dedicated_mutex);
            auto finished = [all](const Dedicated& d) { return all || d.done->load(std::memory_order_acquire); };
            // Threads still running move to the front and ended ones to the back, so one split
            // point serves both the move and the erase.
            auto split = std::stable_partition(dedicated.begin(), dedicated.end(), std::not_fn(finished));
            std::move(split, dedicated.end(), std::back_inserter(ended));
            dedicated.erase(split, dedicated.end());
        }
        // Joined after the lock is released: with `all` a join can last as long as the task, and
        // the mutex would be held throughout.
        for (auto& d : ended) d.thread.join();
    }
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) {
    // hardware_concurrency() may return 0 when the count is unknown: 0 or 1 gives two workers, 8
    // gives eight.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    m_pools = std::make_unique<Pools>(workers, std::max(1u, blocking_threads));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // The exchange lets one caller through; a later or concurrent call returns at once, without
    // waiting for the joins.
    if (m_pools->stopped.exchange(true)) return;
    m_pools->workers().stop();
    m_pools->blocking().stop();
    m_pools->workers().join();
    m_pools->blocking().join();
    m_pools->reap(true);
}

void Runtime::spawn(std::string_view name, std::function<void()> task) {
    // The name is copied because the task may run after the caller's string is gone.
    asio::post(m_pools->workers(), [name = std::string(name), task = std::move(task)] { run_guarded(name, task); });
}

void Runtime::spawn_blocking(std::string_view name, std::function<void()> task) {
    asio::post(m_pools->blocking(), [name = std::string(name), task = std::move(task)] { run_guarded(name, task); });
}

void Runtime::spawn_dedicated(std::string_view name, std::function<void()> task) {
    if (m_pools->stopped.load()) return;  // as the pools drop what comes after their stop
    // Ended threads are collected here, so the list does not grow with each finished task until
    // shutdown.
    m_pools->reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([name = std::string(name), task = std::move(task), done] {
            run_guarded(name, task);
            // The release pairs with the acquire load in reap.
            done->store(true, std::memory_order_release);
        });
        std::lock_guard lock(m_pools->dedicated_mutex);
        m_pools->dedicated.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error& e) {
        fatal(std::string("failed to spawn thread: ") + e.what());
    }
}

asio::any_io_executor Runtime::executor() { return m_pools->workers().get_executor(); }

void spawn_thread(std::string name, std::function<void()> task) {
    try {
        std::thread([name = std::move(name), task = std::move(task)] { run_guarded(name, task); }).detach();
    } catch (const std::system_error& e) {
        fatal(std::string("failed to spawn thread: ") + e.what());
    }
}

void fatal(std::string_view message) noexcept {
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // _Exit runs no static destructors or atexit handlers and need not flush streams, hence the
    // flushes above.
    std::_Exit(101);
}

}  // namespace quorla::app
