#pragma once
// The audio-device host: which input the system has selected, what that device delivers by
// default, and input streams of interleaved samples at the device's own rate and channel
// count. The microphone capture sits on top of it; it never talks to the sound system itself.
//
// Thread contract: every method of AudioHost and InputDevice may be called from any thread.
// Stream callbacks run on the host's own callback thread, one call at a time per stream, and
// must not block. Destroying an InputStream closes it; once the destructor has returned no
// callback of that stream runs again.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "platform/clock.h"

namespace quorla::platform {

// How a host's error begins when the sound system itself cannot be reached (no server runs),
// followed by the system's reason. Both audio sources give it, so that a capture can tell a
// sound system that is gone from a device that is.
inline constexpr char kSoundServerUnreachable[] = "Could not connect to the sound server (PulseAudio or PipeWire): ";

enum class SampleFormat { U8, I16, I24, I32, F32, F64 };

// The host's spelling of a format: "U8", "I16", "I24", "I32", "F32", "F64".
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const InputConfig&) const = default;
};

// Interleaved samples of one callback, in the stream's format.
using InputSamples = std::variant<std::span<const std::int16_t>, std::span<const float>>;
// Each buffer with its age: a callback may come well after the sound was captured (a
// backlog read after a stall), and the capture places it by when it was heard.
using InputDataCallback = std::function<void(InputSamples, BufferAge)>;
// Called with the host's text when the stream fails at run time. The stream stays open.
using InputErrorCallback = std::function<void(const std::string&)>;

class InputStream {
public:
    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    virtual ~InputStream() = default;

    // Starts delivery. Error: the host's text.
    virtual Status play() = 0;
};

class InputDevice {
public:
    InputDevice() = default;
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;
    virtual ~InputDevice() = default;

    // The host's identifier of the device, stable while the device exists.
    virtual Result<std::string> id() const = 0;
    // The human-readable name.
    virtual Result<std::string> name() const = 0;
    // What the device delivers when nothing else is asked for.
    virtual Result<InputConfig> default_input_config() const = 0;
    // A stopped stream in `config` (format I16 or F32); delivery begins with `play`.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                    InputDataCallback on_data,
                                                                    InputErrorCallback on_error) = 0;
};

// The user's decision about microphone access; the numbers are the platform's.
enum class MicrophoneAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class AudioHost {
public:
    AudioHost() = default;
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;
    virtual ~AudioHost() = default;

    // The input the system currently selects: null when there is none, an error when the
    // sound system itself cannot be reached.
    virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;

    // Never prompts.
    virtual MicrophoneAuthorization microphone_authorization() = 0;
    // Asks the user. `done` receives the answer on any thread; a host may also drop it without
    // calling it.
    virtual void request_microphone_access(std::function<void(bool granted)> done) = 0;
};

}  // namespace quorla::platform
