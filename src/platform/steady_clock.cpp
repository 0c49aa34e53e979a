/*
 * Hands out one shared clock over std::chrono::steady_clock, built once on first use, even when
 * several threads ask together.
 */
#include "platform/clock.h"

namespace quorla::platform {
namespace {

class SteadyClock final : public Clock {
public:
    MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> steady_clock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

}  // namespace quorla::platform
