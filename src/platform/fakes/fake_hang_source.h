#pragma once
// A hang source for tests: counts subscriptions, notes the thread of each change, and hands
// scripted payloads to its subscriber on the caller's thread.

#include <mutex>
#include <thread>

#include "platform/hang_source.h"

namespace quorla::platform {

class FakeHangSource final : public HangSource {
public:
    void subscribe(Deliver deliver) override;
    void unsubscribe() override;

    // Delivers `payloads` to the subscriber; false when nobody is subscribed.
    bool deliver(const std::vector<HangPayload>& payloads);
    bool subscribed() const;
    int subscriptions() const;  // subscribe calls so far
    std::thread::id last_change_thread() const;

private:
    mutable std::mutex m_mutex;
    Deliver m_deliver;
    int m_subscriptions = 0;
    std::thread::id m_last_change_thread;
};

}  // namespace quorla::platform
