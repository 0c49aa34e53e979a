#pragma once
// The summary run registry under the names the application layer uses.

#include "cloud/summary_runs.h"

namespace quorla::app {

using cloud::SummaryRun;
using cloud::SummaryRuns;

}  // namespace quorla::app
