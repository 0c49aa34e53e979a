#pragma once
// The boundary every thread and task of the program runs inside: what a task throws is logged,
// never let out of the thread.

#include <functional>
#include <string_view>

namespace quorla {

// Runs `task`, logging at ERROR what it throws as "<name> failed" with the reason. Returns
// whether it completed.
bool run_guarded(std::string_view name, const std::function<void()>& task) noexcept;

}  // namespace quorla
