#include "core/guarded.h"

#include <string>

#include "core/log.h"

namespace quorla {

void log_thrown(std::string_view name, const Thrown& thrown) noexcept {
    // A log line that cannot be written (no memory left) is given up, never thrown on.
    (void)guarded([&] { log::error(std::string(name) + " failed", {{"error", thrown.reason()}}); });
}

bool run_guarded(std::string_view name, const std::function<void()>& task) noexcept {
    const std::optional<Thrown> thrown = guarded(task);
    if (!thrown) return true;
    log_thrown(name, *thrown);
    return false;
}

}  // namespace quorla
