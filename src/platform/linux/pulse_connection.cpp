/*
 * Turns libpulse's asynchronous questions into blocking calls on a threaded connection. Each query
 * takes the loop lock, starts an operation whose callback fills a reply on the caller's stack, and
 * sleeps in finish() until the loop's thread has run that callback. Waiting on the loop from its
 * own thread is not allowed, so the queries must not be called from a pulse callback.
 * LazyConnection keeps one connection and replaces it once it is dead, and CurrentDefaults checks
 * an unchanged answer against a second, short-lived connection.
 */
#include "platform/linux/pulse_connection.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/audio_host.h"

namespace quorla::platform::pulse {
namespace {

constexpr const char* kConnectError = kSoundServerUnreachable;

// Says nothing of the new state: the waiters in connect() and finish() read it again themselves.
// Without this wake-up a dropped connection could leave finish() asleep, since no answer would
// come to signal it.
void on_context_state(pa_context*, void* connection) { static_cast<const PulseConnection*>(connection)->signal_loop(); }

// What an info callback fills in; `failed` when the server had no such object.
template <class Info>
struct Reply {
    // The callbacks are lambdas without captures, as a C function pointer requires, so the
    // connection to signal travels with the reply.
    const PulseConnection* connection;
    Info info{};
    // Set by a call that carried an object and never cleared again, because a lookup by name ends
    // with one more call whose info is null.
    bool found = false;
};

}  // namespace

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect() {
    const auto& library = pulse_library();
    if (!library) return fail(kConnectError + library.error());
    const PulseLibrary& pa = *library;
    // The constructor is private, which rules out make_shared. Held from here on, the half-built
    // object is cleaned up by its destructor on each early return.
    std::shared_ptr<PulseConnection> connection(new PulseConnection(pa));
    connection->m_loop = pa.threaded_mainloop_new();
    if (!connection->m_loop) return fail(std::string(kConnectError) + "out of memory");
    connection->m_context = pa.context_new(pa.threaded_mainloop_get_api(connection->m_loop), "Quorla");
    if (!connection->m_context) return fail(std::string(kConnectError) + "out of memory");
    // Registered before the loop starts and the context connects, so no change of state goes
    // unsignalled. The raw pointer owns nothing; the destructor takes the callback away first.
    pa.context_set_state_callback(connection->m_context, on_context_state, connection.get());

    if (pa.threaded_mainloop_start(connection->m_loop) < 0)
        return fail(std::string(kConnectError) + "could not start the event loop");

    // No other thread ran until the loop started, so the lock is needed only from here. It is
    // declared after `connection`, so an early return unlocks before the destructor runs; stopping
    // the loop with the lock held would deadlock.
    LoopLock lock(*connection);
    if (pa.context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(kConnectError + connection->last_error());
    // Connecting passes through several good states before READY, and each one wakes the wait, so
    // the state is read afresh every turn. The wait gives up the lock while it sleeps, which lets
    // the loop's thread make progress.
    for (;;) {
        const pa_context_state_t state = pa.context_get_state(connection->m_context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return fail(kConnectError + connection->last_error());
        pa.threaded_mainloop_wait(connection->m_loop);
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    const PulseLibrary& pa = *m_pa;
    // Either pointer is null when connect() gave up early. The lock ends with this block because
    // the loop's thread needs it to finish before it can be joined.
    if (m_loop && m_context) {
        LoopLock lock(*this);
        // Disconnecting changes the state too, and that must no longer call into an object being
        // destroyed.
        pa.context_set_state_callback(m_context, nullptr, nullptr);
        pa.context_disconnect(m_context);
    }
    // Stopping joins the loop's thread, so nothing runs when the objects are freed.
    if (m_loop) pa.threaded_mainloop_stop(m_loop);
    // The context uses the loop's API, so it goes before the loop does.
    if (m_context) pa.context_unref(m_context);
    if (m_loop) pa.threaded_mainloop_free(m_loop);
}

// The answer holds only for the moment of the call: the server may go away right after, and the
// next query then returns an error.
bool PulseConnection::alive() const {
    LoopLock lock(*this);
    return m_pa->context_get_state(m_context) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error() const { return m_pa->strerror(m_pa->context_errno(m_context)); }

// Takes over the caller's reference to `operation`. Success means only that the server replied: a
// lookup of an unknown name also ends as done, so callers check their reply as well.
Status PulseConnection::finish(pa_operation* operation) {
    const PulseLibrary& pa = *m_pa;
    if (!operation) return fail("The sound server did not answer: " + last_error());
    while (pa.operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa.context_get_state(m_context))) {
            // The callback's data points at a reply on the caller's stack. Cancelling makes sure
            // that it is not written to after this returns.
            pa.operation_cancel(operation);
            break;
        }
        pa.threaded_mainloop_wait(m_loop);
    }
    // Read before the reference is given up, since that may free the operation.
    const bool done = pa.operation_get_state(operation) == PA_OPERATION_DONE;
    pa.operation_unref(operation);
    if (!done) return fail("The sound server did not answer: " + last_error());
    return {};
}

Result<ServerInfo> PulseConnection::server_info() {
    LoopLock lock(*this);
    Reply<ServerInfo> reply{this};
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
        auto* r = static_cast<Reply<ServerInfo>*>(data);
        if (info) {
            r->info.default_sink = info->default_sink_name ? info->default_sink_name : "";
            r->info.default_source = info->default_source_name ? info->default_source_name : "";
            // PipeWire names itself inside a longer text that also mentions PulseAudio, hence a
            // search and not a comparison.
            r->info.pipewire =
                info->server_name && std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
            r->found = true;
        }
        // The waiter gets the lock back only after the loop's thread has left this callback and
        // marked the operation done.
        r->connection->signal_loop();
    };
    TRY(finish(m_pa->context_get_server_info(m_context, on_info, &reply)));
    if (!reply.found) return fail(last_error());
    return reply.info;
}

Result<SourceInfo> PulseConnection::source_info(const std::string& name) {
    LoopLock lock(*this);
    Reply<SourceInfo> reply{this};
    auto on_info = [](pa_context*, const pa_source_info* info, int, void* data) {
        auto* r = static_cast<Reply<SourceInfo>*>(data);
        if (info) {
            r->info.name = info->name ? info->name : "";
            r->info.description = info->description ? info->description : r->info.name;
            r->info.spec = info->sample_spec;
            // A real input has no sink behind it and carries PA_INVALID_INDEX here.
            r->info.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            r->info.monitor_of_sink = info->monitor_of_sink;
            r->found = true;
        }
        r->connection->signal_loop();
    };
    TRY(finish(m_pa->context_get_source_info_by_name(m_context, name.c_str(), on_info, &reply)));
    if (!reply.found) return fail(last_error());
    return reply.info;
}

Result<SinkInfo> PulseConnection::sink_info(const std::string& name) {
    LoopLock lock(*this);
    Reply<SinkInfo> reply{this};
    auto on_info = [](pa_context*, const pa_sink_info* info, int, void* data) {
        auto* r = static_cast<Reply<SinkInfo>*>(data);
        if (info) {
            r->info.name = info->name ? info->name : "";
            r->info.description = info->description ? info->description : r->info.name;
            // A monitor is itself a source, so this name can be passed to source_info().
            r->info.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
            r->found = true;
        }
        r->connection->signal_loop();
    };
    TRY(finish(m_pa->context_get_sink_info_by_name(m_context, name.c_str(), on_info, &reply)));
    if (!reply.found) return fail(last_error());
    return reply.info;
}

// Asks up to four questions in turn. The lock is given up during each wait, so the answers are not
// one snapshot: a stream or an output may come or go between them.
Result<OutputActivity> PulseConnection::output_activity(std::uint32_t sink,
                                                        const std::set<std::uint32_t>& former_players) {
    LoopLock lock(*this);
    struct Output {
        std::uint32_t index;
        std::string name;
        std::string description;
        std::uint32_t monitor;  // its monitor source
    };
    struct Player {
        std::uint32_t sink;
        bool former;  // it played into a recorded output before
    };
    struct Activity {
        const PulseConnection* connection;
        std::uint32_t sink;
        const std::set<std::uint32_t>* former_players;
        // Empty until the sink has answered, which tells a missing sink from one that is idle.
        std::optional<pa_sink_state_t> state;
        bool muted = false;
        std::vector<std::uint32_t> players;
        std::vector<Player> elsewhere;  // playing into other outputs, oldest first
        std::vector<Output> outputs;
        std::set<std::uint32_t> recorded_sources;  // what some stream records
    } reply{this, sink, &former_players};
    auto on_sink = [](pa_context*, const pa_sink_info* info, int, void* data) {
        auto* r = static_cast<Activity*>(data);
        if (info) {
            r->state = info->state;
            r->muted = info->mute != 0;
        }
        r->connection->signal_loop();
    };
    auto on_input = [](pa_context*, const pa_sink_input_info* info, int, void* data) {
        auto* r = static_cast<Activity*>(data);
        if (info && !info->corked) {
            if (info->sink == r->sink) {
                r->players.push_back(info->index);
            } else if (info->sink != PA_INVALID_INDEX) {
                r->elsewhere.push_back({info->sink, r->former_players->contains(info->index)});
            }
        }
        r->connection->signal_loop();
    };
    auto on_output = [](pa_context*, const pa_sink_info* info, int, void* data) {
        auto* r = static_cast<Activity*>(data);
        if (info) {
            const std::string name = info->name ? info->name : "";
            r->outputs.push_back(
                {info->index, name, info->description ? info->description : name, info->monitor_source});
        }
        r->connection->signal_loop();
    };
    auto on_recorder = [](pa_context*, const pa_source_output_info* info, int, void* data) {
        auto* r = static_cast<Activity*>(data);
        if (info) r->recorded_sources.insert(info->source);
        r->connection->signal_loop();
    };
    TRY(finish(m_pa->context_get_sink_info_by_index(m_context, sink, on_sink, &reply)));
    if (!reply.state) return fail(last_error());
    TRY(finish(m_pa->context_get_sink_input_info_list(m_context, on_input, &reply)));
    std::optional<std::string> other_name;
    // The two further lists matter only for naming another output, so they are skipped while
    // something plays here.
    if (reply.players.empty() && !reply.elsewhere.empty()) {
        TRY(finish(m_pa->context_get_sink_info_list(m_context, on_output, &reply)));
        TRY(finish(m_pa->context_get_source_output_info_list(m_context, on_recorder, &reply)));
        // What plays into an output that something records (the feed of a virtual microphone)
        // is recorded there: the stream that left a recorded output is the meeting's, else the
        // newest of the others.
        auto heard_elsewhere = [&](const Player& player) {
            // An output that vanished between the questions counts as not recorded; the lookup
            // below then fails and no name is given.
            const auto output = std::ranges::find(reply.outputs, player.sink, &Output::index);
            return output != reply.outputs.end() && reply.recorded_sources.contains(output->monitor);
        };
        std::optional<std::uint32_t> other_sink;
        // The first former player wins at once, even if its output is recorded; otherwise the last
        // unrecorded one stays. With players on sinks 3, 5 and 7, none former and 5 recorded, the
        // result is 7; if the one on 5 is former, it is 5.
        for (const Player& player : reply.elsewhere) {
            if (player.former) {
                other_sink = player.sink;
                break;
            }
            if (!heard_elsewhere(player)) other_sink = player.sink;
        }
        const auto other =
            other_sink ? std::ranges::find(reply.outputs, *other_sink, &Output::index) : reply.outputs.end();
        if (other != reply.outputs.end()) {
            other_name = other->description;
            // Two outputs of one description are told apart by their own names.
            const auto alike = std::ranges::count(reply.outputs, other->description, &Output::description);
            // The count includes the output itself. Two outputs described as "Headset", this one
            // named "usb1", give "Headset (usb1)".
            if (alike > 1 && other->name != other->description) *other_name += " (" + other->name + ")";
        }
    }
    // Worked out before the players are moved into the result.
    const bool fed = !reply.players.empty();
    // Suspended and running can both be false: the sink is then idle.
    return OutputActivity{
        *reply.state == PA_SINK_SUSPENDED, *reply.state == PA_SINK_RUNNING,           fed, reply.muted,
        std::move(reply.players),          fed ? std::nullopt : std::move(other_name)};
}

Result<ServerInfo> CurrentDefaults::ask(PulseConnection& connection) {
    TRY_ASSIGN(ServerInfo seen, connection.server_info());
    {
        std::lock_guard lock(m_mutex);
        // The first call finds `m_last` empty, which differs from any answer, so it returns
        // without a second connection.
        if (m_last != seen) {
            m_last = seen;
            return seen;
        }
    }
    // A server that takes no new client now still answered on the old one.
    auto fresh = PulseConnection::connect();
    if (!fresh) return seen;
    // Not stored in `m_last`. If the old connection stays at A while the server is at B, storing B
    // would make the next A look like a change, and it would be returned.
    auto checked = (*fresh)->server_info();
    return checked ? *checked : seen;
}

Result<std::shared_ptr<PulseConnection>> LazyConnection::get() {
    // Held while connecting too, so callers that arrive together share one new connection.
    std::lock_guard lock(m_mutex);
    if (!m_connection || !m_connection->alive()) {
        // Drops only this reference; a stream still closing keeps the old connection alive. If
        // connecting fails, the pointer stays null and the next call tries again.
        m_connection.reset();
        TRY_ASSIGN(m_connection, PulseConnection::connect());
    }
    return m_connection;
}

}  // namespace quorla::platform::pulse
