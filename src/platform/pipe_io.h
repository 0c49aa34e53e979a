#pragma once
// Moving bytes through a child's pipes without ever waiting on it for good.
//
// Each reader and writer polls its pipe together with one stop signal. A child that has been
// stopped normally closes its pipes and they end by themselves; but a process that left the
// child's process group (setsid) may keep a pipe open for as long as it lives. PipeThreads
// therefore waits only a grace period for its threads and then raises the stop signal: output
// read so far is kept, and a writer stopped this way reports a failure.
//
// Threading: StopSignal may be raised from any thread. drain and write_all run on the thread
// that calls them; PipeThreads is used by the one thread that owns it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace quorla::platform {

// A level-triggered signal that every poller sees once raised.
class StopSignal {
public:
    static Result<StopSignal> create();
    // Raises the signal; later calls change nothing.
    void raise() const noexcept;
    bool raised() const noexcept;
    int fd() const { return m_fd.get(); }

private:
    explicit StopSignal(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

struct Drained {
    std::string bytes;       // at most the cap
    bool truncated = false;  // more than the cap arrived and was dropped
};

// Reads `fd` in chunks of `chunk` bytes until the end of the stream, a read error or `stop`,
// keeping at most `cap` bytes and discarding the rest, so that the writer never stalls on a
// full pipe. Closes `fd` before it returns.
Drained drain(UniqueFd fd, std::size_t cap, const StopSignal& stop, std::size_t chunk = 8192);

// Writes all of `data` to `fd`, then closes it. Fails with the system's text when the reader
// has gone (no SIGPIPE reaches the process from here), or "stopped" when `stop` was raised
// before everything was written.
Status write_all(UniqueFd fd, std::string_view data, const StopSignal& stop);

// Whether a failure text of write_all says that the reader had gone.
bool is_broken_pipe(std::string_view failure);

// The threads serving one child's pipes, ended within a bound.
class PipeThreads {
public:
    // Fails with the system's text when the stop signal cannot be made.
    static Result<std::unique_ptr<PipeThreads>> create();
    // Joins with no grace when still running.
    ~PipeThreads();
    PipeThreads(const PipeThreads&) = delete;
    PipeThreads& operator=(const PipeThreads&) = delete;

    // Runs `task` on a thread of its own. The task must return soon after the stop signal is
    // raised, and must catch what it throws (what escapes is dropped). Failing to start a thread
    // throws std::system_error.
    void start(std::function<void(const StopSignal&)> task);
    // Waits for every task to end by itself for at most `grace`, then raises the stop signal and
    // joins them all. Returns whether they all ended within the grace.
    bool join(std::chrono::milliseconds grace);

private:
    explicit PipeThreads(StopSignal stop);

    struct Progress {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;  // guarded by mutex
    };

    StopSignal m_stop;
    std::shared_ptr<Progress> m_progress = std::make_shared<Progress>();
    std::vector<std::thread> m_threads;
};

}  // namespace quorla::platform
