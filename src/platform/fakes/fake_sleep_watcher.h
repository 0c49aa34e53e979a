#pragma once
// A sleep watcher driven by the test: `sleep` and `wake` call the handlers on the calling thread,
// and `start` can be told to fail as a machine without the system's notifications would.

#include <optional>
#include <string>

#include "platform/sleep_watcher.h"

namespace quorla::platform {

class FakeSleepWatcher final : public SleepWatcher {
public:
    // `start_error` makes start fail with that text.
    explicit FakeSleepWatcher(std::optional<std::string> start_error = std::nullopt)
        : m_start_error(std::move(start_error)) {}

    Status start(Handlers handlers) override;

    bool started() const { return m_started; }
    void sleep() const;
    void wake() const;

private:
    std::optional<std::string> m_start_error;
    Handlers m_handlers;
    bool m_started = false;
};

}  // namespace quorla::platform
