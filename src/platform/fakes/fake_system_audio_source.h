#pragma once
// A scripted system-audio source for tests: the test decides what content is shareable,
// whether access was granted, which calls fail, and delivers buffers as the source's delivery
// thread would. Thread-safe.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system_audio_source.h"

namespace quorla::platform {

class FakeSystemAudioSource final : public SystemAudioSource {
public:
    FakeSystemAudioSource();

    void set_content(Result<std::vector<CaptureTarget>> content);
    // Answers both the preflight and the request.
    void set_access(bool granted);
    void set_start_error(std::optional<std::string> error);
    void set_stop_error(std::optional<std::string> error);

    // Hands `buffers` (null: no readable list), captured `age` ago, to the newest stream that
    // still exists, even after its stop, as buffers in flight may be. False when no stream exists.
    bool deliver(const AudioBufferList* buffers, BufferAge age = BufferAge::zero());
    // One buffer holding `samples`.
    bool deliver_samples(std::span<const float> samples, BufferAge age = BufferAge::zero());

    // The newest stream ends by itself (its output went away); the watches hear of it.
    void fail_newest_stream();
    // What the newest stream's loss() answers from now on (none: it records what plays); the
    // watches hear of it.
    void set_newest_loss(std::optional<StreamLoss> loss);
    // Tells the watches that the content may have changed (call after set_content).
    void notify_change();

    std::size_t streams_created() const;
    std::size_t streams_alive() const;
    std::optional<CaptureTarget> last_target() const;
    std::size_t access_requests() const;

    Result<std::vector<CaptureTarget>> shareable_content() override;
    bool preflight_access() override;
    bool request_access() override;
    std::unique_ptr<SystemAudioStream> create_stream(const CaptureTarget& target, SystemAudioHandler handler) override;
    std::unique_ptr<SourceWatch> watch_changes(std::function<void()> changed) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace quorla::platform
