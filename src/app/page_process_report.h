#pragma once
// The diagnostics report of the window's page process ending (the shell reloads the page).

#include <string_view>

#include "app/app.h"

namespace quorla::app {

// With the user's consent (the diagnostics sink decides), queues one crash report for this end
// of the page's web process: no frames of ours, the reason only as the signal a memory kill is.
void report_page_process_end(App& app, std::string_view reason);

}  // namespace quorla::app
