#pragma once
// The system-audio side of a recording: what the machine plays, captured as 16 kHz mono
// float (so nothing is converted here) and stamped onto the capture timeline as the
// system-audio channel. Start and stop run on the recording thread; buffers arrive on the
// source's delivery thread and only pass through one shared handler.
//
// While capturing, a follower thread keeps the capture on what the system plays: when the
// source's preferred target changes (the user switched to a headset) or the stream fails
// (the output went away), it moves to the new target at once. A stream the system moved there
// itself stays; otherwise, where the old output remains, the new stream opens before the old
// one closes, and the old one fills the channel until the new one is heard (placed by its own
// timing, blended over the old one's frames). The timeline stays continuous: the time without
// a stream is silence, never a shift, and names the gap. Without any target it raises a warning
// and keeps looking, once a second and whenever the source reports a change. A switch is said
// only away from the output recorded last: one that comes back before the capture heard the
// output it went to meanwhile is a reconnection. A stream that
// runs on the right target but records nothing of what plays raises the same warning: a
// suspended output until it is back, a stale stream until the new one it opens at once is well.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "core/platform_words.h"
#include "core/result.h"
#include "platform/system_audio_source.h"

namespace quorla::capture {

inline constexpr const char* kSystemAudioAccessMessage =
    joined_text<"Allow Quorla ", platform_words::kSystemAudioAccess,
                ", or choose Microphone only in Quorla’s audio settings.">;
// Followed by why: the capture records silence on channel 1 until an output is back.
inline constexpr char kSystemAudioLostWarning[] = "System audio unavailable. Waiting for an audio output to record: ";

namespace detail {
class SystemAudioFollower;
}

class SystemAudioCapture {
public:
    // `recheck` is how often the follower looks without being told of a change.
    explicit SystemAudioCapture(std::shared_ptr<platform::SystemAudioSource> source,
                                std::chrono::milliseconds recheck = std::chrono::seconds(1));
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;
    ~SystemAudioCapture();

    // Starts capturing into `sender` and following the system's output; a capture already
    // running is stopped first.
    Status start(CaptureSender sender, std::shared_ptr<CaptureClock> clock);
    // Ends the following, then stops the stream. After a failed stop the stream stays held,
    // delivering nothing, until this is destroyed.
    Status stop();

    // Takes the follower's news since the last call: true when the warning changed.
    bool refresh();
    // Why system audio is not being captured right now, if it is not.
    const std::optional<std::string>& warning() const { return m_warning; }

    // Asks the user for access; blocks while the system prompts.
    static bool request_permission(platform::SystemAudioSource& source) { return source.request_access(); }

private:
    std::shared_ptr<platform::SystemAudioSource> m_source;
    std::chrono::milliseconds m_recheck;
    std::shared_ptr<std::atomic<bool>> m_running;
    // Owns the stream while following; the stream comes back to the capture when it ends.
    std::unique_ptr<detail::SystemAudioFollower> m_follower;
    std::unique_ptr<platform::SystemAudioStream> m_stream;
    std::optional<std::string> m_warning;
};

}  // namespace quorla::capture
