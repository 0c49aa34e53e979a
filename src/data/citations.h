#pragma once
// The two guards of transcript citations, Markdown links whose target is "#segment-" and a
// segment id. Stripping cleans a model's text against the ids it was sent; validation checks a
// finished summary against the meeting's transcript. Pure functions, safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/records.h"

namespace quorla::data {

struct StrippedCitations {
    std::string text;
    std::size_t kept = 0;
    std::size_t removed = 0;
};

// Replaces every citation of an id not in `valid_ids`, and every malformed one, with
// "[unverified citation removed]" (the whole link when it has a label), and counts both kinds.
StrippedCitations strip_invalid_citations(std::string_view text, const std::vector<std::string>& valid_ids);

// Every "(#segment-<id>)" in `text` must name one of `segments`; text without citations passes.
Status validate_citations(std::string_view text, const std::vector<TranscriptSegment>& segments);

}  // namespace quorla::data
