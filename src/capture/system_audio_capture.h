#pragma once
// The system-audio side of a recording: what the machine plays, captured as 16 kHz mono
// float (so nothing is converted here) and stamped onto the capture timeline as the
// system-audio channel. Start and stop run on the recording thread; buffers arrive on the
// source's delivery thread and only pass through the handler below.

#include <atomic>
#include <memory>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "core/result.h"
#include "platform/system_audio_source.h"

namespace quorla::capture {

inline constexpr char kSystemAudioAccessMessage[] =
    "Allow Quorla in Screen & System Audio Recording, or choose Microphone only in Quorla’s audio settings.";

class SystemAudioCapture {
public:
    explicit SystemAudioCapture(std::shared_ptr<platform::SystemAudioSource> source);
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Starts capturing into `sender`; a stream already held is replaced.
    Status start(CaptureSender sender, std::shared_ptr<CaptureClock> clock);
    // After a failed stop the stream stays held, delivering nothing, until this is destroyed.
    Status stop();

    // Asks the user for access; blocks while the system prompts.
    static bool request_permission(platform::SystemAudioSource& source) { return source.request_access(); }

private:
    std::shared_ptr<platform::SystemAudioSource> m_source;
    std::unique_ptr<platform::SystemAudioStream> m_stream;
    std::shared_ptr<std::atomic<bool>> m_running;
};

}  // namespace quorla::capture
