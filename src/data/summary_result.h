#pragma once
// A parsed summary answer. Provider answers and the local assistant tools both produce it; the
// meeting store checks its citations (data/citations.h) and stores it.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorla::data {

struct ExtractedActionItem {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> assigned_to;
    std::optional<std::string> suggested_due_date;  // expected as "YYYY-MM-DD"
    std::string priority;                            // "low", "medium" or "high" when valid

    bool operator==(const ExtractedActionItem&) const = default;
};

struct SummaryResult {
    std::string content;  // Markdown
    std::optional<std::string> suggested_title;
    std::vector<ExtractedActionItem> action_items;  // in answer order

    bool operator==(const SummaryResult&) const = default;
};

// JSON readers. Required: `title` and `priority` of an item, `content` and `action_items` of
// a result; the optional texts may be a string, null or absent. Unknown keys are ignored. A
// wrong type or a missing key fails with a message naming it.
Result<ExtractedActionItem> extracted_action_item_from_json(const Json& value);
Result<std::vector<ExtractedActionItem>> extracted_action_items_from_json(const Json& value);
Result<SummaryResult> summary_result_from_json(const Json& value);

}  // namespace quorla::data
