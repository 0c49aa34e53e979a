// Meeting store: opening an up-to-date database (the upgrade steps all find nothing to do)
// and reading one page of the meeting list.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>

#include "data/repository.h"
#include "data/sqlite.h"
#include "support/temp_dir.h"

namespace {

using quorla::data::Repository;
using quorla::data::SessionCursor;

// Fills the store with `count` meetings in one transaction, one start instant per minute.
void populate(const std::filesystem::path& path, int count) {
    // Opened read-write without the create flag, so the file and its sessions table must already
    // exist; Store opens a Repository on the path first for that reason.
    auto db = quorla::data::sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db || !db->execute("BEGIN")) std::abort();
    auto insert = db->prepare(
        "INSERT INTO sessions (id, title, started_at, ended_at, audio_path, status, notes, audio_mode) "
        "VALUES (?1, ?2, ?3, ?3, ?4, 'ready', 'Agenda and decisions', 'both')");
    if (!insert) std::abort();
    for (int i = 0; i < count; ++i) {
        const std::string id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
        insert->reset();
        // Minute i becomes a timestamp: i = 1500 gives day 1 + 1, hour 25 % 24 = 1, minute 0, so
        // 2025-01-02T01:00. With 10000 meetings the month stays 01, the days run from 01 to 07,
        // and no start repeats.
        insert->bind(1, std::string_view(id))
            .bind(2, std::string_view(fmt::format("Meeting {}", i)))
            .bind(3, std::string_view(fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00+00:00", 1 + i / 40000 % 12,
                                                  1 + i / 1440 % 28, i / 60 % 24, i % 60)))
            .bind(4, std::string_view("/data/recordings/" + id + ".wav"));
        if (!insert->run()) std::abort();
    }
    if (!db->execute("COMMIT")) std::abort();
}

// The member order matters: path is built from dir, and repository, declared last, is destroyed
// before dir.
struct Store {
    quorla::testing::TempDir dir;
    std::filesystem::path path = dir / "velmo_quint.db";
    std::unique_ptr<Repository> repository;

    explicit Store(int meetings) {
        // This first open leaves the tables that populate() inserts into; its result is a
        // temporary, gone before the rows are written.
        if (!Repository::open(path)) std::abort();
        populate(path, meetings);
        auto opened = Repository::open(path);
        if (!opened) std::abort();
        repository = std::move(*opened);
    }
};

// The store's own repository stays open throughout, so each timed open is a further one on the
// same file. Comparing 0 with 10000 meetings shows whether opening slows as rows grow.
void BM_OpenUpToDate(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto opened = Repository::open(store.path);
        if (!opened) state.SkipWithError(opened.error().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenUpToDate)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

// range(0): 0 for the newest page, 1 for a page from the middle of the list.
void BM_SessionsPage40Of10000(benchmark::State& state) {
    Store store(10000);
    std::optional<SessionCursor> cursor;
    if (state.range(0) == 1) {
        auto all = store.repository->get_sessions();
        if (!all) std::abort();
        // Index 5000 of 10000 leaves thousands of meetings on either side, so a page of 40 from
        // here can be full.
        const auto& middle = (*all)[all->size() / 2];
        cursor = SessionCursor{middle.started_at, middle.id};
    }
    for (auto _ : state) {
        auto page = store.repository->get_sessions_page(40, cursor);
        if (!page || page->size() != 40) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_SessionsPage40Of10000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
