// Reads of the meeting list and a meeting's detail while another program holds the store's
// write lock: with nothing of ours waiting for it, and with the end of a meeting pending (kept
// and retried until the lock goes). The pending end must not hold the store's connection
// through its waits: the reads' 95th percentile should stay within twice the one with nothing
// pending. Each run makes a store of 200 meetings with 100 transcript lines each, then takes
// 20 reads of each kind per state (after the pending end's first refusal), and 20 reads each
// made right after an end's first try began (the read that follows Stop).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "data/repository.h"
#include "data/sqlite.h"
#include "recording/end_store.h"
#include "recording/seams.h"
#include "support/temp_dir.h"

namespace quorla::recording {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMeetings = 200;
constexpr int kSegments = 100;
constexpr int kReads = 20;

class SaveStatusWatch final : public platform::EventSink {
protected:
    void deliver(std::string_view name, const Json& payload) override {
        if (name == "recording-save-status" && payload.value("saved", true) == false) refusals.fetch_add(1);
    }

public:
    std::atomic<int> refusals{0};
};

void fill(data::Repository& store) {
    for (int m = 0; m < kMeetings; ++m) {
        data::Session session;
        session.id = fmt::format("m{:03}", m);
        session.title = "Weekly sync " + std::to_string(m);
        session.started_at = fmt::format("2026-03-{:02}T{:02}:00:00+00:00", 1 + m / 24 % 28, m % 24);
        session.ended_at = session.started_at;
        session.status = "ready";
        (void)store.insert_session(session, false);
        std::vector<data::TranscriptSegment> segments;
        for (int s = 0; s < kSegments; ++s) {
            data::TranscriptSegment segment;
            segment.id = fmt::format("{}-s{:03}", session.id, s);
            segment.session_id = session.id;
            segment.start_ms = s * 5'000;
            segment.end_ms = s * 5'000 + 4'000;
            segment.text = "We went over the budget, the launch and the hiring plan once more.";
            segment.is_final = true;
            segments.push_back(segment);
        }
        (void)store.replace_transcript(session.id, segments);
    }
}

double p95_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(0.95 * static_cast<double>(samples.size() - 1) + 0.5)];
}

struct Reads {
    double list_p95_ms;
    double detail_p95_ms;
};

Reads time_reads(data::Repository& store) {
    std::vector<double> list, detail;
    for (int i = 0; i < kReads; ++i) {
        auto started = Clock::now();
        benchmark::DoNotOptimize(store.get_sessions_page(41, std::nullopt));
        list.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        started = Clock::now();
        const std::string id = fmt::format("m{:03}", i * 7 % kMeetings);
        benchmark::DoNotOptimize(store.get_session(id));
        benchmark::DoNotOptimize(store.get_segments(id));
        detail.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        // Paced as the interface asks, not back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {p95_ms(list), p95_ms(detail)};
}

void BM_ReadsUnderAHeldLock(benchmark::State& state) {
    testing::TempDir dir;
    const auto path = dir / "velmo_quint.db";
    auto store = data::Repository::open(path);
    if (!store) {
        state.SkipWithError(store.error().c_str());
        return;
    }
    fill(**store);
    auto other = data::sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!other) {
        state.SkipWithError(other.error().c_str());
        return;
    }
    Reads quiet{}, pending{};
    std::vector<double> first;
    for (auto _ : state) {
        (void)other->execute("BEGIN IMMEDIATE");
        quiet = time_reads(**store);

        SaveStatusWatch events;
        NoDiagnostics diagnostics;
        std::mutex transcription_lock;
        std::atomic<bool> exiting{false};
        const ProcessingContext context{**store, dir.path(), events, diagnostics, transcription_lock, exiting};
        std::thread end([&] {
            (void)store_until_accepted(context, "m000",
                                       [&] { return (*store)->set_session_status("m000", "ready", std::nullopt); });
        });
        while (events.refusals.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pending = time_reads(**store);

        // The read the interface makes right after Stop answered: the end's first try is on its
        // way, so the read may find the connection taken by it.
        std::vector<std::thread> ends;
        for (int i = 1; i <= kReads; ++i) {
            const std::string id = fmt::format("m{:03}", i);
            ends.emplace_back([&, id] {
                (void)store_until_accepted(context, id,
                                           [&] { return (*store)->set_session_status(id, "ready", std::nullopt); });
            });
            const auto started = Clock::now();
            benchmark::DoNotOptimize((*store)->get_session(id));
            benchmark::DoNotOptimize((*store)->get_segments(id));
            first.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        (void)other->execute("COMMIT");
        end.join();
        for (auto& thread : ends) thread.join();
    }
    state.counters["first_read_after_stop_p95_ms"] = p95_ms(first);
    state.counters["quiet_list_p95_ms"] = quiet.list_p95_ms;
    state.counters["quiet_detail_p95_ms"] = quiet.detail_p95_ms;
    state.counters["pending_list_p95_ms"] = pending.list_p95_ms;
    state.counters["pending_detail_p95_ms"] = pending.detail_p95_ms;
}
BENCHMARK(BM_ReadsUnderAHeldLock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorla::recording
