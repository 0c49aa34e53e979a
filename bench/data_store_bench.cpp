// Meeting store benchmarks: search over libraries of 1,000, 10,000 and 50,000 meetings (latency
// percentiles), opening them, replacing the transcript of a four-hour meeting, a live-caption
// batch into such a meeting, and saving a summary at 1,000 and at 100,000 meetings.
//
// A library (100 segments per meeting: a million at 10,000 meetings) takes a while to build, so
// each size is built once and kept in a folder beside this executable (data_store_bench.cache/),
// or in $QUORLA_BENCH_CACHE when that is set. Delete the folder to rebuild them. The write
// benchmarks run on a private copy of the 10,000-meeting library, so the cached files never
// change. Pick sizes with --benchmark_filter (for example 'Search.*/1000$').

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "data/plain_snippet.h"
#include "data/repository.h"
#include "data/schema.h"
#include "data/sqlite.h"
#include "support/temp_dir.h"

namespace quorla::data {
namespace {

namespace fs = std::filesystem;

constexpr int kMeetings = 10'000;         // the library the write benchmarks copy
constexpr int kSegmentsPerMeeting = 100;  // a million in all
constexpr int kWordsPerSegment = 12;
constexpr int kVocabulary = 20'000;
// A four-hour meeting: one segment every 4.8 s.
constexpr int kLongMeetingSegments = 3'000;
constexpr int kLiveBatchSegments = 2;  // what one six-second caption chunk usually yields

// Bump when the generated library changes, so a stale cache is not reused. v2: the search index
// has its prefix index.
std::string library_name(int meetings) { return fmt::format("library-v2-{}.db", meetings); }

// The libraries of the summary saves: shorter meetings, so that one of 100,000 builds in a
// minute, every other one with a summary.
constexpr int kSummarySegmentsPerMeeting = 10;
std::string summary_library_name(int meetings) { return fmt::format("summaries-v1-{}.db", meetings); }

// Real words placed at chosen ranks of the vocabulary so that queries have known frequencies;
// every other word is a made-up one of two to four syllables.
struct PlantedWord {
    int rank;
    const char* word;
};
constexpr PlantedWord kPlanted[] = {
    {3, "budget"},     {20, "customer"},  {60, "roadmap"},     {150, "hiring"},   {400, "launch"},
    {900, "security"}, {2000, "pricing"}, {6000, "migration"}, {15000, "escrow"},
};

std::vector<std::string> make_vocabulary() {
    static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                                 "ze", "pa", "do", "fe", "gu", "hi", "ju", "be"};
    std::vector<std::string> words;
    words.reserve(kVocabulary);
    for (int i = 0; static_cast<int>(words.size()) < kVocabulary; ++i) {
        std::string word;
        int n = i + 16 * 16;  // at least two syllables
        while (n > 0) {
            word += kSyllables[n % 16];
            n /= 16;
        }
        words.push_back(std::move(word));
    }
    for (const auto& p : kPlanted) words[p.rank] = p.word;
    return words;
}

// Word frequencies fall off with rank (Zipf), as in speech.
class TextGenerator {
public:
    explicit TextGenerator(std::uint32_t seed) : m_words(make_vocabulary()), m_random(seed) {
        std::vector<double> weights(m_words.size());
        for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
        m_rank = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    std::string words(int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i) text += ' ';
            text += m_words[static_cast<std::size_t>(m_rank(m_random))];
        }
        return text;
    }

private:
    std::vector<std::string> m_words;
    std::mt19937 m_random;
    std::discrete_distribution<int> m_rank;
};

void check(const Status& status, const char* what) {
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
        std::exit(1);
    }
}

template <class T>
T check(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
        std::exit(1);
    }
    return std::move(*result);
}

fs::path cache_dir() {
    if (const char* dir = std::getenv("QUORLA_BENCH_CACHE"); dir && *dir) return dir;
    std::error_code error;
    auto exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return fs::temp_directory_path() / "quorla-bench";
    return exe.parent_path() / "data_store_bench.cache";
}

