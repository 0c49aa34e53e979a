// Diagnostics: queueing one report while the uploader drains a full queue of 256 to a collector
// on 127.0.0.1, and one crash-report scan of 32 files of 2 MiB each.
//
// Percentiles are reported as counters in milliseconds.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "bench_support/percentile.h"
#include "core/version.h"
#include "data/sqlite.h"
#include "diagnostics/crash_files.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/system_facts.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace quorla;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using quorla::bench::percentile;

// All iterations share one vector of samples, so the percentiles cover 3 x 256 = 768 calls. The
// benchmark's own time also holds the sleeps, at least 256 x 200 us = 51.2 ms per iteration, so
// the cost of queueing has to be read from the counters.
void BM_EnqueueWhileTheUploaderDrains(benchmark::State& state) {
    testing::HttpServer collector;
    collector.on("/v1/diagnostics", {.status = 204});
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory gives each iteration its own store, so reports left from the previous
        // one can't change the backlog.
        testing::TempDir dir;
        auto diagnostics =
            diagnostics::Diagnostics::open(dir.path(), {.collector_url = collector.url("/v1/diagnostics")});
        (void)diagnostics->set_consent(true);
        // The queue is filled before the uploader starts, so draining begins from the whole
        // backlog.
        for (int i = 0; i < 256; ++i) diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
        diagnostics->start_uploader();
        state.ResumeTiming();
        // Queue one report at a time while the backlog leaves, until the collector has it all.
        for (int i = 0; i < 256; ++i) {
            // Only the enqueue call lies between the two clock readings; growing the vector and
            // sleeping stay outside the sample.
            const auto start = Clock::now();
            diagnostics->enqueue(DiagnosticsEvent::TranscriptionSaved);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(200us);
        }
        state.PauseTiming();
        // Destroying the object while timing is paused keeps its teardown out of the iteration.
        diagnostics.reset();
        state.ResumeTiming();
    }
    state.counters["p50_ms"] = percentile(times, 0.50);
    state.counters["p99_ms"] = percentile(times, 0.99);
    // The collector outlives the loop, so this is the total over all iterations.
    state.counters["requests"] = static_cast<double>(collector.requests().size());
}
BENCHMARK(BM_EnqueueWhileTheUploaderDrains)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A crash report of about 2 MiB: a real header and a body padded with many frames.
std::string crash_report(int index, std::int64_t captured, std::int64_t launched) {
    // Formats Unix milliseconds as UTC, which the fixed +0000 relies on: 1500 becomes "1970-01-01
    // 00:00:01.500 +0000". Input must not be negative, or the remainder would print with a sign.
    auto time_text = [](std::int64_t ms) {
        const time_t seconds = static_cast<time_t>(ms / 1000);
        tm parts{};
        gmtime_r(&seconds, &parts);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d +0000", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                      static_cast<int>(ms % 1000));
        return std::string(text);
    };
    char incident[40];
    // Zero padding gives each index its own id of 36 characters, which fits the buffer with its
    // terminator.
    std::snprintf(incident, sizeof incident, "00000000-0000-4000-8000-%012d", index);
    std::string header = std::string(R"({"bug_type":"309","bundleID":"com.velmoquint","incident_id":")") + incident +
                         R"(","slice_uuid":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})" + "\n";
    std::string frames;
    while (frames.size() < 2'000'000) frames += R"({"imageIndex":1,"imageOffset":123456},)";
    // The loop stops at 52,632 frames of 38 bytes, 2,000,016 in all, each ending in a comma. This
    // last frame has none, so the array stays valid JSON. It is also the only one pointing at
    // image 0, the application's entry in usedImages.
    frames += R"({"imageIndex":0,"imageOffset":4096})";
    std::string body =
        R"({"isNonFatal":false,"bundleInfo":{"CFBundleIdentifier":"com.velmoquint"},"captureTime":")" +
        time_text(captured) + R"(","procLaunch":")" + time_text(launched) +
        R"(","pid":4321,"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"faultingThread":0,)"
        R"("threads":[{"frames":[)" +
        frames +
        R"(]}],"usedImages":[{"CFBundleIdentifier":"com.velmoquint",)"
        R"("uuid":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"},{"CFBundleIdentifier":"org.system.libc","uuid":"00000000-0000-0000-0000-000000000001"}]})";
    // Spaces after the closing brace are still valid JSON and bring the body to exactly 2 MiB. The
    // min keeps the unsigned subtraction from wrapping if the body is already longer.
    body.append(2'097'152 - std::min<std::size_t>(body.size(), 2'097'152), ' ');
    return header + body;
}

void BM_CrashScanOf32Files(benchmark::State& state) {
    testing::TempDir dir;
    const auto folder = dir / "crash-reports";
    std::filesystem::create_directories(folder);
    // Read once, so the times in the files and in the database rows agree to the millisecond.
    const std::int64_t now = diagnostics::now_ms();
    for (int i = 0; i < 32; ++i)
        std::ofstream(folder / ("quorla-" + std::to_string(i) + ".ips"), std::ios::binary)
            << crash_report(i, now - 60'000, now - 65'000);
    std::int64_t queued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The report files are reused, but each iteration gets a fresh store, so every scan starts
        // without the results of an earlier one.
        testing::TempDir data;
        auto diagnostics = diagnostics::Diagnostics::open(data.path());
        (void)diagnostics->set_consent(false);
        {
            // Consent an hour ago, and the crashed launch recorded.
            auto db = data::sqlite::Database::open((data / "diagnostics.sqlite").string(), SQLITE_OPEN_READWRITE);
            (void)db->execute("UPDATE consent SET since=" + std::to_string(now - 3'600'000) +
                              ";INSERT INTO crash_launches VALUES (4321," + std::to_string(now - 65'000) +
                              ",'0.1.3','12','x86_64')");
        }
        state.ResumeTiming();
        diagnostics::crash_files::recover(*diagnostics, folder, kBundleIdentifier);
        state.PauseTiming();
        // Overwritten on each pass, so the counter shows the last iteration; a failed read counts
        // as zero.
        queued = static_cast<std::int64_t>(
            diagnostics->pending().value_or(std::vector<diagnostics::PendingReport>{}).size());
        state.ResumeTiming();
    }
    state.counters["queued_first_batch"] = static_cast<double>(queued);
}
// Process CPU time includes work done on other threads, not just the benchmark's own.
BENCHMARK(BM_CrashScanOf32Files)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
