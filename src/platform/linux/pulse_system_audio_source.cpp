#include "platform/linux/pulse_system_audio_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/platform_words.h"
#include "core/sample_rate.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_record_stream.h"

namespace quorla::platform {
namespace {

using pulse::PulseConnection;
using pulse::PulseRecordStream;

constexpr pa_sample_spec kSystemAudioSpec{PA_SAMPLE_FLOAT32NE, kSampleRate, 1};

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

    // How many times an output changed (its state, its volume, its suspension).
    std::atomic<std::uint64_t> output_changes{0};

    // The streams seen playing into a recorded output, by their index: the meeting's player
    // among them is the one whose output is named when the sound leaves.
    void remember_players(const std::vector<std::uint32_t>& players) {
        std::lock_guard lock(m_mutex);
        m_players.insert(players.begin(), players.end());
    }
    std::set<std::uint32_t> players() {
        std::lock_guard lock(m_mutex);
        return m_players;
    }

private:
    std::mutex m_mutex;
    std::map<int, std::function<void()>> m_callbacks;  // guarded by m_mutex
    std::set<std::uint32_t> m_players;                 // guarded by m_mutex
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

// A stale monitor (PipeWire's, after its output was suspended and resumed) gives exact zeros
// and nothing else while the output plays. So does a player that sends digital silence, which
// loses nothing: zeros count only on a stream whose output stopped running or changed (other
// than by its mute) while something played into it since the stream opened, and only once they
// lasted 0.5 s after the output's last change: what a muted output gave before its unmute, or
// what was on its way when the output changed, is not the stale stream's.
constexpr std::uint64_t kStaleSamples = 8'000;
// A running output's monitor delivers every few milliseconds; none for this long while
// something plays is a stream that stopped delivering.
constexpr auto kNoFramesLimit = std::chrono::seconds(2);

// Counts the exact zeros a stream delivered since its last sound, and when it last delivered.
class SilenceCount {
public:
    SilenceCount() { touch(); }
    // On the loop thread; true when this buffer made the run of zeros reach kStaleSamples.
    bool add(std::span<const std::byte> bytes) {
        touch();
        const std::size_t count = bytes.size() / sizeof(float);
        auto sample = [&](std::size_t i) {
            float value = 0;
            std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
            return value;
        };
        std::size_t zeros = 0;  // of the buffer's end
        while (zeros < count && sample(count - 1 - zeros) == 0.0f) ++zeros;
        m_delivered.fetch_add(count, std::memory_order_acq_rel);
        const std::uint64_t before = m_zeros.load(std::memory_order_relaxed);
        const std::uint64_t after = zeros == count ? before + zeros : zeros;
        m_zeros.store(after, std::memory_order_release);
        return before < kStaleSamples && after >= kStaleSamples;
    }
    // Also when the stream (re)starts: the time without frames counts from then.
    void touch() {
        m_last_delivery.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    std::uint64_t zeros() const { return m_zeros.load(std::memory_order_acquire); }
    // How many samples were delivered in all: a mark to count zeros from.
    std::uint64_t delivered() const { return m_delivered.load(std::memory_order_acquire); }
    // The zeros of the current run delivered after `mark`. Read the run before the total: a
    // buffer arriving in between then only makes the total larger.
    std::uint64_t zeros_since(std::uint64_t mark) const {
        const std::uint64_t run = zeros();
        const std::uint64_t total = delivered();
        return std::min(run, total > mark ? total - mark : 0);
    }
    std::chrono::steady_clock::duration since_delivery() const {
        const std::chrono::steady_clock::duration last(m_last_delivery.load(std::memory_order_acquire));
        return std::chrono::steady_clock::now().time_since_epoch() - last;
    }

private:
    std::atomic<std::uint64_t> m_zeros{0};
    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<std::chrono::steady_clock::rep> m_last_delivery{0};
};

class PulseSystemAudioStream final : public SystemAudioStream {
public:
    // Without a connection the stream only reports why when started.
    PulseSystemAudioStream(Result<std::shared_ptr<PulseConnection>> connection, std::string monitor,
                           SystemAudioHandler handler, std::shared_ptr<Watchers> watchers)
        : m_failed(std::make_shared<std::atomic<bool>>(false)),
          m_silence(std::make_shared<SilenceCount>()),
          m_watchers(watchers),
          m_monitor(monitor) {
        if (!connection) {
            m_error = connection.error();
            return;
        }
        m_connection = *connection;
        m_stream.emplace(
            std::move(*connection), std::move(monitor), pulse::RecordedSource::Monitor, kSystemAudioSpec,
            "System audio",
            [handler = std::move(handler), silence = m_silence, watchers](std::span<const std::byte> bytes,
                                                                          BufferAge age) {
                // Long enough to be a stale stream, if its output was suspended: the follower
                // looks now.
                if (silence->add(bytes)) watchers->notify();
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
        m_silence->touch();
        m_changes_seen = m_watchers->output_changes.load(std::memory_order_acquire);
        m_changed_at = m_silence->delivered();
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
        auto output = m_connection->output_activity(source->monitor_of_sink, m_watchers->players());
        if (!output) return std::nullopt;
        m_watchers->remember_players(output->players);
        // It played, and then stopped running or changed (suspended and resumed, perhaps
        // between two looks) while something still plays into it: its monitor may come back
        // stale. A player that starts changes the output too, but it did not play before; a
        // mute or an unmute changes it too, and its monitor hears the output as it is.
        const std::uint64_t changes = m_watchers->output_changes.load(std::memory_order_acquire);
        const bool changed =
            changes != m_changes_seen || output->running != m_was_running || output->muted != m_was_muted;
        if (m_was_playing && output->fed && !output->muted && output->muted == m_was_muted &&
            (!output->running || changes != m_changes_seen))
            m_interrupted = true;
        // Zeros count from the output's last change on.
        if (changed || !output->running) m_changed_at = m_silence->delivered();
        m_changes_seen = changes;
        m_was_playing = output->fed && output->running;
        m_was_running = output->running;
        m_was_muted = output->muted;
        // An output that plays nothing loses nothing, suspended or not; but sound played into
        // another output meanwhile is not recorded.
        if (!output->fed) {
            if (output->other_fed)
                return StreamLoss{"Sound plays on “" + *output->other_fed +
                                      "”, which is not the output being recorded. To record it, make that output the "
                                      "default in " +
                                      std::string(platform_words::kSoundSettings),
                                  false};
            return std::nullopt;
        }
        if (output->suspended) return StreamLoss{"The audio output is suspended", false};
        // Muted, and its monitor hears only the silence of it.
        if (output->muted && m_silence->zeros() >= kStaleSamples) return StreamLoss{"The audio output is muted", false};
        if (!output->running) return std::nullopt;
        if (m_silence->since_delivery() >= kNoFramesLimit)
            return StreamLoss{"The audio output plays, but no sound arrives from it", true};
        // PulseAudio's monitor hears what plays, so its zeros are what the player sent.
        if (!m_stale_possible) {
            auto server = m_connection->server_info();
            if (!server) return std::nullopt;
            m_stale_possible = server->pipewire;
        }
        if (*m_stale_possible && m_interrupted && m_silence->zeros_since(m_changed_at) >= kStaleSamples)
            return StreamLoss{"The audio output plays, but its sound stopped arriving", true};
        return std::nullopt;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_failed;
    std::shared_ptr<SilenceCount> m_silence;
    // The output was seen to stop running while something played into it, since this stream
    // opened; and whether it played at the last look (the follower's thread only).
    bool m_interrupted = false;
    bool m_was_playing = false;
    bool m_was_running = false;
    bool m_was_muted = false;
    // Whether the server's monitors can go stale, once asked (the follower's thread only).
    std::optional<bool> m_stale_possible;
    // How many samples the stream had delivered at the output's last change seen.
    std::uint64_t m_changed_at = 0;
    std::shared_ptr<Watchers> m_watchers;
    std::uint64_t m_changes_seen = 0;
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
        TRY_ASSIGN(pulse::ServerInfo server, m_defaults.ask(*connection));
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
        return std::make_unique<PulseSystemAudioStream>(m_connection.get(), target.id, std::move(handler), m_watchers);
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
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SINK_INPUT);
        // The answer is not awaited: a refused subscription only means looking once a second.
        if (pa_operation* operation = pa.context_subscribe(connection->context(), mask, nullptr, nullptr))
            pa.operation_unref(operation);
        m_subscribed = connection;
        return connection;
    }

    // On the connection's loop thread, with its lock held: only tells the watchers. Sinks
    // coming and going move the capture; a sink's change may be its suspension or its return;
    // a player starting or moving may play where nothing is recorded.
    static void on_server_event(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* watchers_ptr) {
        auto* watchers = static_cast<Watchers*>(watchers_ptr);
        if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK &&
            (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
            watchers->output_changes.fetch_add(1, std::memory_order_acq_rel);
        watchers->notify();
    }

    // Declared first: the connection's loop may call on_server_event until it is gone.
    std::shared_ptr<Watchers> m_watchers = std::make_shared<Watchers>();
    pulse::LazyConnection m_connection;
    pulse::CurrentDefaults m_defaults;
    std::mutex m_subscription_mutex;
    std::weak_ptr<PulseConnection> m_subscribed;  // guarded by m_subscription_mutex
};

}  // namespace

std::shared_ptr<SystemAudioSource> make_pulse_system_audio_source() {
    return std::make_shared<PulseSystemAudioSource>();
}

}  // namespace quorla::platform
