// Cloud summaries at their real sizes.
//  - Preparing a four-hour meeting (3,000 final passages) from SQLite: a run repeats it up to
//    67 times. Target: 100 ms.
//  - A whole run of 8 parts against a provider on 127.0.0.1 that answers at once: the run's own
//    time (preparation before each part, requests, citation checks, the save). Reported.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>

#include "cloud/prepare.h"
#include "cloud/run.h"
#include "credentials/credentials.h"
#include "credentials/keychain_store.h"
#include "credentials/provider_credentials.h"
#include "data/repository.h"
#include "platform/fakes/memory_secret_store.h"
#include "support/mock_provider.h"
#include "support/temp_dir.h"

namespace {

using namespace quorla;

// Measures cloud summary work on a generated meeting held in a temporary store. Meeting builds the
// database, transcript and custom-provider settings once, outside the timed loops, and both
// benchmarks then raise the request limit on the meeting's saved controls. One loop times only the
// preparation; the other prepares, passes the resulting review token to a full run and lets it
// talk to a local mock provider. The two empty sinks take the run's events and diagnostics and
// drop them.
class NoEvents final : public platform::EventSink {
protected:
    void deliver(std::string_view, const Json&) override {}
};
class NoDiagnostics final : public DiagnosticsSink {
public:
    void enqueue(DiagnosticsEvent, std::optional<NativeDetails>) override {}
};

// Any setup step that fails aborts the process, so no timing comes from a half-built store. The
// repository is declared after the folder and is therefore destroyed before it.
struct Meeting {
    testing::TempDir dir;
    std::unique_ptr<data::Repository> repository;

    // `passages` final passages of about 120 bytes, one every 4.8 s, on a custom endpoint.
    Meeting(int passages, std::size_t bytes, const std::string& base_url) {
        auto opened = data::Repository::open(dir / "velmo_quint.db");
        if (!opened) std::abort();
        repository = std::move(*opened);
        data::Session session;
        session.id = "m1";
        session.title = "Recording 2026-03-02 10:00";
        session.started_at = "2026-03-02T10:00:00+00:00";
        session.notes = std::string(6'000, 'n');
        if (!repository->insert_session(session, false)) std::abort();
        std::vector<data::TranscriptSegment> segments;
        for (int i = 0; i < passages; ++i) {
            data::TranscriptSegment s;
            s.id = fmt::format("3f1c2a7e-5b4d-4e8a-9c6f-{:012}", i);
            s.session_id = "m1";
            // Starts are 4,800 ms apart and each passage lasts 4,500 ms, leaving a 300 ms gap.
            // With 3,000 passages the last one ends at 14,399,700 ms, just under four hours.
            s.start_ms = static_cast<std::uint64_t>(i) * 4'800;
            s.end_ms = s.start_ms + 4'500;
            s.text = fmt::format("We agreed to move the launch review {} to Thursday, and Ana drafts the plan.", i);
            // Pads with dots and never cuts: 0 leaves the sentence at its own length, while 40,000
            // makes each passage exactly 40,000 bytes.
            s.text.resize(std::max(s.text.size(), bytes), '.');
            if (i % 3 == 0) s.speaker_name = "Ana Lima";
            s.is_final = true;
            segments.push_back(std::move(s));
        }
        if (!repository->replace_transcript("m1", segments)) std::abort();
        // Read, changed and written back whole, so settings not named here keep their stored
        // values.
        auto settings = repository->get_settings().value();
        settings.ai.summary_method = ai::SummaryMethod::ApiKey;
        settings.ai.provider = ai::Provider::Custom;
        settings.ai.custom_base_url = base_url;
        settings.ai.custom_model = "mock-model";
        if (!repository->update_settings(settings)) std::abort();
    }
};

void BM_PrepareFourHourMeeting(benchmark::State& state) {
    // The loop only prepares, and no mock provider is started for this address.
    Meeting meeting(3'000, 0, "http://127.0.0.1:9/v1");
    auto controls = meeting.repository->meeting_cloud_controls("m1").value();
    controls.max_requests = 64;
    if (!meeting.repository->save_meeting_cloud_controls("m1", controls)) std::abort();
    for (auto _ : state) {
        auto prepared = cloud::prepare(*meeting.repository, "m1");
        if (!prepared) state.SkipWithError(prepared.error().c_str());
        benchmark::DoNotOptimize(prepared);
    }
}
BENCHMARK(BM_PrepareFourHourMeeting)->Unit(benchmark::kMillisecond);

void BM_EightPartRun(benchmark::State& state) {
    // Declared before the meeting because its address goes into the meeting's settings.
    testing::MockProvider mock;
    // Eight parts: 8 passages too large to share a request.
    Meeting meeting(8, 40'000, mock.base_url());
    auto controls = meeting.repository->meeting_cloud_controls("m1").value();
    controls.max_requests = 8;
    if (!meeting.repository->save_meeting_cloud_controls("m1", controls)) std::abort();
    auto secrets = std::make_shared<platform::MemorySecretStore>();
    credentials::Credentials openai(secrets, credentials::KeychainStore::for_data_dir(meeting.dir.path()));
    credentials::ProviderCredentials providers(secrets, meeting.dir.path());
    cloud::SummaryRuns runs;
    NoEvents events;
    NoDiagnostics diagnostics;
    cloud::RunContext context{.repository = *meeting.repository,
                              .keys = {openai, providers},
                              .runs = runs,
                              .busy = {},
                              .events = events,
                              .diagnostics = diagnostics};
    for (auto _ : state) {
        // Taken anew in each iteration, after the previous run's save, so the time reported
        // includes this extra preparation.
        const std::string token = cloud::prepare(*meeting.repository, "m1").value().preview.review_token;
        auto saved = cloud::generate_cloud_summary(context, "m1", token);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    // A total over all iterations, not an average: eight requests per run over ten iterations
    // would show 80.
    state.counters["requests"] = static_cast<double>(mock.requests().size());
}
BENCHMARK(BM_EightPartRun)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
