#include "data/summary_result.h"

#include "core/json_fields.h"

namespace quorla::data {

namespace f = json_fields;

Result<ExtractedActionItem> extracted_action_item_from_json(const Json& value) {
    TRY(f::expect_object(value));
    ExtractedActionItem item;
    TRY_ASSIGN(item.title, f::string_field(value, "title", f::NullIs::WrongType));
    TRY_ASSIGN(item.description, f::string_or_null_field(value, "description"));
    TRY_ASSIGN(item.assigned_to, f::string_or_null_field(value, "assigned_to"));
    TRY_ASSIGN(item.suggested_due_date, f::string_or_null_field(value, "suggested_due_date"));
    TRY_ASSIGN(item.priority, f::string_field(value, "priority", f::NullIs::WrongType));
    return item;
}

Result<std::vector<ExtractedActionItem>> extracted_action_items_from_json(const Json& value) {
    if (!value.is_array()) return fail("invalid type: expected an array, found " + std::string(value.type_name()));
    std::vector<ExtractedActionItem> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        TRY_ASSIGN(auto item, extracted_action_item_from_json(element));
        items.push_back(std::move(item));
    }
    return items;
}

Result<SummaryResult> summary_result_from_json(const Json& value) {
    TRY(f::expect_object(value));
    SummaryResult result;
    TRY_ASSIGN(result.content, f::string_field(value, "content", f::NullIs::WrongType));
    TRY_ASSIGN(result.suggested_title, f::string_or_null_field(value, "suggested_title"));
    auto items = value.find("action_items");
    if (items == value.end()) return fail("missing field \"action_items\"");
    if (!items->is_array())
        return fail("invalid type for \"action_items\": expected an array, found " + std::string(items->type_name()));
    TRY_ASSIGN(result.action_items, extracted_action_items_from_json(*items));
    return result;
}

}  // namespace quorla::data
