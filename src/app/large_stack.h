#pragma once
// Running one piece of work on a thread with a stack of a chosen size, joined before return.

#include <cstddef>
#include <functional>

namespace quorla::app {

// Runs `work` on a new thread whose stack holds `stack_bytes` and waits for it. Returns false
// when the thread cannot be started. `work` must not throw.
bool run_on_stack_of(std::size_t stack_bytes, const std::function<void()>& work) noexcept;

}  // namespace quorla::app
