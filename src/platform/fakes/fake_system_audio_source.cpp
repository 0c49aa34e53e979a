/*
 * Scripts an audio source through one mutex-guarded State that the source, its streams and its
 * watches share. create_stream adds an entry to alive and returns a FakeStream that finds it by id
 * and removes it when destroyed; deliver hands buffers to the last entry's handler. Watches are
 * registered and removed the same way in a map. Audio handlers run with the mutex held, watch
 * callbacks without it.
 */
#include "platform/fakes/fake_system_audio_source.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace quorla::platform {

struct FakeSystemAudioSource::State {
    struct Stream {
        std::size_t id;
        SystemAudioHandler handler;
        // Shared with the FakeStream, whose failed() reads it without the mutex, so even an audio
        // handler may ask during a delivery.
        std::shared_ptr<std::atomic<bool>> failed;
        std::optional<StreamLoss> loss;
    };

    mutable std::mutex mutex;
    // A new source offers one target and grants access, so a test scripts only what differs from
    // that.
    Result<std::vector<CaptureTarget>> content = std::vector<CaptureTarget>{{"display-1", "Fake Display"}};
    bool access = true;
    std::optional<std::string> start_error;
    std::optional<std::string> stop_error;
    std::vector<Stream> alive;  // oldest first
    // Never goes down, so it doubles as the supply of stream ids.
    std::size_t created = 0;
    std::size_t access_requests = 0;
    std::optional<CaptureTarget> last_target;
    std::map<int, std::function<void()>> watches;
    int last_watch = 0;

    // Copies the callbacks, to call them without the lock.
    std::vector<std::function<void()>> watch_callbacks() const {
        // The caller must hold the mutex; nothing is locked here. The map is ordered by id and ids
        // count up, so callbacks come in the order they were registered.
        std::vector<std::function<void()>> callbacks;
        for (const auto& [id, changed] : watches) callbacks.push_back(changed);
        return callbacks;
    }
};

namespace {

class FakeWatch final : public SourceWatch {
public:
    FakeWatch(std::shared_ptr<FakeSystemAudioSource::State> state, int id) : m_state(std::move(state)), m_id(id) {}
    ~FakeWatch() override {
        // Holding State by shared_ptr keeps this valid even when the source was destroyed before
        // the watch.
        std::lock_guard lock(m_state->mutex);
        m_state->watches.erase(m_id);
    }

private:
    std::shared_ptr<FakeSystemAudioSource::State> m_state;
    int m_id;
};

class FakeStream final : public SystemAudioStream {
public:
    FakeStream(std::shared_ptr<FakeSystemAudioSource::State> state, std::size_t id,
               std::shared_ptr<std::atomic<bool>> failed)
        : m_state(std::move(state)), m_id(id), m_failed(std::move(failed)) {}

    bool failed() const override { return m_failed->load(); }

    std::optional<StreamLoss> loss() override {
        std::lock_guard lock(m_state->mutex);
        auto it = std::find_if(m_state->alive.begin(), m_state->alive.end(), [&](auto& s) { return s.id == m_id; });
        return it == m_state->alive.end() ? std::nullopt : it->loss;
    }

    ~FakeStream() override {
        // What the handler captured may need this mutex in its own destructor, which would
        // deadlock while this thread holds it.
        SystemAudioHandler released;  // destroyed after the lock is let go
        std::lock_guard lock(m_state->mutex);
        auto it = std::find_if(m_state->alive.begin(), m_state->alive.end(), [&](auto& s) { return s.id == m_id; });
        if (it == m_state->alive.end()) return;
        released = std::move(it->handler);
        m_state->alive.erase(it);
    }

    Status start() override {
        std::lock_guard lock(m_state->mutex);
        // Only reports the scripted error. Whether a stream was started or stopped is not
        // recorded, and deliver does not ask.
        if (m_state->start_error) return fail(*m_state->start_error);
        return {};
    }

    Status stop() override {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stop_error) return fail(*m_state->stop_error);
        return {};
    }

private:
    std::shared_ptr<FakeSystemAudioSource::State> m_state;
    std::size_t m_id;
    std::shared_ptr<std::atomic<bool>> m_failed;
};

}  // namespace

FakeSystemAudioSource::FakeSystemAudioSource() : m_state(std::make_shared<State>()) {}

