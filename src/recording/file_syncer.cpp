/*
 * Runs one background thread that sleeps on a condition variable until a sync is requested or the
 * object is destroyed. The two sides share only flags and the first error, all under one mutex,
 * which is released during the sync itself so that callers are not held up by the disk.
 */
#include "recording/file_syncer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "capture/unique_fd.h"
#include "core/guarded.h"
#include "core/log.h"

namespace quorla::recording {
namespace {

// Opens `path` for writing, syncs it and closes it; the system's text on failure, with its
// errno in `cause`.
std::optional<std::string> sync_file(const std::filesystem::path& path, int& cause) {
    auto failed = [&cause] {
        cause = errno;
        return capture::errno_text();
    };
    capture::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return failed();
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR) return failed();
    }
    // release() gives up ownership first, so the destructor cannot close the same number again. An
    // interrupted close is not repeated, because Linux has already freed the descriptor by then.
    if (::close(fd.release()) != 0 && errno != EINTR) return failed();
    return std::nullopt;
}

}  // namespace

// The thread starts here and uses the mutex, condition variable and flags at once, so m_thread
// must stay the last member declared.
FileSyncer::FileSyncer(std::filesystem::path path) : m_path(std::move(path)), m_thread([this] { run(); }) {}

FileSyncer::~FileSyncer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void FileSyncer::request() {
    {
        std::lock_guard lock(m_mutex);
        m_pending = true;
    }
    m_wake.notify_one();
}

std::optional<std::string> FileSyncer::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool FileSyncer::out_of_space() const {
    std::lock_guard lock(m_mutex);
    return m_out_of_space;
}

void FileSyncer::run() {
    const auto thrown = guarded([this] {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_pending || m_stopping; });
            if (m_stopping) return;
            // Cleared before unlocking: a request made during the sync sets it again and gets
            // another pass. Clearing it afterwards would lose that request.
            m_pending = false;
            lock.unlock();
            int cause = 0;
            auto failed = sync_file(m_path, cause);
            lock.lock();
            if (failed && !m_error) {
                m_error = std::move(failed);
                m_out_of_space = cause == ENOSPC || cause == EDQUOT;
            }
        }
    });
    if (!thrown) return;
    log_thrown("Recording file sync", *thrown);
    std::lock_guard lock(m_mutex);
    if (!m_error) m_error = thrown->reason();
}

}  // namespace quorla::recording
