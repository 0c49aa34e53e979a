#pragma once
// A parsed summary answer. Provider answers and the local assistant tools both produce it; the
// meeting store checks its citations (data/citations.h) and stores it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorla::data {

struct ExtractedActionItem {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> assigned_to;
    std::optional<std::string> suggested_due_date;  // expected as "YYYY-MM-DD"
    std::string priority;                           // "low", "medium" or "high" when valid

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

// The one gate for text a model wrote, whichever route brought it: control characters (C0, DEL,
// C1) and the line and paragraph separators are dropped. A multi-line field keeps its tabs and
// line feeds (a CR LF or a lone CR becomes a line feed); in a single-line field a tab or a line
// break becomes a space, so that the words beside it stay apart.
std::string model_text(std::string_view text, bool multi_line);
// The summary (multi-line), the title (single-line) and every item through the gate: title,
// assignee, due date and priority on one line, the description on several.
void pass_model_gate(SummaryResult& result);

}  // namespace quorla::data
