#include "platform/linux/pulse_audio_host.h"

#include <cstring>
#include <vector>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_record_stream.h"

namespace quorla::platform {
namespace {

using pulse::PulseConnection;
using pulse::PulseRecordStream;

// Pulse converts any source format for its clients; formats the capture cannot read are
// offered as float.
SampleFormat format_of(pa_sample_format_t format) {
    return format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
}

pa_sample_format_t pulse_format(SampleFormat format) {
    return format == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

class PulseInputStream final : public InputStream {
public:
    explicit PulseInputStream(std::unique_ptr<PulseRecordStream> stream) : m_stream(std::move(stream)) {}
    Status play() override { return m_stream->start(); }

private:
    std::unique_ptr<PulseRecordStream> m_stream;
};

// Copies pulse's bytes into typed samples (the loop thread's own buffer) for the callback.
template <class Sample>
PulseRecordStream::DataHandler typed_handler(InputDataCallback on_data) {
    return [on_data = std::move(on_data), samples = std::vector<Sample>()](std::span<const std::byte> bytes,
                                                                           BufferAge age) mutable {
        samples.resize(bytes.size() / sizeof(Sample));
        if (samples.empty()) return;
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
        on_data(std::span<const Sample>(samples), age);
    };
}

class PulseInputDevice final : public InputDevice {
public:
    PulseInputDevice(std::shared_ptr<PulseConnection> connection, pulse::SourceInfo source)
        : m_connection(std::move(connection)), m_source(std::move(source)) {}

    Result<std::string> id() const override { return m_source.name; }
    Result<std::string> name() const override { return m_source.description; }

    Result<InputConfig> default_input_config() const override {
        if (!m_connection->pa().sample_spec_valid(&m_source.spec))
            return fail("the source reports no valid sample format");
        // One channel, mixed down by the server as the capture would mix it: the server keeps
        // what a stopped process has not read yet only up to a size, and a mono stream is kept
        // twice as long as a stereo one (a 12 s stop at 48 kHz fits, in stereo it does not).
        return InputConfig{m_source.spec.rate, 1, format_of(m_source.spec.format)};
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, InputDataCallback on_data,
                                                            InputErrorCallback on_error) override {
        if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32)
            return fail(fmt_unsupported(config.format));
        pa_sample_spec spec{pulse_format(config.format), config.sample_rate,
                            static_cast<std::uint8_t>(config.channels)};
        if (!m_connection->pa().sample_spec_valid(&spec)) return fail("invalid stream configuration");
        auto handler = config.format == SampleFormat::I16 ? typed_handler<std::int16_t>(std::move(on_data))
                                                          : typed_handler<float>(std::move(on_data));
        auto stream = std::make_unique<PulseRecordStream>(m_connection, m_source.name, pulse::RecordedSource::Capture,
                                                          spec, "Microphone", std::move(handler), std::move(on_error));
        return std::make_unique<PulseInputStream>(std::move(stream));
    }

private:
    static std::string fmt_unsupported(SampleFormat format) {
        return "sample format " + std::string(sample_format_name(format)) + " is not supported";
    }

    std::shared_ptr<PulseConnection> m_connection;
    pulse::SourceInfo m_source;
};

class PulseAudioHost final : public AudioHost {
public:
    Result<std::unique_ptr<InputDevice>> default_input_device() override {
        TRY_ASSIGN(auto connection, m_connection.get());
        TRY_ASSIGN(pulse::ServerInfo server, m_defaults.ask(*connection));
        if (server.default_source.empty()) return std::unique_ptr<InputDevice>();
        auto source = connection->source_info(server.default_source);
        if (!source) {
            // A default that vanished between the two questions is simply no input.
            if (connection->alive()) return std::unique_ptr<InputDevice>();
            return fail(source.error());
        }
        if (source->is_monitor) return std::unique_ptr<InputDevice>();
        return std::make_unique<PulseInputDevice>(std::move(connection), std::move(*source));
    }

    MicrophoneAuthorization microphone_authorization() override { return MicrophoneAuthorization::Authorized; }
    void request_microphone_access(std::function<void(bool)> done) override { done(true); }

private:
    pulse::LazyConnection m_connection;
    pulse::CurrentDefaults m_defaults;
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(); }

}  // namespace quorla::platform
