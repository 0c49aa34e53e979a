#include "app/page_process_report.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <string>

namespace quorla::app {

void report_page_process_end(App& app, std::string_view reason) {
    AppState* state = app.try_state();
    if (!state || reason == "ended") return;  // stopped on purpose: nothing went wrong
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    NativeDetails details;
    // Each end is its own report, two in the same millisecond included.
    static std::atomic<std::uint64_t> ends{0};
    details.fingerprint = "web-process-" + std::string(reason) + "-" + std::to_string(now_ms) + "-" +
                          std::to_string(ends.fetch_add(1) + 1);
    details.report.signal = reason == "memory" ? SIGKILL : 0;
    details.period_start = now_ms;
    details.period_end = now_ms;
    state->diagnostics->enqueue(DiagnosticsEvent::Crash, std::move(details));
}

}  // namespace quorla::app
