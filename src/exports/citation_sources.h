#pragma once
// Passages a summary cites that the current transcript no longer holds (a later transcription
// or edit replaced them), taken from the meeting's earlier transcript versions and appended to
// an export, so that every citation of the summary still resolves inside the document.

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "data/records.h"

namespace quorla::data {
class Repository;
}

namespace quorla::exports {

// For each "(#segment-<id>)" in `summary` whose id is not among `current` (each id once, in
// order of first citation), looks the passage up in the meeting's versions; when any is found,
// appends "\n## Sources from previous transcript versions\n\n" and their Markdown transcript to
// `out`. A store error leaves `out` unchanged and is returned as is.
Status append_missing_citation_sources(data::Repository& store, std::string_view session_id, std::string_view summary,
                                       std::span<const data::TranscriptSegment> current, std::string& out);

}  // namespace quorla::exports
