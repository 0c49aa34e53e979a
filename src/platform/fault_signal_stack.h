#pragma once
// Keeps the handlers of the faults a stack overflow raises (SIGSEGV, SIGBUS) on the thread's
// spare signal stack. Without SA_ONSTACK the kernel has no stack to run a handler on once a
// thread has used up its own, and the process dies without a word. Libraries may install such
// handlers after ours (the web engine does when the page sends its first script message); a
// handler found without the flag is installed again, the same handler and mask, with the flag,
// so it still runs and still chains to the handlers it saved (the crash writer among them).

namespace quorla::platform {

// Cheap (one sigaction read per signal when nothing has changed); safe to call often, from any
// thread.
void keep_fault_handlers_on_signal_stack() noexcept;

}  // namespace quorla::platform
