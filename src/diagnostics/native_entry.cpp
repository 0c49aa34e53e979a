/*
 * Connects code that holds no handle to the process's diagnostics. While the observer is on, the
 * hang source delivers payloads to receive_payloads, which converts their times and passes each
 * hang through the C entry points; these look up the published handle on each call. That handle is
 * guarded by a mutex because deliveries come on another thread, whereas the subscription slot has
 * no lock and relies on main-thread use.
 */
#include "diagnostics/native_entry.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>

#include "core/guarded.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/hang_intake.h"
#include "diagnostics/system_facts.h"

namespace quorla::diagnostics {

namespace {

constexpr std::size_t kMaxHangsPerPayload = 32;

std::mutex g_slot_mutex;
// Never destroyed: the entry points may run while the process ends.
std::shared_ptr<Diagnostics>* g_slot = nullptr;

// The observer slot: the source currently subscribed, or none. Main thread only.
std::shared_ptr<platform::HangSource>* g_subscribed = nullptr;

// Seconds since 1970 as ms, truncated toward zero and kept inside the 64-bit range.
std::int64_t to_ms(double seconds) {
    // 1.2345 s becomes 1234 ms and -0.0015 s becomes -1. NaN and huge values are handled before
    // the cast, which is undefined for them; 9.2e18 lies just under the 64-bit limit, so what
    // remains fits.
    const double ms = std::trunc(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace

std::shared_ptr<Diagnostics> native_diagnostics() {
    std::lock_guard lock(g_slot_mutex);
    // The copy is made under the lock and keeps the object alive for the caller after the lock is
    // released.
    return g_slot ? *g_slot : nullptr;
}

void publish_native_diagnostics(const std::shared_ptr<Diagnostics>& handle) {
    std::lock_guard lock(g_slot_mutex);
    // A null handle does not take the slot, so a later real one still can.
    if (!g_slot && handle) g_slot = new std::shared_ptr<Diagnostics>(handle);
}

void replace_native_diagnostics_for_tests(const std::shared_ptr<Diagnostics>& handle) {
    std::lock_guard lock(g_slot_mutex);
    if (!g_slot) g_slot = new std::shared_ptr<Diagnostics>();
    *g_slot = handle;
}

void receive_payloads(const std::vector<platform::HangPayload>& payloads) {
    for (const auto& payload : payloads) {
        const std::int64_t begin = to_ms(payload.begin_seconds);
        // Skips the whole payload at once; receive_hang repeats the check for each hang, as
        // consent may change in between.
        if (!quorla_diagnostic_period_allowed(begin)) continue;
        const std::int64_t end = to_ms(payload.end_seconds);
        for (std::size_t index = 0; index < payload.hangs.size() && index < kMaxHangsPerPayload; ++index) {
            const std::string& json = payload.hangs[index];
            quorla_receive_hang(begin, end, index, reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
        }
    }
}

}  // namespace quorla::diagnostics

using namespace quorla::diagnostics;

void quorla_set_metric_observer(bool enabled) {
    const bool subscribed = g_subscribed && *g_subscribed;
    if (enabled && !subscribed) {
        auto handle = native_diagnostics();
        // Leaves the state unsubscribed, so a later call can still succeed once a handle with a
        // source is published.
        if (!handle || !handle->options().hang_source) return;
        if (!g_subscribed) g_subscribed = new std::shared_ptr<quorla::platform::HangSource>();
        *g_subscribed = handle->options().hang_source;
        (*g_subscribed)->subscribe([](const std::vector<quorla::platform::HangPayload>& payloads) {
            // The source's delivery thread: nothing may escape it.
            quorla::run_guarded("Hang report delivery", [&] { receive_payloads(payloads); });
        });
    } else if (!enabled && subscribed) {
        (*g_subscribed)->unsubscribe();
        // The reference is held until after unsubscribe, and the empty slot lets the next enable
        // subscribe again.
        g_subscribed->reset();
    }
}

bool quorla_diagnostic_period_allowed(std::int64_t period_start_ms) {
    auto handle = native_diagnostics();
    return handle && period_allowed(*handle, period_start_ms);
}

void quorla_receive_hang(std::int64_t period_start_ms, std::int64_t period_end_ms, std::uint64_t index,
                         const std::uint8_t* json, std::uint64_t length) {
    auto handle = native_diagnostics();
    if (!handle) return;
    std::string_view text;
    // Null, empty or oversized JSON becomes an empty text instead of a refusal: the hang is still
    // queued, without frames.
    if (json && length > 0 && length <= 262'144) text = std::string_view(reinterpret_cast<const char*>(json), length);
    receive_hang(*handle, period_start_ms, period_end_ms, index, text);
}

std::int64_t quorla_process_start_ms() { return process_start_ms(); }