// The schema comes from the store itself; the rows go in through one plain connection in one
// transaction with the per-row search triggers deferred, and every meeting's transcript is
// indexed once at the end, as the store's batch writers do.
void build_library(const fs::path& path, int meetings, int segments_per_meeting = kSegmentsPerMeeting,
                   bool with_summaries = false) {
    std::fprintf(stderr, "building the search library at %s (once)...\n", path.c_str());
    const auto started = std::chrono::steady_clock::now();
    fs::remove(path);
    check(Repository::open(path), "create schema");

    auto db = check(sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE), "open library");
    check(db.execute("PRAGMA synchronous=OFF"), "synchronous");
    check(db.execute("BEGIN"), "begin");
    check(db.execute("UPDATE search_index_state SET deferred=1 WHERE id=1"), "defer");
    {
        TextGenerator text(20240601);
        auto meeting = check(db.prepare("INSERT INTO sessions(id,title,started_at,ended_at,status,notes) "
                                        "VALUES(?1,?2,?3,?4,'ready',?5)"),
                             "prepare meeting");
        auto segment = check(db.prepare("INSERT INTO transcript_segments(id,session_id,start_ms,end_ms,text,is_final,"
                                        "revision) VALUES(?1,?2,?3,?4,?5,1,0)"),
                             "prepare segment");
        for (int m = 0; m < meetings; ++m) {
            const std::string id = fmt::format("meeting-{:05}", m);
            const std::string started =
                fmt::format("2025-{:02}-{:02}T{:02}:00:00+00:00", 1 + m % 12, 1 + m % 28, 8 + m % 10);
            const std::string title = "Sync " + text.words(3);
            const std::string notes = m % 3 == 0 ? text.words(40) : std::string();
            meeting.reset();
            meeting.bind(1, std::string_view(id))
                .bind(2, std::string_view(title))
                .bind(3, std::string_view(started))
                .bind(4, std::string_view(started))
                .bind(5, std::string_view(notes));
            check(meeting.run(), "insert meeting");
            for (int s = 0; s < segments_per_meeting; ++s) {
                const std::string segment_id = fmt::format("{}-s{:03}", id, s);
                const std::string words = text.words(kWordsPerSegment);
                segment.reset();
                segment.bind(1, std::string_view(segment_id))
                    .bind(2, std::string_view(id))
                    .bind(3, std::int64_t{s} * 4800)
                    .bind(4, std::int64_t{s} * 4800 + 4500)
                    .bind(5, std::string_view(words));
                check(segment.run(), "insert segment");
            }
        }
    }
    if (with_summaries) {
        TextGenerator text(20240602);
        auto summary = check(db.prepare("INSERT INTO ai_summaries(id,session_id,summary,model_used,created_at,content) "
                                        "VALUES(?1,?2,'','bench','2025-06-01T10:00:00+00:00',?3)"),
                             "prepare summary");
        for (int m = 0; m < meetings; m += 2) {
            const std::string id = fmt::format("meeting-{:05}", m);
            const std::string content = "## Decisions\n" + text.words(60);
            summary.reset();
            summary.bind(1, std::string_view(id + "-summary"))
                .bind(2, std::string_view(id))
                .bind(3, std::string_view(content));
            check(summary.run(), "insert summary");
        }
    }
    check(db.execute("UPDATE session_search SET transcript=" +
                     schema::search_transcript_sql("session_search.session_id")),
          "index transcripts");
    check(db.execute("UPDATE search_index_state SET deferred=0 WHERE id=1"), "undefer");
    check(db.execute("COMMIT"), "commit");
    check(db.execute("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    std::fprintf(stderr, "built in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The cached library of `meetings` meetings, built on first use. Built under a temporary name
// and renamed when complete, so an interrupted build is never taken for a finished one.
fs::path cached_library(const std::string& name, int meetings, int segments_per_meeting, bool with_summaries) {
    const fs::path dir = cache_dir();
    fs::create_directories(dir);
    const fs::path final_path = dir / name;
    if (!fs::exists(final_path)) {
        const fs::path partial = dir / (name + ".partial");
        build_library(partial, meetings, segments_per_meeting, with_summaries);
        fs::remove(fs::path(partial.string() + "-wal"));
        fs::remove(fs::path(partial.string() + "-shm"));
        fs::rename(partial, final_path);
    }
    return final_path;
}

fs::path library(int meetings = kMeetings) {
    return cached_library(library_name(meetings), meetings, kSegmentsPerMeeting, false);
}

fs::path summary_library(int meetings) {
    return cached_library(summary_library_name(meetings), meetings, kSummarySegmentsPerMeeting, true);
}

double percentile_ms(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
}

// From a word a quarter of meetings hold to ones almost all hold, prefixes and several words.
const std::vector<std::string>& search_queries() {
    static const std::vector<std::string> queries = {
        "budget", "roadmap hiring",          "cust", "launch security pricing", "escrow", "migration plan",
        "ka",     "budget customer roadmap", "pric", "hiring - launch",
    };
    return queries;
}

// Wall time of each call, and the calling thread's CPU time beside it: on a machine shared with
// other work the wall time waits for a core, the CPU time much less.
struct Samples {
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
};

void report_percentiles(benchmark::State& state, const Samples& samples) {
    state.counters["p50_ms"] = percentile_ms(samples.wall_ms, 0.50);
    state.counters["p95_ms"] = percentile_ms(samples.wall_ms, 0.95);
    state.counters["cpu_p50_ms"] = percentile_ms(samples.cpu_ms, 0.50);
    state.counters["cpu_p95_ms"] = percentile_ms(samples.cpu_ms, 0.95);
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class F>
double time_ms(Samples& samples, F&& f) {
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    f();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    samples.cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    samples.wall_ms.push_back(wall);
    return wall;
}

// The interface's search over all meetings, the query mix in turn; range(0) is the library size.
void BM_SearchLibrary(benchmark::State& state) {
    const int meetings = static_cast<int>(state.range(0));
    auto store = check(Repository::open(library(meetings)), "open library");
    const auto& queries = search_queries();
    Samples samples;
    std::size_t next = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto& query = queries[next++ % queries.size()];
        time_ms(samples, [&] {
            auto results = check(store->search_with_scope(query, false), "search");
            hits += results.size();
            benchmark::DoNotOptimize(results);
        });
    }
    report_percentiles(state, samples);
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(samples.wall_ms.size());
}
BENCHMARK(BM_SearchLibrary)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(300);

// Opening an up-to-date library: the upgrade steps, of which the search index check is the part
// that grows with the library.
void BM_OpenLibrary(benchmark::State& state) {
    const fs::path path = library(static_cast<int>(state.range(0)));
    check(Repository::open(path), "first open");  // settles the journal, as a later start finds it
    Samples samples;
    for (auto _ : state) {
        time_ms(samples, [&] {
            auto store = check(Repository::open(path), "open library");
            benchmark::DoNotOptimize(store);
        });
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_OpenLibrary)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(20);

// One query at a time, to see which kind costs what.
void BM_SearchQuery(benchmark::State& state) {
    auto store = check(Repository::open(library()), "open library");
    const auto& query = search_queries()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(query);
    Samples samples;
    for (auto _ : state) {
        time_ms(samples, [&] {
            auto results = check(store->search_with_scope(query, false), "search");
            benchmark::DoNotOptimize(results);
        });
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_SearchQuery)->Unit(benchmark::kMillisecond)->DenseRange(0, 9)->Iterations(30);

// The search's own SQL with our snippet beside the same SQL without it (the ranking alone), on
// one connection, interleaved query by query over the query mix; range(0) is the library size.
// The goal: the snippet adds at most 30 % at p95.
constexpr const char* kSearchSql =
    "SELECT session_id{} FROM session_search "
    "WHERE session_search MATCH ?1 AND +rowid IN (SELECT rowid FROM session_search "
    "WHERE session_search MATCH ?1 AND (?2=0 OR session_id IN (SELECT session_id FROM assistant_meetings)) "
    "ORDER BY bm25(session_search),rowid DESC LIMIT 100) "
    "ORDER BY bm25(session_search),rowid DESC";

// The match expression the store makes of a query: each word a quoted prefix term, all required;
// a word without a token ("-") left out.
std::string match_expression(const std::string& query) {
    std::string expression;
    std::size_t at = 0;
    while (at < query.size()) {
        std::size_t end = query.find(' ', at);
        if (end == std::string::npos) end = query.size();
        const std::string word = query.substr(at, end - at);
        at = end + 1;
        if (word.empty() || word == "-") continue;
        if (!expression.empty()) expression += " AND ";
        expression += "\"" + word + "\"*";
    }
    return expression;
}

// Runs the search SQL with `snippet` as its second column ("" for none); returns the rows.
int run_search_sql(sqlite::Database& db, const std::string& snippet, const std::string& expression) {
    auto search = check(db.prepare(fmt::format(kSearchSql, snippet)), "prepare search");
    search.bind(1, std::string_view(expression)).bind_bool(2, false);
    int rows = 0;
    while (check(search.step(), "search")) {
        benchmark::DoNotOptimize(search.column_text(0));
        if (!snippet.empty()) benchmark::DoNotOptimize(search.column_optional_text(1));
        ++rows;
    }
    return rows;
}

sqlite::Database open_for_search(const fs::path& path) {
    auto db = check(sqlite::Database::open(path.string(), SQLITE_OPEN_READONLY), "open library");
    check(register_plain_snippet(db), "register plain_snippet");
    return db;
}

void BM_SearchVsRankingAlone(benchmark::State& state) {
    auto db = open_for_search(library(static_cast<int>(state.range(0))));
    const auto& queries = search_queries();
    Samples with_snippet;
    Samples ranking;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string expression = match_expression(queries[next++ % queries.size()]);
        time_ms(ranking, [&] { run_search_sql(db, "", expression); });
        time_ms(with_snippet, [&] { run_search_sql(db, ",plain_snippet(session_search,' … ',24)", expression); });
    }
    state.counters["search_p50_ms"] = percentile_ms(with_snippet.wall_ms, 0.50);
    state.counters["search_p95_ms"] = percentile_ms(with_snippet.wall_ms, 0.95);
    state.counters["ranking_p50_ms"] = percentile_ms(ranking.wall_ms, 0.50);
    state.counters["ranking_p95_ms"] = percentile_ms(ranking.wall_ms, 0.95);
    state.counters["ratio_p95"] = percentile_ms(with_snippet.wall_ms, 0.95) / percentile_ms(ranking.wall_ms, 0.95);
    state.counters["cpu_ratio_p95"] = percentile_ms(with_snippet.cpu_ms, 0.95) / percentile_ms(ranking.cpu_ms, 0.95);
}
BENCHMARK(BM_SearchVsRankingAlone)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// One meeting whose every segment matches: the whole store search for it (our snippet), the
// same SQL with the engine's snippet() instead, and the ranking alone. range(0) is the number
// of segments. The goal: under 20 ms at 10,000.
void BM_OneMeetingAllSegmentsMatch(benchmark::State& state) {
    const int segments = static_cast<int>(state.range(0));
    quorla::testing::TempDir dir;
    auto store = check(Repository::open(dir / "velmo_quint.db"), "open store");
    Session meeting;
    meeting.id = "all-match";
    meeting.title = "Quarterly planning";
    meeting.started_at = "2026-01-05T09:00:00+00:00";
    check(store->insert_session(meeting, false), "insert meeting");
    TextGenerator text(3);
    std::vector<TranscriptSegment> transcript;
    for (int i = 0; i < segments; ++i) {
        TranscriptSegment s;
        s.id = fmt::format("s-{:05}", i);
        s.session_id = meeting.id;
        s.start_ms = static_cast<std::uint64_t>(i) * 3000;
        s.end_ms = s.start_ms + 2800;
        s.text = "We agreed on the planning budget. " + text.words(6);
        s.is_final = true;
        transcript.push_back(std::move(s));
    }
    check(store->replace_transcript(meeting.id, transcript), "transcript");
    auto db = open_for_search(dir / "velmo_quint.db");
    const std::string expression = match_expression("planning budget");
    Samples ours;
    Samples engine;
    Samples ranking;
    for (auto _ : state) {
        time_ms(ours, [&] {
            auto results = check(store->search_with_scope("planning budget", false), "search");
            if (results.size() != 1) std::exit(1);
        });
        time_ms(ranking, [&] { run_search_sql(db, "", expression); });
        if (engine.wall_ms.size() < (segments > 3'000 ? 1u : 3u))  // the engine's snippet() takes seconds at 10,000
            time_ms(engine, [&] { run_search_sql(db, ",snippet(session_search,-1,'','',' … ',24)", expression); });
    }
    state.counters["search_p50_ms"] = percentile_ms(ours.wall_ms, 0.50);
    state.counters["search_p95_ms"] = percentile_ms(ours.wall_ms, 0.95);
    state.counters["search_cpu_p50_ms"] = percentile_ms(ours.cpu_ms, 0.50);
    state.counters["ranking_p50_ms"] = percentile_ms(ranking.wall_ms, 0.50);
    state.counters["engine_snippet_p50_ms"] = percentile_ms(engine.wall_ms, 0.50);
}
BENCHMARK(BM_OneMeetingAllSegmentsMatch)
    ->Arg(1'000)
    ->Arg(3'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// A private copy of the library with one more meeting whose transcript is four hours long.
class LongMeetingStore {
public:
    LongMeetingStore() {
        fs::copy_file(library(), m_dir / "velmo_quint.db");
        m_store = check(Repository::open(m_dir / "velmo_quint.db"), "open copy");
        Session meeting;
        meeting.id = "long-meeting";
        meeting.title = "Quarterly planning";
        meeting.started_at = "2026-01-05T09:00:00+00:00";
        meeting.audio_path = "/data/recordings/long-meeting.wav";
        check(m_store->insert_session(meeting, true), "insert long meeting");
    }

    Repository& store() { return *m_store; }

    // The segments of a four-hour transcript; `tag` keeps the ids of two takes apart.
    static std::vector<TranscriptSegment> transcript(const std::string& tag, bool is_final) {
        TextGenerator text(7);
        std::vector<TranscriptSegment> segments;
        segments.reserve(kLongMeetingSegments);
        for (int i = 0; i < kLongMeetingSegments; ++i) {
            TranscriptSegment s;
            s.id = fmt::format("{}-{:04}", tag, i);
            s.session_id = "long-meeting";
            s.start_ms = static_cast<std::uint64_t>(i) * 4800;
            s.end_ms = s.start_ms + 4500;
            s.text = text.words(kWordsPerSegment);
            s.is_final = is_final;
            s.speaker_id = fmt::format("SPEAKER_{:02}", i % 4);
            segments.push_back(std::move(s));
        }
        return segments;
    }

private:
    quorla::testing::TempDir m_dir;
    std::unique_ptr<Repository> m_store;
};

// Final processing, a retry or a restore: each replacement after the first also keeps the
// overwritten transcript as a version.
void BM_ReplaceFourHourTranscript(benchmark::State& state) {
    LongMeetingStore fixture;
    const std::vector<std::vector<TranscriptSegment>> takes = {LongMeetingStore::transcript("a", true),
                                                               LongMeetingStore::transcript("b", true)};
    check(fixture.store().replace_transcript("long-meeting", takes[1]), "first replacement");
    Samples samples;
    std::size_t next = 0;
    for (auto _ : state) {
        time_ms(samples,
                [&] { check(fixture.store().replace_transcript("long-meeting", takes[next++ % 2]), "replace"); });
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_ReplaceFourHourTranscript)->Unit(benchmark::kMillisecond)->Iterations(20);

// The live-caption worker near the end of a four-hour recording: every batch recomputes the
// meeting's whole indexed transcript once.
void BM_LiveBatchIntoFourHourMeeting(benchmark::State& state) {
    LongMeetingStore fixture;
    check(fixture.store().insert_segments(LongMeetingStore::transcript("live", false)), "captions so far");
    TextGenerator text(11);
    Samples samples;
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TranscriptSegment> batch;
        for (int i = 0; i < kLiveBatchSegments; ++i, ++next) {
            TranscriptSegment s;
            s.id = fmt::format("next-{:05}", next);
            s.session_id = "long-meeting";
            s.start_ms = static_cast<std::uint64_t>(kLongMeetingSegments + next) * 3000;
            s.end_ms = s.start_ms + 2800;
            s.text = text.words(kWordsPerSegment);
            batch.push_back(std::move(s));
        }
        state.ResumeTiming();
        time_ms(samples, [&] { check(fixture.store().insert_segments(batch), "live batch"); });
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_LiveBatchIntoFourHourMeeting)->Unit(benchmark::kMillisecond)->Iterations(200);

// Saving a summary, as the meeting's screen and a summary run do, into a store of 1,000 meetings
// and one of 100,000, in turns on private copies: a pasted summary where the meeting had none
// (the index's insert trigger) and an edit of an existing one (its update trigger), each call
// timed. Goal: the p50s at 100,000 within 1.2 times those at 1,000 (`*_ratio_p50`).
void BM_SaveSummaryAtScale(benchmark::State& state) {
    constexpr int kSizes[] = {1'000, 100'000};
    struct Store {
        quorla::testing::TempDir dir;
        std::unique_ptr<Repository> repository;
        Samples pasted;
        Samples edited;
    };
    std::vector<std::unique_ptr<Store>> stores;
    for (int size : kSizes) {
        auto store = std::make_unique<Store>();
        fs::copy_file(summary_library(size), store->dir / "velmo_quint.db");
        store->repository = check(Repository::open(store->dir / "velmo_quint.db"), "open copy");
        stores.push_back(std::move(store));
    }
    TextGenerator text(5);
    int next = 0;
    for (auto _ : state) {
        // Meetings spread over each store: odd ones have no summary yet, even ones have one.
        for (std::size_t i = 0; i < stores.size(); ++i) {
            auto& store = *stores[(static_cast<std::size_t>(next) + i) % stores.size()];
            const int size = kSizes[(static_cast<std::size_t>(next) + i) % stores.size()];
            const int spread = (next * 7919) % (size / 2);
            const std::string without = fmt::format("meeting-{:05}", 2 * spread + 1);
            const std::string with = fmt::format("meeting-{:05}", 2 * spread);
            const std::string content = "## Decisions\n" + text.words(60);
            time_ms(store.pasted, [&] {
                check(store.repository->import_assistant_summary(without, content, "bench (pasted)", std::nullopt),
                      "paste summary");
            });
            auto current = check(store.repository->get_summary(with), "read summary");
            if (!current) {
                std::fprintf(stderr, "edit summary: %s has no summary\n", with.c_str());
                std::exit(1);
            }
            time_ms(store.edited, [&] {
                check(store.repository->edit_summary(with, current->id, content + " edited", current->created_at),
                      "edit summary");
            });
        }
        ++next;
    }
    const auto p50 = [](const Samples& samples) { return percentile_ms(samples.wall_ms, 0.50); };
    state.counters["pasted_1000_p50_ms"] = p50(stores[0]->pasted);
    state.counters["pasted_100000_p50_ms"] = p50(stores[1]->pasted);
    state.counters["edited_1000_p50_ms"] = p50(stores[0]->edited);
    state.counters["edited_100000_p50_ms"] = p50(stores[1]->edited);
    state.counters["pasted_ratio_p50"] = p50(stores[1]->pasted) / p50(stores[0]->pasted);
    state.counters["edited_ratio_p50"] = p50(stores[1]->edited) / p50(stores[0]->edited);
    state.counters["pasted_cpu_ratio_p50"] =
        percentile_ms(stores[1]->pasted.cpu_ms, 0.50) / percentile_ms(stores[0]->pasted.cpu_ms, 0.50);
}
BENCHMARK(BM_SaveSummaryAtScale)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace quorla::data
