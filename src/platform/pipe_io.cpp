#include "platform/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "core/guarded.h"

namespace quorla::platform {

namespace {

enum class Ready { Pipe, Stop, Error };

// Waits until `fd` is ready for `events` or `stop` is raised; the stop wins a tie.
Ready wait_ready(int fd, short events, const StopSignal& stop) {
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Ready::Error;
        }
        if (fds[1].revents) return Ready::Stop;
        if (fds[0].revents) return Ready::Pipe;
    }
}

// Keeps SIGPIPE from the process while the calling thread writes to a pipe: the signal is
// blocked for this thread, and one raised by a failed write is taken off it again.
class SigpipeShield {
public:
    SigpipeShield() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old);
    }
    ~SigpipeShield() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeShield(const SigpipeShield&) = delete;
    SigpipeShield& operator=(const SigpipeShield&) = delete;

private:
    sigset_t m_old;
};

}  // namespace

Result<StopSignal> StopSignal::create() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(errno_text());
    return StopSignal(UniqueFd(fd));
}

void StopSignal::raise() const noexcept {
    // Never read back, so the counter stays non-zero and every later poll sees it.
    const std::uint64_t one = 1;
    (void)!::write(m_fd.get(), &one, sizeof one);
}

bool StopSignal::raised() const noexcept {
    pollfd fd{m_fd.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

Drained drain(UniqueFd fd, std::size_t cap, const StopSignal& stop, std::size_t chunk) {
    Drained out;
    std::string buffer(chunk, '\0');
    for (;;) {
        if (wait_ready(fd.get(), POLLIN, stop) != Ready::Pipe) break;
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto got = static_cast<std::size_t>(n);
        std::size_t room = cap - out.bytes.size();
        out.bytes.append(buffer, 0, std::min(got, room));
        if (got > room) out.truncated = true;
    }
    return out;
}

Status write_all(UniqueFd fd, std::string_view data, const StopSignal& stop) {
    SigpipeShield shield;
    // Non-blocking, so that a child that stops reading cannot hold this thread past a stop.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno_text());
    while (!data.empty()) {
        ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(errno_text());
        Ready ready = wait_ready(fd.get(), POLLOUT, stop);
        if (ready == Ready::Stop) return fail("stopped");
        if (ready == Ready::Error) return fail(errno_text());
    }
    if (::close(fd.release()) != 0 && errno != EINTR) return fail(errno_text());
    return {};
}

bool is_broken_pipe(std::string_view failure) { return failure == std::system_category().message(EPIPE); }

Result<std::unique_ptr<PipeThreads>> PipeThreads::create() {
    TRY_ASSIGN(StopSignal stop, StopSignal::create());
    return std::unique_ptr<PipeThreads>(new PipeThreads(std::move(stop)));
}

PipeThreads::PipeThreads(StopSignal stop) : m_stop(std::move(stop)) {}

PipeThreads::~PipeThreads() { join(std::chrono::milliseconds(0)); }

void PipeThreads::start(std::function<void(const StopSignal&)> task) {
    {
        std::lock_guard lock(m_progress->mutex);
        ++m_progress->running;
    }
    try {
        // The thread holds its own reference to the progress record; the stop signal outlives
        // every thread because join() runs before this object goes away.
        m_threads.emplace_back([progress = m_progress, task = std::move(task), &stop = m_stop]() noexcept {
            // The task reports its own failures; a throw is logged and leaves no thread.
            run_guarded("Pipe thread", [&] { task(stop); });
            std::lock_guard lock(progress->mutex);
            --progress->running;
            progress->ended.notify_all();
        });
    } catch (...) {
        // The thread was not started: undone, and the failure passed on.
        std::lock_guard lock(m_progress->mutex);
        --m_progress->running;
        throw;
    }
}

bool PipeThreads::join(std::chrono::milliseconds grace) {
    bool in_time;
    {
        std::unique_lock lock(m_progress->mutex);
        in_time = m_progress->ended.wait_for(lock, grace, [&] { return m_progress->running == 0; });
    }
    if (!in_time) m_stop.raise();
    for (auto& thread : m_threads)
        if (thread.joinable()) thread.join();
    m_threads.clear();
    return in_time;
}

}  // namespace quorla::platform
