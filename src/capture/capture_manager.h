#pragma once
// Where the audio sources meet the recording loop. The manager starts the microphone and the
// system audio according to the meeting's audio source (with the fallbacks of an Automatic
// recording), owns the capture channel they deliver into and the clock they stamp with,
// describes the active sources, and watches the microphone while recording.
//
// The recording loop drives it from one thread:
//   CaptureManager manager(platform);
//   TRY_ASSIGN(auto started, manager.start_capture(source));   // receiver + device name
//   each turn: started.receiver.recv_for(50ms), mix into a TimelineMixer by
//              manager.clock(), manager.refresh_input() for device changes;
//   at the end: manager.stop(), then drain the receiver up to the stop marker.
// Destroying the manager stops it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "capture/managed_input.h"
#include "capture/mic_capture.h"
#include "capture/system_audio_capture.h"
#include "core/json.h"
#include "core/platform_words.h"
#include "core/result.h"
#include "data/records.h"
#include "platform/clock.h"
#include "platform/system_audio_source.h"

namespace quorla::capture {

// Everything of the platform a capture uses.
struct CapturePlatform {
    MicrophonePlatform microphone;
    std::shared_ptr<platform::SystemAudioSource> system_audio;
    std::shared_ptr<const platform::Clock> clock;
    // The sources date their frames by what a stream's arrivals have told so far, which gets
    // better over its first ones (a sound server's streams): for a stream's first second its
    // buffers go where it says they were heard.
    bool streams_settle = false;
};

// Describes the active sources to the interface.
struct AudioDeviceInfo {
    std::string device_name;
    std::string mode;  // "automatic", "microphone", "system_audio" or "both"
    std::optional<std::string> warning;
    // A source the recording uses that delivers nothing now (its channel is recorded as
    // silence). Always false for a source the recording does not use.
    bool microphone_lost = false;
    bool system_audio_lost = false;

    bool operator==(const AudioDeviceInfo&) const = default;
};

// Said first when every source of a recording is lost.
inline constexpr char kNothingRecorded[] = "Nothing is being recorded";

// Why a recording cannot start while the sound system itself does not answer (neither the
// microphone nor meeting audio can be had without it), for an error that says so: "No sound
// server answers on this computer (" and the system's reason, "). Start …". None for any other.
std::optional<Error> no_sound_server(std::string_view error);

// {"deviceName":…,"mode":…,"warning":… or null,"microphoneLost":…,"systemAudioLost":…}, keys in
// this order.
Json to_json(const AudioDeviceInfo& info);

struct CaptureStart {
    CaptureReceiver receiver;
    std::string device_name;
};

// A Microphone or Both recording whose microphone stays without a device this long, while the
// sound server answers, fails. A recording whose sound server went away waits for it.
inline constexpr auto kMicrophoneReconnectLimit = std::chrono::seconds(10);

class CaptureManager {
public:
    explicit CaptureManager(CapturePlatform platform);
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;
    ~CaptureManager();

    // Starts the sources of `source` on a fresh clock (positions restart at 0). Gives the
    // receiving end of the capture channel and the device name of `device_info`. A failure
    // stops whatever had started.
    Result<CaptureStart> start_capture(data::AudioSource source);

    AudioDeviceInfo device_info() const;

    // Why nothing is being recorded, while every source the recording uses is lost:
    // "sound_server" when the sound system itself cannot be reached, else "sources". None
    // while any source delivers.
    std::optional<std::string> silence_cause() const;

    // Why `source` delivers nothing now: "sound_server" while the sound system cannot be
    // reached, "lost" while the source itself is unavailable. None while it is there, and for a
    // source the recording does not use.
    std::optional<std::string> lost_cause(CaptureSource source) const;

    // Applies the pending status changes of the microphone and of the system audio. Gives the
    // new description when either reported a change; fails when a Microphone or Both recording
    // has been without a microphone for kMicrophoneReconnectLimit while the sound server
    // answered. Either source finding the sound server gone marks every source lost at once:
    // they hang on the same server, and the other may look only a second later.
    Result<std::optional<AudioDeviceInfo>> refresh_input();

    // Stops the microphone (waiting for its thread), then the system audio, queues the stop
    // marker and lets go of the channel. Does nothing when not running. The manager is stopped
    // even when the system audio's stop fails; that error is the result.
    Status stop();

    bool running() const { return m_running.load(std::memory_order_acquire); }
    // The clock of the current (or last) capture.
    const std::shared_ptr<CaptureClock>& clock() const { return m_clock; }

private:
    bool microphone_lost() const;
    bool system_audio_lost() const;

    CapturePlatform m_platform;
    std::optional<CaptureSender> m_sender;
    std::optional<CaptureReceiver> m_receiver;  // keeps the channel open for the sources
    std::optional<ManagedInput> m_input;
    std::optional<SystemAudioCapture> m_system_audio;
    std::optional<std::string> m_start_warning;
    std::optional<platform::MonotonicInstant> m_microphone_missing_since;
    // The latest news of either source was that the sound server cannot be reached, and the
    // reason it gave.
    bool m_server_gone = false;
    std::string m_server_reason;
    std::atomic<bool> m_running{false};
    std::shared_ptr<CaptureClock> m_clock;
    data::AudioSource m_source = data::AudioSource::Automatic;
};

}  // namespace quorla::capture
