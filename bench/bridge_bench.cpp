// The assistant bridge as a client meets it: a long-lived `quorla --mcp` over pipes on a large
// store (10,000 meetings of which 1,000 shared, 50,000 action items, one shared meeting of
// 10,000 segments). Reports the time from start to the initialize reply, and per tool the p50
// and p95 of the round trip against the same bridge::call made in-process on the same file.
// Targets: start to the initialize reply p50 within 5 times the sqlite3 tool's open-and-answer
// on the same store in the same run, and p95 <= 60 ms; each round trip at most 1.5 times the
// in-process call; search_meetings under 100 ms.
// BM_PipeSideTakenApart shows where the difference goes: the bridge commits an audit row after
// every call, which no in-process call does.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bridge/protocol.h"
#include "bridge/tools.h"
#include "core/json.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "support/piped_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorla::Json;
using quorla::data::Repository;

constexpr int kMeetings = 10'000;
constexpr int kShared = 1'000;
constexpr int kActionItems = 50'000;
constexpr int kLongSegments = 10'000;
constexpr int kCalls = 200;

std::string meeting_id(int i) { return fmt::format("{:08x}-0000-4000-8000-000000000000", i); }

void populate(const std::filesystem::path& path) {
    {
        auto opened = Repository::open(path);
        if (!opened) std::abort();
    }
    auto db = quorla::data::sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db || !db->execute("BEGIN")) std::abort();
    auto meeting = db->prepare(
        "INSERT INTO sessions (id, title, started_at, ended_at, status, notes, audio_mode) "
        "VALUES (?1, ?2, ?3, ?3, 'ready', 'Agenda and decisions', 'both')");
    auto share = db->prepare("INSERT INTO assistant_meetings (session_id) VALUES (?1)");
    auto item = db->prepare(
        "INSERT INTO action_items (id, session_id, title, due_date, status, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!meeting || !share || !item) std::abort();
    for (int i = 0; i < kMeetings; ++i) {
        const auto id = meeting_id(i);
        const auto day = fmt::format("2026-{:02}-{:02}", 1 + i / 28 % 12, 1 + i % 28);
        meeting->reset();
        meeting->bind(1, std::string_view(id))
            .bind(2, std::string_view(fmt::format("Planning meeting {}", i)))
            .bind(3, std::string_view(fmt::format("{}T{:02}:{:02}:00+00:00", day, i / 60 % 24, i % 60)));
        if (!meeting->run()) std::abort();
        if (i % (kMeetings / kShared) == 0) {
            share->reset();
            share->bind(1, std::string_view(id));
            if (!share->run()) std::abort();
        }
        for (int k = 0; k < kActionItems / kMeetings; ++k) {
            item->reset();
            item->bind(1, std::string_view(fmt::format("{}-{}", id, k)))
                .bind(2, std::string_view(id))
                .bind(3, std::string_view(fmt::format("Follow up {}", k)))
                .bind(4, std::string_view(day))
                .bind(5, std::string_view(k == 0 ? "done" : "pending"))
                .bind(6, std::string_view(day + "T12:00:00+00:00"));
            if (!item->run()) std::abort();
        }
    }
    if (!db->execute("UPDATE assistant_preferences SET enabled = 1, allow_drafts = 1") || !db->execute("COMMIT"))
        std::abort();

    auto store = Repository::open(path);
    if (!store) std::abort();
    std::vector<quorla::data::TranscriptSegment> segments;
    for (int i = 0; i < kLongSegments; ++i) {
        quorla::data::TranscriptSegment s;
        s.id = fmt::format("seg-{:05}", i);
        s.session_id = meeting_id(0);
        s.start_ms = static_cast<std::uint64_t>(i) * 3000;
        s.end_ms = s.start_ms + 3000;
        s.text = fmt::format("We agreed on the planning budget for item {} and the next review.", i);
        s.is_final = true;
        segments.push_back(std::move(s));
    }
    if (!(*store)->replace_transcript(meeting_id(0), segments)) std::abort();
}

struct Fixture {
    quorla::testing::TempDir dir;
    Fixture() { populate(dir / "velmo_quint.db"); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct ToolCase {
    const char* name;
    std::function<Json(int)> arguments;  // for the n-th call
};

const std::vector<ToolCase>& tool_cases() {
    static const std::vector<ToolCase> cases = {
        {"list_meetings", [](int) { return Json::object(); }},
        {"search_meetings",
         [](int) {
             return Json::object({{"query", "planning budget"}});
         }},
        {"get_meeting",
         [](int n) {
             return Json::object(
                 {{"session_id", meeting_id(0)}, {"offset", (n * 100) % kLongSegments}, {"limit", 100}});
         }},
        {"get_activity_insights",
         [](int) {
             return Json::object({{"days", 90}});
         }},
        {"propose_outcome",
         [](int) {
             return Json::object({{"session_id", meeting_id(0)},
                                  {"channel", "task"},
                                  {"subject", "Book the room"},
                                  {"body", "Thursday"},
                                  {"idempotency_key", "bench"}});
         }},
    };
    return cases;
}

double percentile(std::vector<double> ms, double p) {
    std::ranges::sort(ms);
    return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))];
}

std::vector<std::string> bridge_argv() { return {QUORLA_BINARY, "--mcp", "--data-dir", fixture().dir.path().string()}; }

