#include "platform/linux/pulse_app_audio_probe.h"

#include <pulse/pulseaudio.h>

#include <string>

#include "platform/linux/pulse_library.h"

namespace quorla::platform {

namespace {

struct Query {
    const pulse::PulseLibrary* pa;
    std::vector<AudioStream> streams;
    int pending = 0;  // stream lists not yet complete
    bool failed = false;
};

std::string binary_of(const pulse::PulseLibrary& pa, pa_proplist* properties) {
    const char* binary = properties ? pa.proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY) : nullptr;
    return binary ? binary : "";
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol < 0) query->failed = true;
    if (eol != 0) {
        --query->pending;
        return;
    }
    query->streams.push_back({binary_of(*query->pa, info->proplist), true, info->corked == 0});
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol < 0) query->failed = true;
    if (eol != 0) {
        --query->pending;
        return;
    }
    query->streams.push_back({binary_of(*query->pa, info->proplist), false, info->corked == 0});
}

class PulseAppAudioProbe final : public AppAudioProbe {
public:
    explicit PulseAppAudioProbe(std::chrono::milliseconds limit) : m_limit(limit) {}

    std::optional<std::vector<AudioStream>> streams() const override {
        using Clock = std::chrono::steady_clock;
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
        if (context && pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (;;) {
                const pa_context_state_t state = pa.context_get_state(context);
                if (!PA_CONTEXT_IS_GOOD(state)) break;
                if (state == PA_CONTEXT_READY && !asked) {
                    asked = true;
                    query.pending = 2;
                    pa_operation* inputs = pa.context_get_sink_input_info_list(context, on_sink_input, &query);
                    pa_operation* outputs = pa.context_get_source_output_info_list(context, on_source_output, &query);
                    if (inputs) pa.operation_unref(inputs); else --query.pending, query.failed = true;
                    if (outputs) pa.operation_unref(outputs); else --query.pending, query.failed = true;
                }
                if (asked && query.pending == 0) {
                    if (!query.failed) answer = std::move(query.streams);
                    break;
                }
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                if (pa.mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa.mainloop_poll(loop) < 0 ||
                    pa.mainloop_dispatch(loop) < 0) {
                    break;
                }
            }
        }
        if (context) {
            pa.context_disconnect(context);
            pa.context_unref(context);
        }
        pa.mainloop_free(loop);
        return answer;
    }

private:
    std::chrono::milliseconds m_limit;
};

}  // namespace

std::shared_ptr<const AppAudioProbe> make_pulse_app_audio_probe(std::chrono::milliseconds limit) {
    return std::make_shared<PulseAppAudioProbe>(limit);
}

}  // namespace quorla::platform
