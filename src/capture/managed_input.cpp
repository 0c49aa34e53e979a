#include "capture/managed_input.h"

#include <deque>
#include <mutex>

#include "capture/one_shot.h"
#include "core/guarded.h"

namespace quorla::capture {
namespace detail {

// Unbounded, so the follower never waits on its owner.
class StatusQueue {
public:
    void push(InputStatus status) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(status));
    }
    std::deque<InputStatus> take_all() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_items, {});
    }

private:
    std::mutex m_mutex;
    std::deque<InputStatus> m_items;
};

}  // namespace detail

namespace {

constexpr auto kCheckInterval = std::chrono::seconds(1);
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// A failed stream or a missing input is looked at this often: the screen says a lost
// microphone when its stream ends, and records and says its return a moment after it.
constexpr auto kMissingCheckInterval = std::chrono::milliseconds(100);

using InitSender = OneShot<InputStatus>::Sender;

void run_follower(MicrophonePlatform platform, CaptureSender sender, std::shared_ptr<CaptureClock> clock,
                  std::shared_ptr<std::atomic<bool>> stop_flag, InitSender init,
                  std::shared_ptr<detail::StatusQueue> statuses) {
    FollowingInput input(std::make_unique<CaptureInput>(std::move(platform), std::move(sender), clock, stop_flag));
    // A check's moment is when it began: the status it posts may be acted on (and the clock
    // moved) before the check returns.
    auto last_check = clock->now();
    input.refresh();
    init.send(input.status());

    // Device queries stay off the audio path and happen once a second while the input works;
    // the stop flag is looked at every 50 ms.
    while (!stop_flag->load(std::memory_order_acquire)) {
        const auto interval = input.wants_look() ? kMissingCheckInterval : kCheckInterval;
        if (const auto now = clock->now(); now - last_check >= interval) {
            last_check = now;
            if (auto changed = input.refresh()) statuses->push(std::move(*changed));
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    input.close();
}

}  // namespace

Result<ManagedInput> ManagedInput::open(MicrophonePlatform platform, CaptureSender sender,
                                        std::shared_ptr<CaptureClock> clock,
                                        std::chrono::steady_clock::duration init_timeout) {
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto statuses = std::make_shared<detail::StatusQueue>();
    auto [init_sender, init_receiver] = OneShot<InputStatus>::make();

    std::thread thread([platform = std::move(platform), sender = std::move(sender), clock, stop_flag,
                        init = std::move(init_sender), statuses]() mutable {
        run_guarded("Microphone follower", [&] {
            run_follower(std::move(platform), std::move(sender), std::move(clock), std::move(stop_flag),
                         std::move(init), std::move(statuses));
        });
    });

    auto first = init_receiver.receive_for(init_timeout);
    if (!first) {
        // A follower still busy with its first connect ends at its first look at the flag.
        stop_flag->store(true, std::memory_order_release);
        thread.detach();
        return fail(kMicrophoneInitTimeout);
    }
    return ManagedInput(std::move(statuses), std::move(*first), std::move(stop_flag), std::move(thread));
}

ManagedInput::ManagedInput(std::shared_ptr<detail::StatusQueue> statuses, InputStatus status,
                           std::shared_ptr<std::atomic<bool>> stop_flag, std::thread thread)
    : m_statuses(std::move(statuses)),
      m_status(std::move(status)),
      m_stop_flag(std::move(stop_flag)),
      m_thread(std::move(thread)) {}

ManagedInput::ManagedInput(ManagedInput&&) noexcept = default;

ManagedInput::~ManagedInput() { stop(); }

bool ManagedInput::refresh() {
    auto arrived = m_statuses->take_all();
    if (arrived.empty()) return false;
    m_status = std::move(arrived.back());
    return true;
}

void ManagedInput::stop() {
    if (m_stop_flag) m_stop_flag->store(true, std::memory_order_release);
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace quorla::capture
