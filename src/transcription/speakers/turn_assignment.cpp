/*
 * Picks a speaker label for transcript segments by adding up how long the turns of each voice
 * cluster overlap them. Turns and segment indexes are both put in start order, so one cursor can
 * move forward over the turns while totals are gathered segment by segment. A dominance test turns
 * the totals into a winning cluster or none, and a second pass in the same order numbers the
 * winners.
 */
#include "transcription/speakers/turn_assignment.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <utility>

namespace quorla::transcription::speakers {
namespace {

constexpr double kDominance = 1.5;
constexpr double kCoverage = 0.6;

// The comparison comes first because unsigned subtraction would wrap for spans that do not meet. A
// turn of 1,000–4,000 ms against a segment of 3,000–9,000 ms gives 1,000.
std::uint64_t overlap_ms(const SpeakerTurn& turn, const data::TranscriptSegment& segment) {
    const std::uint64_t from = std::max(turn.start_ms, segment.start_ms);
    const std::uint64_t to = std::min(turn.end_ms, segment.end_ms);
    return to > from ? to - from : 0;
}

// The cluster that dominates the segment, if one does.
std::optional<std::size_t> dominant_cluster(const std::vector<std::pair<std::size_t, std::uint64_t>>& totals,
                                            const data::TranscriptSegment& segment) {
    if (totals.empty()) return std::nullopt;
    std::uint64_t top = 0;
    std::uint64_t second = 0;
    std::size_t top_cluster = 0;
    for (const auto& [cluster, total] : totals) {
        if (total > top) {
            second = top;
            top = total;
            top_cluster = cluster;
        } else if (total > second) {
            second = total;
        }
    }
    const std::uint64_t duration = segment.end_ms > segment.start_ms ? segment.end_ms - segment.start_ms : 0;
    const auto top_ms = static_cast<double>(top);
    // In a 10,000 ms segment, totals of 6,000 and 3,000 pass, since 6,000 > 4,500 and the share is
    // 0.6; with a runner-up of 4,000 the first test fails at 6,000 > 6,000. Being strict, that
    // test also rejects totals that are all zero.
    if (top_ms > kDominance * static_cast<double>(second) &&
        top_ms / static_cast<double>(std::max<std::uint64_t>(duration, 1)) >= kCoverage)
        return top_cluster;
    return std::nullopt;
}

}  // namespace

void assign_speakers(std::vector<SpeakerTurn> turns, std::vector<data::TranscriptSegment>& segments) {
    std::stable_sort(turns.begin(), turns.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start_ms < b.start_ms; });
    // Indexes are sorted instead of the segments, so the caller's vector keeps its order.
    std::vector<std::size_t> order(segments.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return segments[a].start_ms < segments[b].start_ms; });

    // Labels are decided first and applied together, so nothing changes half-way.
    std::vector<std::optional<std::size_t>> winners(segments.size());
    std::vector<std::pair<std::size_t, std::uint64_t>> totals;
    std::size_t cursor = 0;
    for (const std::size_t index : order) {
        const data::TranscriptSegment& segment = segments[index];
        // Segments come in start order, so turns that ended before this one can be dropped for good.
        while (cursor < turns.size() && turns[cursor].end_ms <= segment.start_ms) ++cursor;
        totals.clear();
        // The cursor stops at the first turn that reaches past the segment's start, so turns
        // behind it may already be over; they add 0. Ending the scan at the first late start
        // relies on the sort above.
        for (std::size_t t = cursor; t < turns.size() && turns[t].start_ms < segment.end_ms; ++t) {
            const auto it = std::find_if(totals.begin(), totals.end(),
                                         [&](const auto& entry) { return entry.first == turns[t].cluster; });
            if (it == totals.end()) totals.emplace_back(turns[t].cluster, overlap_ms(turns[t], segment));
            else it->second += overlap_ms(turns[t], segment);
        }
        winners[index] = dominant_cluster(totals, segment);
    }

    std::map<std::size_t, std::size_t> label_of_cluster;
    std::vector<std::optional<std::string>> labels(segments.size());
    for (const std::size_t index : order) {
        if (!winners[index]) continue;
        // The size is read before the insertion, so the first cluster gets 1, and a known cluster
        // keeps its number. Winners 4, 2, 4 become speaker-1, speaker-2, speaker-1.
        const auto [it, added] = label_of_cluster.try_emplace(*winners[index], label_of_cluster.size() + 1);
        labels[index] = "speaker-" + std::to_string(it->second);
    }
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (labels[i]) segments[i].speaker_id = std::move(labels[i]);
}

}  // namespace quorla::transcription::speakers
