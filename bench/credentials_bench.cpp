// The model catalogue and the key migration at their real sizes.
//  - The pipeline a refresh runs on a provider's list of 2,000 entries (parse and filter each,
//    order, drop duplicates, suggest), and a read of the cache file it writes. Target: 10 ms.
//  - How long the clean-up after a migrated key holds the meeting store's lock on a database
//    of 10,000 meetings (every command waits that long at the first launch that migrates a
//    key). Reported, no target.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>

#include "ai/catalog.h"
#include "core/time.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "support/temp_dir.h"

namespace {

using namespace quorla;

// An OpenAI-shaped list: text models among audio, image and embedding ones, some retired,
// some listed twice.
Json provider_list(int count) {
    static const char* kKinds[] = {"gpt-{}.{}-terra", "gpt-{}.{}-mini",       "gpt-{}.{}-audio-preview",
                                   "o{}-{}",          "text-embedding-{}-{}", "gpt-{}.{}-nano"};
    Json data = Json::array();
    for (int i = 0; i < count; ++i) {
        // Ids repeat every 1,400 entries, so the list holds duplicates.
        Json entry = {
            {"id", fmt::format("{}-{}", fmt::format(fmt::runtime(kKinds[i % 6]), i / 6 % 9, i / 54 % 3), i % 1'400)},
            {"object", "model"},
            {"created", 1'700'000'000 + i * 37 % 5'000},
            {"owned_by", "system"}};
        if (i % 50 == 0) entry["shutdown_date"] = "2026-01-01";
        data.push_back(std::move(entry));
    }
    return data;
}

void BM_CataloguePipeline2000(benchmark::State& state) {
    const Json data = provider_list(2'000);
    const std::string today = "2026-05-01";
    for (auto _ : state) {
        std::vector<ai::ModelOption> kept;
        for (const Json& entry : data)
            if (auto model = ai::catalog::parse_model(entry, ai::Provider::OpenAi, today))
                kept.push_back(std::move(*model));
        kept = ai::catalog::ordered_unique(std::move(kept));
        benchmark::DoNotOptimize(ai::catalog::recommend(ai::Provider::OpenAi, kept));
    }
}
BENCHMARK(BM_CataloguePipeline2000)->Unit(benchmark::kMillisecond);

void BM_CatalogueCacheRead2000(benchmark::State& state) {
    testing::TempDir dir;
    ai::AiRoute route;
    ai::ModelCatalog catalog;
    for (int i = 0; i < 2'000; ++i)
        catalog.models.push_back({fmt::format("gpt-6.{}-terra-{}", i % 9, i), fmt::format("GPT 6 Terra {}", i), i});
    catalog.fetched_at = format_rfc3339(std::chrono::system_clock::now());
    ai::catalog::store(dir.path(), route, catalog);
    for (auto _ : state) {
        auto read = ai::catalog::cached(dir.path(), route);
        if (read.models.size() != 2'000) state.SkipWithError("the cache was not read back");
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_CatalogueCacheRead2000)->Unit(benchmark::kMillisecond);

// 10,000 meetings of an hour's worth of transcript each in spirit: 20 passages apiece.
void populate(const std::filesystem::path& path, int meetings) {
    auto db = data::sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db || !db->execute("BEGIN")) std::abort();
    auto session = db->prepare(
        "INSERT INTO sessions (id, title, started_at, ended_at, status, notes, audio_mode) "
        "VALUES (?1, ?2, ?3, ?3, 'ready', 'Agenda and decisions', 'both')");
    auto segment = db->prepare(
        "INSERT INTO transcript_segments (id, session_id, start_ms, end_ms, text, is_final) VALUES (?1, ?2, ?3, ?4, "
        "?5, 1)");
    if (!session || !segment) std::abort();
    for (int i = 0; i < meetings; ++i) {
        const std::string id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
        session->reset();
        session->bind(1, std::string_view(id))
            .bind(2, std::string_view(fmt::format("Meeting {}", i)))
            .bind(3, std::string_view(
                         fmt::format("2025-01-{:02}T{:02}:{:02}:00+00:00", 1 + i / 1440 % 28, i / 60 % 24, i % 60)));
        if (!session->run()) std::abort();
        for (int k = 0; k < 20; ++k) {
            segment->reset();
            const std::string segment_id = fmt::format("{}-{}", id, k);
            const std::string text = fmt::format("We agreed to move the launch review of item {} to Thursday.", k);
            segment->bind(1, std::string_view(segment_id))
                .bind(2, std::string_view(id))
                .bind(3, static_cast<std::int64_t>(k) * 5'000)
                .bind(4, static_cast<std::int64_t>(k) * 5'000 + 4'500)
                .bind(5, std::string_view(text));
            if (!segment->run()) std::abort();
        }
    }
    if (!db->execute("UPDATE user_settings SET openai_api_key='sk-legacy-bench-key'") || !db->execute("COMMIT"))
        std::abort();
}

void BM_CredentialCleanup10000Meetings(benchmark::State& state) {
    testing::TempDir dir;
    const auto path = dir / "velmo_quint.db";
    if (!data::Repository::open(path)) std::abort();
    populate(path, 10'000);
    auto repository = data::Repository::open(path);
    if (!repository) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        if (!(*repository)->clear_legacy_api_key()) state.SkipWithError("could not clear the key");
        state.ResumeTiming();
        auto done = (*repository)->finish_credential_cleanup();
        if (!done) state.SkipWithError(done.error().c_str());
    }
    state.counters["db_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CredentialCleanup10000Meetings)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
