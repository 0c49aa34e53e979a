#include "platform/linux/pulse_system_audio_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_record_stream.h"

namespace quorla::platform {
namespace {

using pulse::PulseConnection;
using pulse::PulseRecordStream;

constexpr pa_sample_spec kSystemAudioSpec{PA_SAMPLE_FLOAT32NE, 16'000, 1};

// Who wants to hear of changes: the watches of a source and its streams' failures.
class Watchers {
public:
    int add(std::function<void()> changed) {
        std::lock_guard lock(m_mutex);
        m_callbacks.emplace(++m_last, std::move(changed));
        return m_last;
    }
    void remove(int id) {
        std::lock_guard lock(m_mutex);
        m_callbacks.erase(id);
    }
    void notify() {
        std::lock_guard lock(m_mutex);
        for (auto& [id, changed] : m_callbacks) changed();
    }

private:
    std::mutex m_mutex;
    std::map<int, std::function<void()>> m_callbacks;  // guarded by m_mutex
    int m_last = 0;
};

class PulseWatch final : public SourceWatch {
public:
    PulseWatch(std::shared_ptr<Watchers> watchers, int id) : m_watchers(std::move(watchers)), m_id(id) {}
    ~PulseWatch() override { m_watchers->remove(m_id); }

private:
    std::shared_ptr<Watchers> m_watchers;
    int m_id;
};

// How long a running output's monitor may give exact zeros while something plays into it
// before the stream counts as stale: 0.5 s, doubled for each stale stream in a row that was
// opened anew without any sound arriving since (a player that sends pure digital silence), up
// to 16 s.
constexpr std::uint64_t kStaleSamples = 8'000;
constexpr int kMaxStaleDoublings = 5;

// Shared by a source's streams: how many stale streams in a row heard no sound.
struct Staleness {
    std::atomic<int> strikes{0};
    std::uint64_t threshold() const {
        return kStaleSamples << std::min(strikes.load(std::memory_order_acquire), kMaxStaleDoublings);
    }
};

// Counts the exact zeros a stream delivered since its last sound; a stale monitor (PipeWire's,
// after its output was suspended and resumed) gives nothing else while the output plays.
class SilenceCount {
public:
    // On the loop thread; true when this buffer made the run reach `threshold`.
    bool add(std::span<const std::byte> bytes, std::uint64_t threshold) {
        const std::size_t count = bytes.size() / sizeof(float);
        auto sample = [&](std::size_t i) {
            float value = 0;
            std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
            return value;
        };
        std::size_t zeros = 0;  // of the buffer's end
        while (zeros < count && sample(count - 1 - zeros) == 0.0f) ++zeros;
        const std::uint64_t before = m_zeros.load(std::memory_order_relaxed);
        const std::uint64_t after = zeros == count ? before + zeros : zeros;
        m_zeros.store(after, std::memory_order_release);
        return before < threshold && after >= threshold;
    }
    std::uint64_t zeros() const { return m_zeros.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_zeros{0};
};

class PulseSystemAudioStream final : public SystemAudioStream {
public:
    // Without a connection the stream only reports why when started.
    PulseSystemAudioStream(Result<std::shared_ptr<PulseConnection>> connection, std::string monitor,
                           SystemAudioHandler handler, std::shared_ptr<Watchers> watchers,
                           std::shared_ptr<Staleness> staleness)
        : m_failed(std::make_shared<std::atomic<bool>>(false)),
          m_silence(std::make_shared<SilenceCount>()),
          m_staleness(std::move(staleness)),
          m_monitor(monitor) {
        if (!connection) {
            m_error = connection.error();
            return;
        }
        m_connection = *connection;
        m_stream.emplace(
            std::move(*connection), std::move(monitor), kSystemAudioSpec, "System audio",
            [handler = std::move(handler), silence = m_silence, staleness = m_staleness, watchers](
                std::span<const std::byte> bytes, BufferAge age) {
                // A run of silence long enough to be a stale stream: the follower looks now.
                if (silence->add(bytes, staleness->threshold())) watchers->notify();
                if (silence->zeros() < bytes.size() / sizeof(float))
                    staleness->strikes.store(0, std::memory_order_release);  // sound arrived
                const AudioBufferList list(&bytes, 1);
                handler(&list, age);
            },
            // The output went away (its monitor is recorded without moving): the follower of
            // the capture hears of it at once and moves to what plays now.
            [failed = m_failed, watchers](const std::string& error) {
                log::warn("System audio stream ended: " + error);
                failed->store(true, std::memory_order_release);
                watchers->notify();
            });
    }

    Status start() override {
        if (!m_stream) return fail(m_error);
        m_failed->store(false, std::memory_order_release);
        return m_stream->start();
    }
    Status stop() override {
        if (!m_stream) return {};
        return m_stream->stop();
    }
    bool failed() const override { return m_failed->load(std::memory_order_acquire); }

    // A question the server cannot answer leaves the stream as it is.
    std::optional<StreamLoss> loss() override {
        if (!m_connection) return std::nullopt;
        auto source = m_connection->source_info(m_monitor);
        if (!source || source->monitor_of_sink == PA_INVALID_INDEX) return std::nullopt;
        auto output = m_connection->output_activity(source->monitor_of_sink);
        if (!output) return std::nullopt;
        // An output that plays nothing loses nothing, suspended or not.
        if (!output->fed) return std::nullopt;
        if (output->suspended) return StreamLoss{"The audio output is suspended", false};
        if (output->running && m_silence->zeros() >= m_staleness->threshold()) {
            m_staleness->strikes.fetch_add(1, std::memory_order_acq_rel);
            return StreamLoss{"The audio output plays, but its sound stopped arriving", true};
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_failed;
    std::shared_ptr<SilenceCount> m_silence;
    std::shared_ptr<Staleness> m_staleness;
    std::string m_monitor;
    std::shared_ptr<PulseConnection> m_connection;
    std::optional<PulseRecordStream> m_stream;
    std::string m_error;
};

class PulseSystemAudioSource final : public SystemAudioSource {
public:
    PulseSystemAudioSource() = default;
    // A stream may keep the connection alive beyond the source: it must stop calling here.
    ~PulseSystemAudioSource() override {
        std::lock_guard lock(m_subscription_mutex);
        if (auto connection = m_subscribed.lock()) {
            pulse::LoopLock loop(*connection);
            connection->pa().context_set_subscribe_callback(connection->context(), nullptr, nullptr);
        }
    }

    Result<std::vector<CaptureTarget>> shareable_content() override {
        TRY_ASSIGN(auto connection, connection_with_subscription());
        TRY_ASSIGN(pulse::ServerInfo server, connection->server_info());
        if (server.default_sink.empty()) return fail("No audio output device is available");
        TRY_ASSIGN(pulse::SinkInfo sink, connection->sink_info(server.default_sink));
        if (sink.monitor_source.empty()) return fail("The audio output has no monitor to record from");
        return std::vector<CaptureTarget>{{sink.monitor_source, sink.description}};
    }

    bool preflight_access() override { return true; }
    bool request_access() override { return true; }

    bool service_answers() override {
        auto connection = connection_with_subscription();
        return connection && (*connection)->server_info().has_value();
    }

    std::unique_ptr<SystemAudioStream> create_stream(const CaptureTarget& target, SystemAudioHandler handler) override {
        return std::make_unique<PulseSystemAudioStream>(m_connection.get(), target.id, std::move(handler), m_watchers,
                                                        m_staleness);
    }

    std::unique_ptr<SourceWatch> watch_changes(std::function<void()> changed) override {
        auto watch = std::make_unique<PulseWatch>(m_watchers, m_watchers->add(std::move(changed)));
        // Subscribes now, so a change before the next question is not missed. A server that
        // cannot be reached now is subscribed to once it can.
        (void)connection_with_subscription();
        return watch;
    }

private:
    // The connection, subscribed to the server's changes of its default devices and of its
    // outputs. A new connection (after the server restarted) is subscribed anew.
    Result<std::shared_ptr<PulseConnection>> connection_with_subscription() {
        TRY_ASSIGN(auto connection, m_connection.get());
        std::lock_guard lock(m_subscription_mutex);
        if (m_subscribed.lock() == connection) return connection;
        pulse::LoopLock loop(*connection);
        const pulse::PulseLibrary& pa = connection->pa();
        pa.context_set_subscribe_callback(connection->context(), on_server_event, m_watchers.get());
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
        // The answer is not awaited: a refused subscription only means looking once a second.
        if (pa_operation* operation = pa.context_subscribe(connection->context(), mask, nullptr, nullptr))
            pa.operation_unref(operation);
        m_subscribed = connection;
        return connection;
    }

    // On the connection's loop thread, with its lock held: only tells the watchers. Sinks
    // coming and going move the capture; a sink's change may be its suspension or its return.
    static void on_server_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* watchers) {
        static_cast<Watchers*>(watchers)->notify();
    }

    // Declared first: the connection's loop may call on_server_event until it is gone.
    std::shared_ptr<Watchers> m_watchers = std::make_shared<Watchers>();
    std::shared_ptr<Staleness> m_staleness = std::make_shared<Staleness>();
    pulse::LazyConnection m_connection;
    std::mutex m_subscription_mutex;
    std::weak_ptr<PulseConnection> m_subscribed;  // guarded by m_subscription_mutex
};

}  // namespace

std::shared_ptr<SystemAudioSource> make_pulse_system_audio_source() {
    return std::make_shared<PulseSystemAudioSource>();
}

}  // namespace quorla::platform
