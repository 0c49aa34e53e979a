#include "platform/linux/stack_sampler.h"

#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/linux/blocked_thread_stack.h"
#include "platform/signal_frames.h"

namespace quorla::platform {

namespace {

// The sample the next delivered signal fills; taken (set to null) by whoever gets it first,
// the handler or a sampler that gave up waiting.
std::atomic<StackSample*> g_target{nullptr};
sem_t g_filled;
std::mutex g_one_sample;  // one sample at a time in the process
std::once_flag g_prepared;
bool g_ready = false;
std::string g_failure;

int sampling_signal() { return SIGRTMIN + 5; }

void on_sample_signal(int, siginfo_t*, void* context) {
    const int saved_errno = errno;
    if (StackSample* sample = g_target.exchange(nullptr)) {
        void* addresses[StackSample::kMaxFrames + 8];
        const int count = ::backtrace(addresses, StackSample::kMaxFrames + 8);
        const std::uintptr_t pc = interrupted_pc(context);
        int used = 0;
        if (pc != 0) sample->frames[static_cast<std::size_t>(used++)] = pc;
        for (int i = first_caller_frame(addresses, count, pc); i < count && used < StackSample::kMaxFrames; ++i)
            sample->frames[static_cast<std::size_t>(used++)] = reinterpret_cast<std::uintptr_t>(addresses[i]);
        sample->count = used;
        ::sem_post(&g_filled);
    }
    errno = saved_errno;
}

}  // namespace

SampledThread this_thread() {
    SampledThread thread{.handle = ::pthread_self(), .tid = ::gettid(), .stack_top = 0};
    pthread_attr_t attributes;
    if (::pthread_getattr_np(thread.handle, &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (::pthread_attr_getstack(&attributes, &low, &size) == 0)
            thread.stack_top = reinterpret_cast<std::uintptr_t>(low) + size;
        ::pthread_attr_destroy(&attributes);
    }
    return thread;
}

Status prepare_stack_sampling() {
    std::call_once(g_prepared, [] {
        if (::sem_init(&g_filled, 0, 0) != 0) {
            g_failure = std::string("could not prepare stack sampling: ") + std::strerror(errno);
            return;
        }
        // The first backtrace loads the unwinder, which may allocate: here, never in the handler.
        void* warm_up[4];
        (void)::backtrace(warm_up, 4);
        struct sigaction action {};
        action.sa_sigaction = on_sample_signal;
        // Interrupted system calls of the sampled thread carry on as if nothing happened.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(sampling_signal(), &action, nullptr) != 0) {
            g_failure = std::string("could not install the stack sampling handler: ") + std::strerror(errno);
            return;
        }
        g_ready = true;
    });
    if (!g_ready) return fail(g_failure);
    return {};
}

bool sample_stack(const SampledThread& thread, StackSample& sample, std::chrono::milliseconds wait) {
    if (!g_ready) return false;
    std::lock_guard lock(g_one_sample);
    sample.count = 0;
    if (thread.tid != 0 && thread.stack_top != 0) {
        const BlockedStack read = read_blocked_stack(thread.tid, thread.stack_top, sample);
        if (read == BlockedStack::Read) return true;
        // A waiting thread that could not be read is left alone rather than woken.
        if (read == BlockedStack::Failed) return false;
    }
    // It runs user code: a signal ends no wait of it. (One it enters in the microseconds before
    // the signal arrives does end early: the kernel tells no way to close that gap.)
    g_target.store(&sample);
    if (::pthread_kill(thread.handle, sampling_signal()) != 0) {
        g_target.store(nullptr);
        return false;
    }
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const auto total_ns = until.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    until.tv_sec += static_cast<time_t>(total_ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(total_ns % 1'000'000'000);
    while (::sem_clockwait(&g_filled, CLOCK_MONOTONIC, &until) != 0) {
        if (errno == EINTR) continue;
        // Too late: when the handler has not taken the sample yet, it never will.
        if (g_target.exchange(nullptr) == &sample) return false;
        // It has, and is copying now: its post follows at once.
        while (::sem_wait(&g_filled) != 0) {
        }
        break;
    }
    return sample.count > 0;
}

}  // namespace quorla::platform
