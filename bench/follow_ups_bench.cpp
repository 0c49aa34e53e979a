// An idle delivery pass, as the loop runs one every 3 seconds for the life of the program: with
// the relay off (one configuration read), and on with nothing due (that and one queue query)
// over a store of 1,000 meetings and a queue of 50 events waiting for a retry. The target is
// under 1 ms per pass.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <mutex>

#include "data/repository.h"
#include "data/sqlite.h"
#include "data/summary_expectation.h"
#include "follow_ups/delivery.h"
#include "follow_ups/relay_client.h"
#include "platform/fakes/memory_secret_store.h"
#include "support/temp_dir.h"

namespace {

using quorla::data::Repository;

struct Store {
    quorla::testing::TempDir dir;
    std::unique_ptr<Repository> repository;
    quorla::platform::MemorySecretStore secrets;
    std::mutex lock;

    explicit Store(bool relay_on) {
        auto opened = Repository::open(dir / "velmo_quint.db");
        if (!opened) std::abort();
        repository = std::move(*opened);
        if (!repository->set_work_follow_up_config(true, "00000000-0000-4000-8000-000000000000")) std::abort();
        for (int i = 0; i < 1000; ++i) {
            quorla::data::Session session;
            session.id = fmt::format("m{:04}", i);
            session.title = fmt::format("Meeting {}", i);
            session.started_at = "2026-03-02T10:00:00+00:00";
            session.ended_at = session.started_at;
            session.status = "ready";
            if (!repository->insert_session(session, false)) std::abort();
            if (i % 20 == 0 && !repository->save_summary_with_items_version(
                                   quorla::data::AISummary{"s" + session.id, session.id, "## Summary\nShipped.",
                                                           "gpt-test", "2026-03-02T11:00:00+00:00"},
                                   {}, quorla::data::SummaryExpectation::unchecked()))
                std::abort();
        }
        auto raw = quorla::data::sqlite::Database::open((dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
        if (!raw || !raw->execute("UPDATE sessions SET status='ready'") ||
            !raw->execute("UPDATE work_follow_up_events SET retry_after = unixepoch() + 3600"))
            std::abort();
        if (!relay_on && !repository->set_work_follow_up_config(false, "00000000-0000-4000-8000-000000000000"))
            std::abort();
    }
};

void idle_pass(benchmark::State& state, bool relay_on) {
    Store store(relay_on);
    auto relay = quorla::follow_ups::client();
    if (!relay) std::abort();
    quorla::follow_ups::DeliveryContext context{*store.repository, store.dir.path(), &store.secrets, store.lock};
    for (auto _ : state) {
        if (!quorla::follow_ups::deliver_pending(context, *relay)) std::abort();
    }
}

void BM_IdlePassRelayOff(benchmark::State& state) { idle_pass(state, false); }
void BM_IdlePassNothingDue(benchmark::State& state) { idle_pass(state, true); }

BENCHMARK(BM_IdlePassRelayOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdlePassNothingDue)->Unit(benchmark::kMicrosecond);

}  // namespace
