// quorla_crash_child: a test-only program that records its launch with diagnostics on,
// installs the crash report writer and dies by SIGSEGV in a function of its own: a null write
// on the main thread, or with --worker-overflow a stack overflow on a thread it starts.
//
// usage: quorla_crash_child <data folder> [--worker-overflow]
#include <sys/resource.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include "core/version.h"
#include "diagnostics/crash_writer.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/system_facts.h"

// Kept out of every interprocedural optimisation, so that it stays a function of its own that
// faults on its write.
extern "C" [[gnu::noipa]] void quorla_crash_child_fault(volatile int* target) {
    *target = 1;  // the faulting write
    __asm__ volatile("" ::: "memory");
}

volatile int* volatile g_target = nullptr;

// Recurses until the thread's stack is gone; the addition after the call keeps it from
// becoming a loop.
extern "C" [[gnu::noipa]] int quorla_crash_child_recurse(int depth) {
    if (depth < 0) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return quorla_crash_child_recurse(depth + 1) + frame[0];
}

int main(int argc, char** argv) {
    const bool worker_overflow = argc == 3 && std::string_view(argv[2]) == "--worker-overflow";
    if (argc != 2 && !worker_overflow) {
        std::fprintf(stderr, "usage: quorla_crash_child <data folder> [--worker-overflow]\n");
        return 2;
    }
    // The crash must leave a report of ours, not a core file in the test's folder.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const std::filesystem::path data_dir = argv[1];
    auto diagnostics = quorla::diagnostics::Diagnostics::open(data_dir);
    if (!diagnostics->set_consent(true)) return 3;
    if (!quorla::diagnostics::crash_writer::install(diagnostics->options().crash_folder, quorla::kBundleIdentifier,
                                                    quorla::diagnostics::process_start_ms()))
        return 4;
    if (worker_overflow) {
        std::thread worker([] { std::printf("%d\n", quorla_crash_child_recurse(0)); });
        worker.join();
    } else {
        quorla_crash_child_fault(g_target);
    }
    return 0;
}
