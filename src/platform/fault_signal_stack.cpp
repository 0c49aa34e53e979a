/*
 * Reads the current action of SIGSEGV and SIGBUS and writes it back with SA_ONSTACK added where a
 * real handler lacks it.
 */
#include "platform/fault_signal_stack.h"

#include <signal.h>

#include <initializer_list>

namespace quorla::platform {

void keep_fault_handlers_on_signal_stack() noexcept {
    for (const int signal : {SIGSEGV, SIGBUS}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0) continue;
        // Already flagged, so repeated calls write nothing.
        if (action.sa_flags & SA_ONSTACK) continue;
        // The default and ignoring need no stack.
        if (!(action.sa_flags & SA_SIGINFO) && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)) continue;
        action.sa_flags |= SA_ONSTACK;
        (void)::sigaction(signal, &action, nullptr);
    }
}

}  // namespace quorla::platform
