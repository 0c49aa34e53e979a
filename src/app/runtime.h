#pragma once
// The asynchronous runtime: a pool of worker threads for command bodies, timers and periodic
// tasks, and a separate, larger pool for blocking work (the credential store, permission prompts, file
// scans, child processes, provider requests) so that it never starves the workers.
//
// Every task runs inside a boundary that catches what it throws and logs it at ERROR under
// the task's name: no exception escapes a pool thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "core/guarded.h"

namespace quorla::app {

class Runtime {
public:
    // Zero workers means one per processor (at least two).
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 16);
    ~Runtime();  // stops both pools and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker thread.
    void spawn(std::string_view name, std::function<void()> task);
    // Runs `task` on the blocking pool.
    void spawn_blocking(std::string_view name, std::function<void()> task);
    // Runs `task` on a thread of its own, for work that may take minutes (a model download):
    // such work would hold a pool's thread and keep short commands waiting behind it.
    // shutdown() waits for these threads too.
    void spawn_dedicated(std::string_view name, std::function<void()> task);

    // The workers' executor, for timers (asio::steady_timer) and strands.
    asio::any_io_executor executor();

    // Stops both pools: queued tasks are dropped, running ones finish, and dedicated threads
    // are waited for. Idempotent.
    void shutdown();

private:
    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

// The boundary every thread and task of the application uses.
using quorla::run_guarded;

// Starts a detached thread running `task` inside run_guarded. Failing to start a thread is a
// fatal error of the process (see fatal()).
void spawn_thread(std::string name, std::function<void()> task);

// Writes `message` and a line break to standard error and ends the process with status 101,
// the status of a fatal internal error.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace quorla::app
