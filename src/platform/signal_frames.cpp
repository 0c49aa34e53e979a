#include "platform/signal_frames.h"

#include <ucontext.h>

namespace quorla::platform {

std::uintptr_t interrupted_pc(const void* ucontext) noexcept {
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    if (!uc) return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

int first_caller_frame(void* const* addresses, int count, std::uintptr_t pc) noexcept {
    // The unwinder gives the interrupted instruction itself as the frame after the trampoline.
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(addresses[i]) == pc) return i + 1;
    }
    // Not found: the handler and the trampoline are the first two.
    return count > 2 ? 2 : count;
}

}  // namespace quorla::platform
