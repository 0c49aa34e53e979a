#pragma once
// Reads the stack of a thread of this process while it waits in the kernel (in a system call,
// or on a page), without a signal: a signal would end its sleep, poll or wait early with EINTR,
// which SA_RESTART does not undo. Where the thread stopped (its stack pointer and instruction)
// comes from /proc/self/task/TID/syscall; its callers from unwinding its stack with the
// system's unwinder (libunwind, opened on first use), which reads only the thread's own stack
// and the loaded images, so a thread that wakes meanwhile gives a wrong sample, never a fault.
//
// Thread contract: call it from a thread other than `tid`, one call at a time.

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/stack_sampler.h"

namespace quorla::platform {

enum class BlockedStack {
    Read,     // `sample` holds the thread's stack
    Running,  // the thread runs user code: it cannot be read this way
    Failed,   // nothing could be read (or the thread moved while it was read)
};

// `stack_top` is the end of the thread's stack (the highest address past it).
BlockedStack read_blocked_stack(pid_t tid, std::uintptr_t stack_top, StackSample& sample);

}  // namespace quorla::platform
