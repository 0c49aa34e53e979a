// Exports of a 4-hour meeting (3,000 passages) whose summary cites 200 passages that a later
// transcription replaced: each export with its store reads, and the Obsidian one with its write.
// The target is under 100 ms each.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>

#include "data/repository.h"
#include "exports/obsidian_export.h"
#include "exports/session_documents.h"
#include "support/temp_dir.h"

namespace {

using quorla::data::Repository;
using quorla::data::TranscriptSegment;

// At one passage every 4.8 seconds, 3,000 passages fill 14,400 seconds.
constexpr int kSegments = 3000;
// Tied to the stride of 15 used for the summary links: 200 x 15 = 3,000, so the citations spread
// over the whole transcript without passing its end.
constexpr int kCited = 200;
constexpr const char* kId = "0f3a9c2e-7b1d-4c8a-9e2f-123456789abc";

// The prefix keeps the ids of two transcripts apart, so "old-00015" and "new-00015" name different
// passages at the same position.
std::vector<TranscriptSegment> transcript(const std::string& prefix) {
    std::vector<TranscriptSegment> out;
    for (int i = 0; i < kSegments; ++i) {
        TranscriptSegment s;
        // The summary links spell ids with the same five-digit padding; a change here must be made
        // there too, or the citations match nothing.
        s.id = fmt::format("{}-{:05}", prefix, i);
        s.session_id = kId;
        s.start_ms = static_cast<std::uint64_t>(i) * 4'800;  // 3,000 passages over 4 hours
        // Leaves a gap of 300 ms before the next passage. The last one, 2999, runs from 14,395,200
        // to 14,399,700 ms.
        s.end_ms = s.start_ms + 4'500;
        s.text = fmt::format(
            "Passage {} of the meeting, where the budget, the hiring plan and the launch date "
            "were discussed at some length by everyone present.",
            i);
        s.is_final = true;
        s.speaker_id = fmt::format("speaker-{}", i % 5);
        out.push_back(std::move(s));
    }
    return out;
}

// The directory is declared before the store, so the store is destroyed first, while the directory
// object still exists. Any setup step that fails aborts, since timings over a partly filled store
// would mean nothing.
struct Meeting {
    quorla::testing::TempDir dir;
    std::unique_ptr<Repository> store;

    Meeting() {
        auto opened = Repository::open(dir / "velmo_quint.db");
        if (!opened) std::abort();
        store = std::move(*opened);
        quorla::data::Session meeting;
        meeting.id = kId;
        meeting.title = "Quarterly planning";
        meeting.started_at = "2026-03-02T09:00:00+00:00";
        meeting.ended_at = "2026-03-02T13:00:00+00:00";
        meeting.notes = "Agenda: budget, hiring, launch.";
        if (!store->insert_session(meeting, false)) std::abort();
        // The older transcript becomes a version when the newer one replaces it.
        if (!store->replace_transcript(kId, transcript("old")) || !store->replace_transcript(kId, transcript("new")))
            std::abort();
        std::string content = "### Meeting Overview\nThe plan was agreed.\n### Budget\n";
        // The last link, for i = 199, names old-02985. The label only cycles through 00 to 59 and
        // is not the passage's time: i = 61 shows 00:01 but cites passage 915, which starts at
        // 4,392 seconds.
        for (int i = 0; i < kCited; ++i)
            content += fmt::format("- Point [00:{:02}](#segment-old-{:05})\n", i % 60, i * 15);
        quorla::data::AISummary summary{.id = "s",
                                        .session_id = kId,
                                        .content = content,
                                        .model_used = "m",
                                        .created_at = "2026-03-02T13:05:00+00:00"};
        if (!store->save_summary_with_items_version(summary, {}, quorla::data::SummaryExpectation::unchecked()))
            std::abort();
        // Settings are read, changed and written back, so the other values stay as they were.
        auto settings = store->get_settings();
        if (!settings) std::abort();
        std::filesystem::create_directories(dir / "vault");
        settings->obsidian_vault_path = (dir / "vault").string();
        if (!store->update_settings(*settings)) std::abort();
    }
};

// The meeting is built before the loop and stays out of the timing. A failed export marks the run
// as an error, and DoNotOptimize keeps the compiler from discarding the unused result.
void BM_MarkdownExport(benchmark::State& state) {
    Meeting meeting;
    for (auto _ : state) {
        auto text = quorla::exports::session_markdown(*meeting.store, kId);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
}

void BM_TextExport(benchmark::State& state) {
    Meeting meeting;
    for (auto _ : state) {
        auto text = quorla::exports::session_txt(*meeting.store, kId);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
}

// Every pass exports the same meeting to the same vault, so passes after the first run against a
// folder that has already been written to.
void BM_ObsidianExport(benchmark::State& state) {
    Meeting meeting;
    for (auto _ : state) {
        auto outcome = quorla::exports::export_obsidian_for_session(*meeting.store, kId);
        if (!outcome) state.SkipWithError(outcome.error().c_str());
        benchmark::DoNotOptimize(outcome);
    }
}

BENCHMARK(BM_MarkdownExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObsidianExport)->Unit(benchmark::kMillisecond);

}  // namespace
