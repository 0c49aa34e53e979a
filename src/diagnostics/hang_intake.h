#pragma once
// One hang diagnostic into one `hang` report: the application's code offsets found in its
// call-stack tree, and the fingerprint that keeps a payload delivered twice from counting twice.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/diagnostics_sink.h"

namespace quorla::diagnostics {

class Diagnostics;

// Consent is on and `period_start` is not before its `since`.
bool period_allowed(Diagnostics& handle, std::int64_t period_start);
// The report of one hang: signal and exception 0, frames of our image when the JSON has any.
NativeReport hang_report(std::string_view json);
// SHA-256, lower-case hex, of the compact JSON [begin,end,index,report].
std::string hang_fingerprint(std::int64_t begin, std::int64_t end, std::uint64_t index, const NativeReport& report);
// The whole of one hang: the period check, the report, the fingerprint, the queue.
void receive_hang(Diagnostics& handle, std::int64_t begin, std::int64_t end, std::uint64_t index,
                  std::string_view json);

}  // namespace quorla::diagnostics
