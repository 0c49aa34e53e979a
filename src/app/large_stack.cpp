/*
 * Runs a callable on a new thread with a stack of the requested size and joins it, so the caller's
 * reference stays valid throughout.
 */
#include "app/large_stack.h"

#include <pthread.h>

namespace quorla::app {

namespace {

struct AttrGuard {
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    ~AttrGuard() {
        if (ok) pthread_attr_destroy(&attr);
    }
};

void* trampoline(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

bool run_on_stack_of(std::size_t stack_bytes, const std::function<void()>& work) noexcept {
    AttrGuard guard;
    if (!guard.ok || pthread_attr_setstacksize(&guard.attr, stack_bytes) != 0) return false;
    pthread_t thread;
    // The cast only fits pthread's void* argument; trampoline restores the const before calling.
    if (pthread_create(&thread, &guard.attr, trampoline, const_cast<std::function<void()>*>(&work)) != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace quorla::app
