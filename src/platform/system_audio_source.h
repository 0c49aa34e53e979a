#pragma once
// What the system plays, as one stream of 32-bit float samples at 16,000 Hz on one channel,
// so that nothing downstream converts it. The capture of meeting audio sits on top of it.
//
// Thread contract: SystemAudioSource methods run on the caller's thread (the recording
// thread, or the thread that follows the system's output during a recording). A stream's handler runs on the source's
// delivery thread, one buffer at a time; it may still be called for buffers in flight after `stop`, but never after the
// stream is destroyed.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/clock.h"

namespace quorla::platform {

// Something whose audio can be captured (a display on some systems, an output device on
// others). Only its position in the list matters to the core.
struct CaptureTarget {
    std::string id;
    std::string name;
};

// The byte buffers of one delivered sample buffer, in order; a buffer may be empty.
using AudioBufferList = std::span<const std::span<const std::byte>>;
// Receives each delivery (null when it carried no readable buffer list) with its age.
using SystemAudioHandler = std::function<void(const AudioBufferList* buffers, BufferAge age)>;

// Why what the system plays is not reaching a running stream.
struct StreamLoss {
    std::string reason;
    // The stream itself went stale: only a new stream hears the output again. Otherwise the
    // output comes back by itself (it was suspended).
    bool reopen = false;
};

class SystemAudioStream {
public:
    SystemAudioStream() = default;
    SystemAudioStream(const SystemAudioStream&) = delete;
    SystemAudioStream& operator=(const SystemAudioStream&) = delete;
    virtual ~SystemAudioStream() = default;

    // Errors carry the sound system's text.
    virtual Status start() = 0;
    virtual Status stop() = 0;
    // True once a started stream ended by itself because what it captured went away (an
    // output device removed). Any thread.
    virtual bool failed() const { return false; }
    // Whether the running stream records nothing of what the system plays, and why; none
    // while it records what plays. May ask the sound system, so it is for the thread that
    // follows the output, never a delivery thread.
    virtual std::optional<StreamLoss> loss() { return std::nullopt; }
};

// Keeps a change watch alive; destroying it ends the calls.
class SourceWatch {
public:
    SourceWatch() = default;
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;
    virtual ~SourceWatch() = default;
};

class SystemAudioSource {
public:
    SystemAudioSource() = default;
    SystemAudioSource(const SystemAudioSource&) = delete;
    SystemAudioSource& operator=(const SystemAudioSource&) = delete;
    virtual ~SystemAudioSource() = default;

    // What may be captured, first the preferred target. Error: the sound system's text.
    virtual Result<std::vector<CaptureTarget>> shareable_content() = 0;
    // Whether the user already allowed capturing the system's audio. Never prompts.
    virtual bool preflight_access() = 0;
    // Asks the user and gives the answer; blocks while the system shows its prompt.
    virtual bool request_access() = 0;
    // Whether the service that gives the system's audio answers now (on Linux the sound
    // server): without it nothing can be captured, whatever access says. Never prompts.
    virtual bool service_answers() { return true; }
    // A stream of `target`'s audio only (float, 16 kHz, mono), delivering to `handler`.
    virtual std::unique_ptr<SystemAudioStream> create_stream(const CaptureTarget& target,
                                                             SystemAudioHandler handler) = 0;
    // Calls `changed` whenever shareable_content() may answer differently (the system's
    // output changed), a stream of this source failed, or a stream's loss() may answer
    // differently (the output was suspended or resumed, its sound stopped arriving), until the
    // watch is destroyed. The call comes from any thread and must return at once. Null when
    // the source cannot tell: its user then only looks from time to time.
    virtual std::unique_ptr<SourceWatch> watch_changes(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
};

}  // namespace quorla::platform
