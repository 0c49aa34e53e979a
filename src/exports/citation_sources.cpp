#include "exports/citation_sources.h"

#include <unordered_set>
#include <vector>

#include "data/repository.h"
#include "exports/markdown.h"

namespace quorla::exports {

Status append_missing_citation_sources(data::Repository& store, std::string_view session_id, std::string_view summary,
                                       std::span<const data::TranscriptSegment> current, std::string& out) {
    constexpr std::string_view kMarker = "(#segment-";
    std::unordered_set<std::string_view> seen;
    for (const auto& segment : current) seen.insert(segment.id);

    // The cited ids the current transcript lacks, each once, in order of first citation.
    std::vector<std::string> missing;
    for (std::size_t at = summary.find(kMarker); at != std::string_view::npos;) {
        const std::size_t start = at + kMarker.size();
        const std::size_t next = summary.find(kMarker, start);
        // The piece up to the next marker; its id ends at the first ")".
        const std::string_view piece = summary.substr(start, next == std::string_view::npos ? next : next - start);
        at = next;
        const std::size_t close = piece.find(')');
        if (close == std::string_view::npos) continue;
        const std::string_view id = piece.substr(0, close);
        if (seen.insert(id).second) missing.emplace_back(id);
    }
    if (missing.empty()) return {};

    // One pass over the versions for all of them: a long meeting may cite hundreds.
    TRY_ASSIGN(auto sources, store.citation_sources(session_id, missing));
    std::vector<data::TranscriptSegment> found;
    for (auto& source : sources)
        if (source) found.push_back(std::move(*source));
    if (found.empty()) return {};
    out += "\n## Sources from previous transcript versions\n\n";
    append_transcript_markdown(out, found);
    return {};
}

}  // namespace quorla::exports
