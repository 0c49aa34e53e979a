#pragma once
// Forces the recording file to stable storage off the recording thread. An fsync can take
// seconds while another program fills the disk's write cache; done on the thread that drains
// the capture channel, it would hold up the audio behind it. The syncer opens the file again,
// syncs that descriptor and closes it on a thread of its own, one sync at a time: requests
// made while a sync runs are folded into one more sync after it.
//
// Threading: request(), error() and the destructor belong to the recording thread; the
// syncer's own thread only opens, syncs and closes.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorla::recording {

class FileSyncer {
public:
    explicit FileSyncer(std::filesystem::path path);
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;
    // Waits for a sync in progress, then ends the thread; a pending request is dropped.
    ~FileSyncer();

    // Asks for a sync of everything written to the file so far. Never waits.
    void request();
    // The operating system's text for the first open or sync that failed, if any did.
    std::optional<std::string> error() const;
    // Whether that failure was for want of space on the disk (or in the user's quota).
    bool out_of_space() const;

private:
    void run();

    const std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;              // guarded by m_mutex
    bool m_stopping = false;             // guarded by m_mutex
    std::optional<std::string> m_error;  // guarded by m_mutex
    bool m_out_of_space = false;         // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace quorla::recording
