// The summary plan and the citation clean-up on meetings of the sizes a run meets: a four-hour
// meeting (planned up to 67 times in a run), one long passage without white space, and a
// long summary full of citations. Targets: 20 ms, 200 ms and 5 ms.
#include <benchmark/benchmark.h>

#include "ai/chunked.h"
#include "data/citations.h"

namespace {

using quorla::data::TranscriptSegment;

std::vector<TranscriptSegment> four_hour_meeting() {
    std::vector<TranscriptSegment> segments;
    for (int i = 0; i < 3'000; ++i) {
        TranscriptSegment s;
        s.id = "3f1c2a7e-5b4d-4e8a-9c6f-" + std::to_string(100'000'000'000 + i);
        s.start_ms = static_cast<std::uint64_t>(i) * 4'800;
        s.end_ms = s.start_ms + 4'500;
        s.text = " We agreed to move the \"launch\" review to Thursday, and Ana will draft the plan for café №" +
                 std::to_string(i) + ".";
        if (i % 3 == 0) s.speaker_name = "Ana Lima";
        else if (i % 3 == 1) s.speaker_id = "SPEAKER_01";
        s.is_final = true;
        segments.push_back(std::move(s));
    }
    return segments;
}

std::string notes_of(std::size_t characters) {
    std::string notes;
    while (notes.size() < characters) notes += "Agenda\titem – \"owner\"\n";
    return notes;
}

void BM_PlanFourHourMeeting(benchmark::State& state) {
    const auto segments = four_hour_meeting();
    const auto notes = notes_of(8'000);
    for (auto _ : state) benchmark::DoNotOptimize(quorla::ai::chunked::plan_summary(segments, notes));
}
BENCHMARK(BM_PlanFourHourMeeting)->Unit(benchmark::kMillisecond);

void BM_PlanOneMegabytePassage(benchmark::State& state) {
    TranscriptSegment s;
    s.id = "long";
    s.text = std::string(1'000'000, 'x');
    const std::vector<TranscriptSegment> segments = {s};
    for (auto _ : state) benchmark::DoNotOptimize(quorla::ai::chunked::plan_summary(segments, ""));
}
BENCHMARK(BM_PlanOneMegabytePassage)->Unit(benchmark::kMillisecond);

void BM_StripCitations(benchmark::State& state) {
    std::vector<std::string> ids;
    std::string summary;
    for (int i = 0; i < 1'000; ++i) {
        ids.push_back("segment-id-" + std::to_string(i));
        // Every fourth citation names an id that was not sent.
        const std::string id = i % 4 == 0 ? "invented-" + std::to_string(i) : ids.back();
        summary += "- A decision about the roadmap and who owns each part of it, with the dates agreed on " +
                   std::string(60, '.') + " [01:05](#segment-" + id + ")\n";
    }
    summary.resize(200'000, ' ');
    for (auto _ : state) benchmark::DoNotOptimize(quorla::data::strip_invalid_citations(summary, ids));
}
BENCHMARK(BM_StripCitations)->Unit(benchmark::kMillisecond);

}  // namespace
