#pragma once
// The time limits of assistant tool runs and how often a run looks at its tool. Tests shorten
// them; the application keeps the defaults.

#include <chrono>

namespace quorla::assistant_runtime {

struct Timing {
    std::chrono::milliseconds status_limit{12'000};    // sign-in status check
    std::chrono::milliseconds sign_in_limit{600'000};  // interactive sign-in
    std::chrono::milliseconds summary_limit{600'000};  // structured summary run
    std::chrono::milliseconds draft_limit{90'000};     // structured e-mail draft run
    // Between two looks at a running tool: bounds how late a cancel, an exit or a time limit
    // is noticed.
    std::chrono::milliseconds poll{40};
    // How long the pipe threads may take to finish after the tool has ended. A process that
    // left the tool's group can hold its pipes open for good; past this the threads are stopped.
    std::chrono::milliseconds pipe_grace{2'000};
};

}  // namespace quorla::assistant_runtime
