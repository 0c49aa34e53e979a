#pragma once
// A notifier for tests: records what it was asked to show and can be told to fail.
// Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace quorla::platform {

class FakeNotifier final : public Notifier {
public:
    Status show(const Notification& notification) override;

    // Every later show fails with `error` until cleared with nullopt.
    void fail_with(std::optional<std::string> error);
    std::vector<Notification> shown() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Notification> m_shown;     // guarded by m_mutex
    std::optional<std::string> m_failure;  // guarded by m_mutex
};

}  // namespace quorla::platform
