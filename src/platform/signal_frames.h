#pragma once
// Reading the interrupted code's stack from inside a signal handler: the instruction the signal
// stopped, and where that code's frames begin in a backtrace() taken by the handler. Both only
// read memory: safe inside a handler.

#include <cstdint>

namespace quorla::platform {

// The instruction address the signal interrupted, from the handler's third argument; 0 when
// the architecture is not known here.
std::uintptr_t interrupted_pc(const void* ucontext) noexcept;

// The index in `addresses` (a backtrace taken inside the handler) of the interrupted code's
// caller: the handler's own frames and the signal trampoline come before it.
int first_caller_frame(void* const* addresses, int count, std::uintptr_t pc) noexcept;

}  // namespace quorla::platform
