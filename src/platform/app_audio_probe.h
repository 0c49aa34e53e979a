#pragma once
// Which processes play or capture sound right now, for the meeting detector's audio signal. On
// Linux these are the sound server's playback streams (sink inputs) and recording streams
// (source outputs) with the executable name each client reports.
//
// Thread contract: `streams` may run on several threads at once and never throws.

#include <optional>
#include <string>
#include <vector>

namespace quorla::platform {

struct AudioStream {
    std::string process_binary;  // the client's executable name, empty when it gave none
    bool output = false;         // true for playback, false for capture
    bool running = false;        // not paused (corked)
};

class AppAudioProbe {
public:
    AppAudioProbe() = default;
    AppAudioProbe(const AppAudioProbe&) = delete;
    AppAudioProbe& operator=(const AppAudioProbe&) = delete;
    virtual ~AppAudioProbe() = default;

    // Every stream of the sound server, or nothing when the information is not available (no
    // server, a failed or overlong query).
    virtual std::optional<std::vector<AudioStream>> streams() const = 0;
};

}  // namespace quorla::platform
