#pragma once
// Samples another thread's stack without changing what that thread does. A thread that waits
// in the kernel (a sleep, a poll, a lock) is read from outside (blocked_thread_stack.h): a
// signal would end its wait early. A thread that runs gets a real-time signal whose handler
// only copies return addresses into a sample prepared by the caller. One sample at a time in the
// whole process; the handler allocates nothing and takes no lock.

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "core/result.h"

namespace quorla::platform {

struct StackSample {
    static constexpr int kMaxFrames = 64;
    // The interrupted instruction first, then the return addresses of its callers.
    std::array<std::uintptr_t, kMaxFrames> frames{};
    int count = 0;
};

// A thread as the sampler knows it.
struct SampledThread {
    pthread_t handle{};
    pid_t tid = 0;
    std::uintptr_t stack_top = 0;  // the end of its stack; 0 when unknown
};

// The calling thread.
SampledThread this_thread();

// Installs the sampling signal's handler and loads the unwinder (which may allocate on its
// first use); once per process, later calls do nothing.
Status prepare_stack_sampling();

// Copies the frames of `thread` into `sample`; a running thread is stopped for as long as that
// takes. False when nothing could be read, or a running thread has not run the handler within
// `wait`; `sample` is then left empty.
bool sample_stack(const SampledThread& thread, StackSample& sample, std::chrono::milliseconds wait);

}  // namespace quorla::platform