void FakeSystemAudioSource::set_content(Result<std::vector<CaptureTarget>> content) {
    std::lock_guard lock(m_state->mutex);
    m_state->content = std::move(content);
}

void FakeSystemAudioSource::set_access(bool granted) {
    std::lock_guard lock(m_state->mutex);
    m_state->access = granted;
}

void FakeSystemAudioSource::set_start_error(std::optional<std::string> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->start_error = std::move(error);
}

void FakeSystemAudioSource::set_stop_error(std::optional<std::string> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->stop_error = std::move(error);
}

bool FakeSystemAudioSource::deliver(const AudioBufferList* buffers, BufferAge age) {
    // Held during the call, so a stream being destroyed waits for its last delivery.
    std::lock_guard lock(m_state->mutex);
    if (m_state->alive.empty()) return false;
    // The handler must not call start, stop or loss, nor destroy a stream: each locks the mutex
    // this thread already holds.
    m_state->alive.back().handler(buffers, age);
    return true;
}

bool FakeSystemAudioSource::deliver_samples(std::span<const float> samples, BufferAge age) {
    // Nothing is copied: four floats become one 16-byte view of the caller's samples. The view and
    // the list last only for this call, so a handler must copy what it wants to keep.
    const std::span<const std::byte> bytes = std::as_bytes(samples);
    const AudioBufferList list(&bytes, 1);
    return deliver(&list, age);
}

void FakeSystemAudioSource::fail_newest_stream() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // Set before the callbacks run, so a watch that asks the stream already sees the failure.
        // With no stream alive the watches are still called.
        if (!m_state->alive.empty()) m_state->alive.back().failed->store(true);
        callbacks = m_state->watch_callbacks();
    }
    // The mutex is free by now, so a callback may query the source or create and destroy streams.
    for (auto& changed : callbacks) changed();
}

void FakeSystemAudioSource::set_newest_loss(std::optional<StreamLoss> loss) {
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->alive.empty()) m_state->alive.back().loss = std::move(loss);
    }
    // Outside the block above because notify_change locks the same mutex.
    notify_change();
}

void FakeSystemAudioSource::notify_change() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        callbacks = m_state->watch_callbacks();
    }
    for (auto& changed : callbacks) changed();
}

std::size_t FakeSystemAudioSource::streams_created() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->created;
}

std::size_t FakeSystemAudioSource::streams_alive() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->alive.size();
}

std::optional<CaptureTarget> FakeSystemAudioSource::last_target() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->last_target;
}

std::size_t FakeSystemAudioSource::access_requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->access_requests;
}

Result<std::vector<CaptureTarget>> FakeSystemAudioSource::shareable_content() {
    std::lock_guard lock(m_state->mutex);
    return m_state->content;
}

bool FakeSystemAudioSource::preflight_access() {
    std::lock_guard lock(m_state->mutex);
    return m_state->access;
}

bool FakeSystemAudioSource::request_access() {
    std::lock_guard lock(m_state->mutex);
    // Counts granted and refused requests alike; preflight_access does not count.
    ++m_state->access_requests;
    return m_state->access;
}

std::unique_ptr<SystemAudioStream> FakeSystemAudioSource::create_stream(const CaptureTarget& target,
                                                                        SystemAudioHandler handler) {
    std::lock_guard lock(m_state->mutex);
    // Ids start at 1 and are not reused. After streams 1 and 2, destroying 2 makes 1 the newest
    // again, and the next stream gets 3.
    const std::size_t id = ++m_state->created;
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // Takes a copy of the flag pointer, since the original is moved into the stream below; both
    // then share one flag.
    m_state->alive.push_back({id, std::move(handler), failed, std::nullopt});
    m_state->last_target = target;
    return std::make_unique<FakeStream>(m_state, id, std::move(failed));
}

std::unique_ptr<SourceWatch> FakeSystemAudioSource::watch_changes(std::function<void()> changed) {
    std::lock_guard lock(m_state->mutex);
    // Counts on after watches are erased, so a destroyed watch cannot remove a newer one's entry.
    const int id = ++m_state->last_watch;
    m_state->watches.emplace(id, std::move(changed));
    return std::make_unique<FakeWatch>(m_state, id);
}

}  // namespace quorla::platform
