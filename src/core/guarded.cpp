#include "core/guarded.h"

#include <string>

#include "core/log.h"

namespace quorla {

bool run_guarded(std::string_view name, const std::function<void()>& task) noexcept {
    const std::optional<Thrown> thrown = guarded(task);
    if (!thrown) return true;
    log::error(std::string(name) + " failed", {{"error", thrown->reason()}});
    return false;
}

}  // namespace quorla