// Each round starts the bridge once and, beside it, the sqlite3 command-line tool opening the same
// store and answering one query: what a process that opens this database cannot go below.
// Goal: start to the initialize reply p50 at most 5 times sqlite3's (ratio_to_sqlite3_p50),
// p95 <= 60 ms.
void BM_StartToInitializeReply(benchmark::State& state) {
    fixture();
    std::vector<double> ms;
    std::vector<double> sqlite_ms;
    const std::vector<std::string> sqlite_argv = {"/usr/bin/sqlite3", "-readonly",
                                                  (fixture().dir / "velmo_quint.db").string(),
                                                  "SELECT id FROM sessions LIMIT 1"};
    for (auto _ : state) {
        auto start = Clock::now();
        auto bridge = quorla::testing::PipedProcess::start(bridge_argv(), {});
        if (!bridge || !(*bridge)->write(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                         "\n"))
            std::abort();
        auto reply = (*bridge)->read_line(10s);
        if (!reply) state.SkipWithError("no initialize reply");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        (*bridge)->finish(10s);

        start = Clock::now();
        auto tool = quorla::testing::PipedProcess::start(sqlite_argv, {});
        if (!tool) return state.SkipWithError("sqlite3 did not start");
        if (!(*tool)->read_line(10s)) state.SkipWithError("no answer from sqlite3");
        sqlite_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        (*tool)->finish(10s);
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["sqlite3_p50_ms"] = percentile(sqlite_ms, 0.5);
    state.counters["sqlite3_p95_ms"] = percentile(sqlite_ms, 0.95);
    state.counters["ratio_to_sqlite3_p50"] = percentile(ms, 0.5) / percentile(sqlite_ms, 0.5);
}
BENCHMARK(BM_StartToInitializeReply)->Iterations(40)->Unit(benchmark::kMillisecond);

// range(0): the tool's index. Both sides make kCalls calls; the pipe side through one bridge
// that lives for all of them.
void BM_ToolRoundTripVsInProcess(benchmark::State& state) {
    const auto& tool = tool_cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(tool.name);
    auto store = Repository::open(fixture().dir / "velmo_quint.db");
    if (!store) std::abort();
    auto bridge = quorla::testing::PipedProcess::start(bridge_argv(), {});
    if (!bridge) std::abort();
    auto send = [&](const std::string& line) {
        if (!(*bridge)->write(line + "\n")) std::abort();
        auto reply = (*bridge)->read_line(30s);
        if (!reply) std::abort();
        return *reply;
    };
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
    (*bridge)->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n");

    for (auto _ : state) {
        std::vector<double> pipe_ms, local_ms;
        for (int n = 0; n < kCalls; ++n) {
            const auto arguments = tool.arguments(n);
            auto start = Clock::now();
            auto value = quorla::bridge::call(**store, tool.name, arguments);
            if (!value) state.SkipWithError(value.error().c_str());
            local_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

            Json request = Json::object({{"jsonrpc", "2.0"}, {"id", n + 1}, {"method", "tools/call"}});
            request["params"] = Json::object({{"name", tool.name}, {"arguments", arguments}});
            const auto line = quorla::to_compact_json(request);
            start = Clock::now();
            auto reply = send(line);
            pipe_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (reply.find(R"("isError":false)") == std::string::npos) state.SkipWithError("tool failed");
        }
        state.counters["pipe_p50_ms"] = percentile(pipe_ms, 0.5);
        state.counters["pipe_p95_ms"] = percentile(pipe_ms, 0.95);
        state.counters["local_p50_ms"] = percentile(local_ms, 0.5);
        state.counters["local_p95_ms"] = percentile(local_ms, 0.95);
        state.counters["ratio_p50"] = percentile(pipe_ms, 0.5) / percentile(local_ms, 0.5);
        state.counters["ratio_p95"] = percentile(pipe_ms, 0.95) / percentile(local_ms, 0.95);
    }
    (*bridge)->finish(10s);
}
BENCHMARK(BM_ToolRoundTripVsInProcess)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The pipe side taken apart, all in this process: the tool call alone, the audit row the bridge
// commits after every call, and the whole message handling (call, audit, reply envelope) with the
// reply written as its line of JSON. What remains of the round trip is the pipe itself.
void BM_PipeSideTakenApart(benchmark::State& state) {
    const auto& tool = tool_cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(tool.name);
    auto store = Repository::open(fixture().dir / "velmo_quint.db");
    if (!store) std::abort();
    quorla::bridge::Protocol protocol;
    (void)protocol.handle(**store, Json::parse(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"));
    (void)protocol.handle(**store, Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        std::vector<double> call_ms, audit_ms, handled_ms;
        for (int n = 0; n < kCalls; ++n) {
            const auto arguments = tool.arguments(n);
            auto start = Clock::now();
            auto value = quorla::bridge::call(**store, tool.name, arguments);
            if (!value) state.SkipWithError(value.error().c_str());
            call_ms.push_back(since(start));

            start = Clock::now();
            (**store).audit_assistant(tool.name, "allowed");
            audit_ms.push_back(since(start));

            Json request = Json::object({{"jsonrpc", "2.0"}, {"id", n + 1}, {"method", "tools/call"}});
            request["params"] = Json::object({{"name", tool.name}, {"arguments", arguments}});
            start = Clock::now();
            auto reply = protocol.handle(**store, std::move(request));
            const auto line = quorla::to_compact_json(*reply);
            handled_ms.push_back(since(start));
            benchmark::DoNotOptimize(line.data());
        }
        state.counters["call_p50_ms"] = percentile(call_ms, 0.5);
        state.counters["audit_p50_ms"] = percentile(audit_ms, 0.5);
        state.counters["handled_p50_ms"] = percentile(handled_ms, 0.5);
        state.counters["handled_p95_ms"] = percentile(handled_ms, 0.95);
    }
}
BENCHMARK(BM_PipeSideTakenApart)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
