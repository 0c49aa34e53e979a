#pragma once
// The microphone of one recording as its owner sees it: a follower thread that owns the
// MicCapture, checks the selected input once a second and posts status changes, and a
// non-blocking way for the owner to pick those changes up.
//
// The object belongs to the recording thread. Destroying it (or `stop`) raises the follower's
// stop flag and joins the thread, which closes the microphone itself; once that returns, the
// device is closed.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"
#include "capture/input_route.h"
#include "capture/mic_capture.h"
#include "core/platform_words.h"
#include "core/result.h"

namespace quorla::capture {

inline constexpr const char* kMicrophoneInitTimeout =
    joined_text<"Microphone initialization timed out. Check microphone permission and ", platform_words::kTheComputer,
                "’s input device.">;

namespace detail {
class StatusQueue;
}

class ManagedInput {
public:
    // Starts the follower and waits up to `init_timeout` for its first status, which it sends
    // even when the first connect failed (no device, a warning).
    static Result<ManagedInput> open(MicrophonePlatform platform, CaptureSender sender,
                                     std::shared_ptr<CaptureClock> clock,
                                     std::chrono::steady_clock::duration init_timeout = std::chrono::seconds(10));

    ManagedInput(ManagedInput&&) noexcept;
    ManagedInput& operator=(ManagedInput&&) = delete;
    ~ManagedInput();

    // Takes every status posted since the last call without blocking; the last one wins.
    // True when there was at least one.
    bool refresh();
    const InputStatus& status() const { return m_status; }

    // Raises the stop flag and waits for the follower to close the microphone and end.
    void stop();

private:
    ManagedInput(std::shared_ptr<detail::StatusQueue> statuses, InputStatus status,
                 std::shared_ptr<std::atomic<bool>> stop_flag, std::thread thread);

    std::shared_ptr<detail::StatusQueue> m_statuses;
    InputStatus m_status;
    std::shared_ptr<std::atomic<bool>> m_stop_flag;
    std::thread m_thread;
};

}  // namespace quorla::capture
