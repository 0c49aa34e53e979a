#pragma once
// The process-wide slot through which code called without any context (the fatal-signal
// writer's start time, the hang source's delivery thread) reaches diagnostics, and the C entry
// points of the native metrics layer.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hang_source.h"

namespace quorla::diagnostics {

class Diagnostics;

// The handle published by the first `Diagnostics::start`; empty until then. It stays for the
// life of the process.
std::shared_ptr<Diagnostics> native_diagnostics();
// Sets the slot unless it is already set (the first handle stays).
void publish_native_diagnostics(const std::shared_ptr<Diagnostics>& handle);

// Tests only: puts `handle` into the slot whatever it held.
void replace_native_diagnostics_for_tests(const std::shared_ptr<Diagnostics>& handle);

// Each payload in order: its period (seconds × 1000, truncated), the period check, then at most
// its first 32 hangs through quorla_receive_hang.
void receive_payloads(const std::vector<platform::HangPayload>& payloads);

}  // namespace quorla::diagnostics

extern "C" {
// Subscribes (true) or unsubscribes (false) the hang observer; main thread only. Repeating the
// current state changes nothing.
void quorla_set_metric_observer(bool enabled);
// True when consent is on and `period_start_ms` is not before it.
bool quorla_diagnostic_period_allowed(std::int64_t period_start_ms);
// Queues one hang of a payload from its call-stack JSON.
void quorla_receive_hang(std::int64_t period_start_ms, std::int64_t period_end_ms, std::uint64_t index,
                         const std::uint8_t* json, std::uint64_t length);
// This process's start time in Unix ms, 0 when the system does not give it.
std::int64_t quorla_process_start_ms();
}
