// Every thread the program starts gets a spare signal stack of its own, so that the crash
// report handler still runs when a thread has overflowed its stack (the alternate stack of
// sigaltstack belongs to one thread only; the crash writer sets the main thread's).
//
// This file is linked into the programs themselves, never into a library: defining
// pthread_create in the program puts this wrapper in front of the C library's for every
// caller in the process (std::thread, thread pools, GLib and the other libraries), and it
// starts each thread through `with_spare_stack`.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t kSpareStackBytes = 64 * 1024;

// The spare stack of the current thread, from its start to its end. A thread that already has
// one (a sanitizer's runtime sets its own) keeps it.
class SpareSignalStack {
public:
    SpareSignalStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t size = std::max<std::size_t>(kSpareStackBytes, SIGSTKSZ);
        // One page below the stack stays inaccessible: a handler that overruns it faults
        // instead of writing over other memory.
        void* memory =
            ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return;
        ::mprotect(memory, page, PROT_NONE);
        stack_t spare{};
        spare.ss_sp = static_cast<char*>(memory) + page;
        spare.ss_size = size;
        if (::sigaltstack(&spare, nullptr) != 0) {
            ::munmap(memory, size + page);
            return;
        }
        m_memory = memory;
        m_bytes = size + page;
    }
    ~SpareSignalStack() {
        if (!m_memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, m_bytes);
    }
    SpareSignalStack(const SpareSignalStack&) = delete;
    SpareSignalStack& operator=(const SpareSignalStack&) = delete;

private:
    void* m_memory = nullptr;
    std::size_t m_bytes = 0;
};

struct Start {
    void* (*routine)(void*);
    void* argument;
};

// Not noexcept: pthread_exit and cancellation unwind through here, and the stack goes with them.
void* with_spare_stack(void* data) {
    const Start start = *static_cast<Start*>(data);
    std::free(data);
    SpareSignalStack spare;
    return start.routine(start.argument);
}

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateThread system_pthread_create() {
    static const auto create = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
    return create;
}

}  // namespace

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attributes,
                              void* (*routine)(void*), void* __restrict argument) noexcept {
    const CreateThread create = system_pthread_create();
    if (!create) return EAGAIN;
    // malloc, not new: callers are C code that expects an error number, never an exception.
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (!start) return EAGAIN;
    *start = {routine, argument};
    const int created = create(thread, attributes, with_spare_stack, start);
    if (created != 0) std::free(start);
    return created;
}
