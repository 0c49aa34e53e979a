/*
 * Asks the Pulse server once for its playback streams, recording streams and clients, and names
 * the program behind each stream. Every call of `streams` builds its own main loop and context and
 * drives them on the calling thread until the three lists are complete, something fails or the
 * deadline passes. The list callbacks run inside that loop and fill one `Query` on the stack, so
 * it needs no lock. Names are resolved only at the end, because a stream may need the entry of a
 * client that arrives after it.
 */
#include "platform/linux/pulse_app_audio_probe.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/linux/pulse_library.h"

namespace quorla::platform {

namespace {

// What a stream or client says about the program behind it.
struct Program {
    std::string binary;  // application.process.binary
    std::string pid;     // application.process.id
    std::string name;    // application.name
};

// Collects the three replies. The three vectors grow together in `add_stream`, so one index
// addresses the same stream in each; `clients` is keyed by the server's client index.
struct Query {
    const pulse::PulseLibrary* pa;
    std::vector<AudioStream> streams;
    std::vector<Program> stream_programs;       // by stream, in the order of `streams`
    std::vector<std::uint32_t> stream_clients;  // likewise
    std::map<std::uint32_t, Program> clients;
    int pending = 0;  // lists not yet complete
    bool failed = false;
};

Program program_of(const pulse::PulseLibrary& pa, pa_proplist* properties) {
    auto text = [&](const char* key) {
        // A key the program did not set comes back as null and is stored as an empty string, which
        // `binary_of` takes as "not reported".
        const char* value = properties ? pa.proplist_gets(properties, key) : nullptr;
        return std::string(value ? value : "");
    };
    return {text(PA_PROP_APPLICATION_PROCESS_BINARY), text(PA_PROP_APPLICATION_PROCESS_ID),
            text(PA_PROP_APPLICATION_NAME)};
}

// The file name of the running executable of process `pid`, empty when it cannot be read.
std::string executable_of(const std::string& pid) {
    // The pid is text reported by the client, so only digits may enter the path: "1234" reads
    // /proc/1234/exe, while "12/x" gives an empty name.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "";
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/" + pid + "/exe", error);
    return error ? "" : target.filename().string();
}

// A client of PipeWire itself (not of its pulse server) reports its program on its client
// only, and not every client reports its executable: the stream's own word first, then the
// client's, then the process's executable, then the application's name.
std::string binary_of(const Program& stream, const Program* client) {
    if (!stream.binary.empty()) return stream.binary;
    if (client && !client->binary.empty()) return client->binary;
    // The stream's pid is tried before the client's; an empty or unreadable one yields an empty
    // name and falls through to the next.
    for (const std::string& pid : {stream.pid, client ? client->pid : std::string()})
        if (auto executable = executable_of(pid); !executable.empty()) return executable;
    if (!stream.name.empty()) return stream.name;
    return client ? client->name : "";
}

template <class Info>
void add_stream(Query* query, const Info* info, bool output) {
    // The program name stays empty until `resolved` fills it in. A corked stream is paused, so
    // only an uncorked one passes true here.
    query->streams.push_back({"", output, info->corked == 0});
    query->stream_programs.push_back(program_of(*query->pa, info->proplist));
    query->stream_clients.push_back(info->client);
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    // `eol` is 0 for an entry, positive at the end of the list and negative on an error. Both
    // nonzero cases are the last call for this list and carry no entry, so `info` must not be read
    // then. A failed list is therefore counted as complete too, and `failed` tells it apart.
    if (eol < 0) query->failed = true;
    if (eol != 0) {
        --query->pending;
        return;
    }
    add_stream(query, info, true);
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol < 0) query->failed = true;
    if (eol != 0) {
        --query->pending;
        return;
    }
    add_stream(query, info, false);
}

void on_client(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol < 0) query->failed = true;
    if (eol != 0) {
        --query->pending;
        return;
    }
    query->clients[info->index] = program_of(*query->pa, info->proplist);
}

class PulseAppAudioProbe final : public AppAudioProbe {
public:
    explicit PulseAppAudioProbe(std::chrono::milliseconds limit) : m_limit(limit) {}

    std::optional<std::vector<AudioStream>> streams() const override {
        using Clock = std::chrono::steady_clock;
        // Taken before the library is loaded and the connection made, so the limit covers the
        // whole query and not each wait.
        const auto deadline = Clock::now() + m_limit;
        // Without the client library nothing can be told (the loader logged why).
        const auto& library = pulse::pulse_library();
        if (!library) return std::nullopt;
        const pulse::PulseLibrary& pa = *library;
        pa_mainloop* loop = pa.mainloop_new();
        if (!loop) return std::nullopt;
        pa_context* context = pa.context_new(pa.mainloop_get_api(loop), "Quorla meeting detection");
        std::optional<std::vector<AudioStream>> answer;
        Query query{&pa};
        bool asked = false;
        // Without autospawn, asking about streams never starts a sound server that is not running.
        if (context && pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (;;) {
                const pa_context_state_t state = pa.context_get_state(context);
                // Covers a refused or lost connection; the answer then stays empty, which differs
                // from an empty list of streams.
                if (!PA_CONTEXT_IS_GOOD(state)) break;
                // The state stays ready on later rounds, so `asked` keeps the lists from being
                // requested twice.
                if (state == PA_CONTEXT_READY && !asked) {
                    asked = true;
                    // Set in full before the requests, as one that could not be sent is subtracted
                    // below. If one of three fails to start, 2 remain to wait for and `failed` is
                    // already set.
                    query.pending = 3;
                    for (pa_operation* operation :
                         {pa.context_get_sink_input_info_list(context, on_sink_input, &query),
                          pa.context_get_source_output_info_list(context, on_source_output, &query),
                          pa.context_get_client_info_list(context, on_client, &query)}) {
                        if (operation) {
                            // Dropping this reference does not cancel the request; its callback
                            // still arrives through the loop.
                            pa.operation_unref(operation);
                        } else {
                            --query.pending;
                            query.failed = true;
                        }
                    }
                }
                if (asked && query.pending == 0) {
                    // One failed list voids the whole answer, since the streams or their names
                    // could be incomplete.
                    if (!query.failed) answer = resolved(std::move(query));
                    break;
                }
                // Recomputed each round, so the waits together stay within the limit: with 1000 ms
                // allowed and 300 ms used, the next poll gets at most 700000 microseconds.
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                if (pa.mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa.mainloop_poll(loop) < 0 ||
                    pa.mainloop_dispatch(loop) < 0) {
                    break;
                }
            }
        }
        // Reached from every exit of the loop, also when connecting failed. The context goes first
        // because it uses the loop's API, and `query` outlives both, so a late callback would
        // still find it.
        if (context) {
            pa.context_disconnect(context);
            pa.context_unref(context);
        }
        pa.mainloop_free(loop);
        return answer;
    }

private:
    // The streams with the program each belongs to.
    static std::vector<AudioStream> resolved(Query query) {
        for (std::size_t i = 0; i < query.streams.size(); ++i) {
            const auto client = query.clients.find(query.stream_clients[i]);
            // A stream whose client is not in the list gets null and is named from its own
            // properties alone.
            query.streams[i].process_binary =
                binary_of(query.stream_programs[i], client == query.clients.end() ? nullptr : &client->second);
        }
        return std::move(query.streams);
    }

    std::chrono::milliseconds m_limit;
};

}  // namespace

std::shared_ptr<const AppAudioProbe> make_pulse_app_audio_probe(std::chrono::milliseconds limit) {
    return std::make_shared<PulseAppAudioProbe>(limit);
}

}  // namespace quorla::platform
