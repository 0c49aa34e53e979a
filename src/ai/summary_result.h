#pragma once
// A parsed summary answer and the check of its transcript citations. Provider answers and the
// local assistant tools both produce it; the meeting store validates and stores it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/records.h"

namespace quorla::ai {

struct ExtractedActionItem {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> assigned_to;
    std::optional<std::string> suggested_due_date;  // expected as "YYYY-MM-DD"
    std::string priority;                            // "low", "medium" or "high" when valid
};

struct SummaryResult {
    std::string content;  // Markdown
    std::optional<std::string> suggested_title;
    std::vector<ExtractedActionItem> action_items;  // in answer order
};

namespace summary {

// Every "(#segment-<id>)" in `text` must name one of `segments`; text without citations passes.
Status validate_citations(std::string_view text, const std::vector<data::TranscriptSegment>& segments);

}  // namespace summary

}  // namespace quorla::ai
