#include "core/guarded.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace quorla {

bool run_guarded(std::string_view name, const std::function<void()>& task) noexcept {
    try {
        task();
        return true;
    } catch (const std::exception& e) {
        log::error(std::string(name) + " failed", {{"error", e.what()}});
    } catch (...) {
        log::error(std::string(name) + " failed", {{"error", "unknown exception"}});
    }
    return false;
}

}  // namespace quorla
