/*
 * Looks up the id of each transcript citation in a summary among the meeting's segments, reading
 * from left to right and stopping at the first citation that is unclosed or unknown.
 */
#include "ai/summary_result.h"

#include <unordered_set>

namespace quorla::ai::summary {

Status validate_citations(std::string_view text, const std::vector<data::TranscriptSegment>& segments) {
    std::unordered_set<std::string_view> known;
    // The set holds views of the segments' own ids, so nothing is copied and `segments` must stay
    // unchanged during the check.
    for (const auto& segment : segments) known.insert(segment.id);

    constexpr std::string_view kMarker = "(#segment-";
    for (std::size_t at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at)) {
        const std::size_t id_start = at + kMarker.size();
        const std::size_t close = text.find(')', id_start);
        if (close == std::string_view::npos)
            return fail("The generated summary contains an incomplete transcript citation");
        if (!known.contains(text.substr(id_start, close - id_start)))
            return fail(
                "The generated summary cited a transcript segment that does not exist. Your previous summary was "
                "preserved.");
        // Resuming after the parenthesis guarantees progress.
        at = close + 1;
    }
    return {};
}

}  // namespace quorla::ai::summary
