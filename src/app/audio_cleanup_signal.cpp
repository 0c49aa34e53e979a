#include "app/audio_cleanup_signal.h"

#include <mutex>
#include <utility>
#include <vector>

namespace quorla::app {

namespace {

struct Slot {
    std::mutex mutex;
    // Connected listeners, oldest first; the last one receives the signal. Guarded by mutex.
    std::vector<std::pair<unsigned long, std::function<void()>>> listeners;
    unsigned long last_id = 0;  // guarded by mutex
};

Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

void signal_audio_cleanup() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.listeners.empty()) s.listeners.back().second();
}

AudioCleanupListener::AudioCleanupListener(std::function<void()> listener) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    m_id = ++s.last_id;
    s.listeners.emplace_back(m_id, std::move(listener));
}

AudioCleanupListener::~AudioCleanupListener() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.listeners, [this](const auto& entry) { return entry.first == m_id; });
}

}  // namespace quorla::app
