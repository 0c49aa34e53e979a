#pragma once
// One connection to the sound server (PulseAudio, or PipeWire's pulse server): a threaded
// main loop and a context. Streams keep the connection they were opened on alive, so a
// reconnect after the server restarted never pulls it from under a stream still closing.
//
// Thread-safe: every entry takes the main loop's lock. Pulse runs all callbacks on the loop's
// thread with that lock held, which is what lets a closer know no callback is running.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include <pulse/pulseaudio.h>

#include "core/result.h"
#include "platform/linux/pulse_library.h"

namespace quorla::platform::pulse {

struct ServerInfo {
    std::string default_sink;
    std::string default_source;
    // PipeWire's pulse server, whose monitors can go stale after a suspend; PulseAudio's never do.
    bool pipewire = false;
    bool operator==(const ServerInfo&) const = default;
};

struct SourceInfo {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    bool is_monitor = false;  // the monitor of a sink: what an output plays, not an input
    std::uint32_t monitor_of_sink = PA_INVALID_INDEX;
};

struct SinkInfo {
    std::string name;
    std::string description;
    std::string monitor_source;
};

// What an output is doing right now.
struct OutputActivity {
    bool suspended = false;
    bool running = false;
    // Some stream plays into it (not paused).
    bool fed = false;
    // Muted: its monitor hears silence whatever plays.
    bool muted = false;
    // The streams that play into it (not paused), by their index.
    std::vector<std::uint32_t> players;
    // While none plays into it: the description of another output that a stream plays into
    // (not one whose monitor some stream records, as a virtual microphone's feed), followed by the output's own name in
    // brackets when another output has the same description. The output of one of the given former players when one
    // plays elsewhere.
    std::optional<std::string> other_fed;
};

class PulseConnection {
public:
    // Connects to the server named by the environment (PULSE_SERVER) or the user's default,
    // never spawning one. Error: "Could not connect to the sound server (PulseAudio or
    // PipeWire): " and pulse's reason, or why its client library could not be loaded.
    static Result<std::shared_ptr<PulseConnection>> connect();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    // Whether the context is still connected.
    bool alive() const;

    Result<ServerInfo> server_info();
    Result<SourceInfo> source_info(const std::string& name);
    Result<SinkInfo> sink_info(const std::string& name);
    // Error: no such sink, or pulse's text.
    // `former_players`: streams that played into a recorded output before, whose output is the
    // one `other_fed` names when it can.
    Result<OutputActivity> output_activity(std::uint32_t sink, const std::set<std::uint32_t>& former_players = {});

    // The client library, loaded before any connection exists.
    const PulseLibrary& pa() const { return *m_pa; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }
    // Wakes whoever waits on the main loop (from the loop's own callbacks).
    void signal_loop() const { m_pa->threaded_mainloop_signal(m_loop, 0); }
    // Pulse's text for the context's last error. Call with the lock held.
    std::string last_error() const;

private:
    explicit PulseConnection(const PulseLibrary& pa) : m_pa(&pa) {}
    // Waits (lock held) until `operation` is done or the connection dropped.
    Status finish(pa_operation* operation);

    const PulseLibrary* m_pa;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// Holds a connection's main loop lock for a scope.
class LoopLock {
public:
    explicit LoopLock(const PulseConnection& connection) : m_connection(connection) {
        m_connection.pa().threaded_mainloop_lock(m_connection.loop());
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
    ~LoopLock() { m_connection.pa().threaded_mainloop_unlock(m_connection.loop()); }

private:
    const PulseConnection& m_connection;
};

// The server's default output and input, for a host that asks again and again. PipeWire's pulse
// server keeps a copy of the defaults for each client, and a long-lived client's copy can miss a
// change for good (under load, one in a few dozen changes) while a new client is given the
// server's own. The long-lived connection's answer is taken at once when it tells of a change;
// one that tells of none is checked on a connection of its own, which is closed again. Same
// errors as the connection's own questions. Thread-safe.
class CurrentDefaults {
public:
    Result<ServerInfo> ask(PulseConnection& connection);

private:
    std::mutex m_mutex;
    std::optional<ServerInfo> m_last;  // the long-lived connection's previous answer
};

// The connection a host keeps: made on first use and again once the server went away.
// Thread-safe.
class LazyConnection {
public:
    Result<std::shared_ptr<PulseConnection>> get();

private:
    std::mutex m_mutex;
    std::shared_ptr<PulseConnection> m_connection;
};

}  // namespace quorla::platform::pulse
