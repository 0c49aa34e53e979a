#include "platform/linux/pulse_system_audio_source.h"

#include <optional>

#include "core/log.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_record_stream.h"

namespace quorla::platform {
namespace {

using pulse::PulseConnection;
using pulse::PulseRecordStream;

constexpr pa_sample_spec kSystemAudioSpec{PA_SAMPLE_FLOAT32NE, 16'000, 1};

class PulseSystemAudioStream final : public SystemAudioStream {
public:
    // Without a connection the stream only reports why when started.
    PulseSystemAudioStream(Result<std::shared_ptr<PulseConnection>> connection, std::string monitor,
                           SystemAudioHandler handler) {
        if (!connection) {
            m_error = connection.error();
            return;
        }
        m_stream.emplace(
            std::move(*connection), std::move(monitor), kSystemAudioSpec, "System audio",
            [handler = std::move(handler)](std::span<const std::byte> bytes) {
                const AudioBufferList list(&bytes, 1);
                handler(&list);
            },
            [](const std::string& error) { log::error("System audio stream error: " + error); });
    }

    Status start() override {
        if (!m_stream) return fail(m_error);
        return m_stream->start();
    }
    Status stop() override {
        if (!m_stream) return {};
        return m_stream->stop();
    }

private:
    std::optional<PulseRecordStream> m_stream;
    std::string m_error;
};

class PulseSystemAudioSource final : public SystemAudioSource {
public:
    Result<std::vector<CaptureTarget>> shareable_content() override {
        TRY_ASSIGN(auto connection, m_connection.get());
        TRY_ASSIGN(pulse::ServerInfo server, connection->server_info());
        if (server.default_sink.empty()) return fail("No audio output device is available");
        TRY_ASSIGN(pulse::SinkInfo sink, connection->sink_info(server.default_sink));
        if (sink.monitor_source.empty()) return fail("The audio output has no monitor to record from");
        return std::vector<CaptureTarget>{{sink.monitor_source, sink.description}};
    }

    bool preflight_access() override { return true; }
    bool request_access() override { return true; }

    std::unique_ptr<SystemAudioStream> create_stream(const CaptureTarget& target, SystemAudioHandler handler) override {
        return std::make_unique<PulseSystemAudioStream>(m_connection.get(), target.id, std::move(handler));
    }

private:
    pulse::LazyConnection m_connection;
};

}  // namespace

std::shared_ptr<SystemAudioSource> make_pulse_system_audio_source() {
    return std::make_shared<PulseSystemAudioSource>();
}

}  // namespace quorla::platform
