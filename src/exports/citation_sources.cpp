#include "exports/citation_sources.h"

#include <unordered_set>
#include <vector>

#include "data/repository.h"
#include "exports/markdown.h"

namespace quorla::exports {

Status append_missing_citation_sources(data::Repository& store, std::string_view session_id,
                                       std::string_view summary, std::span<const data::TranscriptSegment> current,
                                       std::string& out) {
    constexpr std::string_view kMarker = "(#segment-";
    std::unordered_set<std::string_view> known;
    for (const auto& segment : current) known.insert(segment.id);

    std::vector<data::TranscriptSegment> found;
    std::unordered_set<std::string> found_ids;
    for (std::size_t at = summary.find(kMarker); at != std::string_view::npos;) {
        const std::size_t start = at + kMarker.size();
        const std::size_t next = summary.find(kMarker, start);
        // The piece up to the next marker; its id ends at the first ")".
        const std::string_view piece = summary.substr(start, next == std::string_view::npos ? next : next - start);
        at = next;
        const std::size_t close = piece.find(')');
        if (close == std::string_view::npos) continue;
        const std::string_view id = piece.substr(0, close);
        if (known.contains(id) || found_ids.contains(std::string(id))) continue;
        TRY_ASSIGN(auto source, store.citation_source(session_id, id));
        if (!source) continue;
        found_ids.insert(source->id);
        found.push_back(std::move(*source));
    }
    if (found.empty()) return {};
    out += "\n## Sources from previous transcript versions\n\n";
    append_transcript_markdown(out, found);
    return {};
}

}  // namespace quorla::exports
