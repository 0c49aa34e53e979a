#pragma once
// The JSON forms of what a report carries, written exactly as the collector reads them.

#include "core/diagnostics_sink.h"
#include "core/json.h"

namespace quorla::diagnostics {

// {"signal","exception"[,"frames":{"image","offsets"}]}; "frames" left out when there are none.
Json native_report_json(const NativeReport& report);

}  // namespace quorla::diagnostics
