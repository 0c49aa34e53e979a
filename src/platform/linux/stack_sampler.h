#pragma once
// Samples another thread's stack: a real-time signal sent to that thread runs a handler there
// that only copies return addresses into a sample prepared by the caller. One sample at a time
// in the whole process; the handler allocates nothing and takes no lock.

#include <pthread.h>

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

// Installs the sampling signal's handler and loads the unwinder (which may allocate on its
// first use); once per process, later calls do nothing.
Status prepare_stack_sampling();

// Stops `thread` for as long as copying its frames into `sample` takes. False when it cannot be
// signalled or has not run the handler within `wait`; `sample` is then left empty.
bool sample_stack(pthread_t thread, StackSample& sample, std::chrono::milliseconds wait);

}  // namespace quorla::platform
