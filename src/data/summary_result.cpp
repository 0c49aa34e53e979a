/*
 * Reads summary answers from JSON into structs and cleans the text a model wrote. The readers
 * nest: a result reads its item list, which reads each item, and the first error ends the whole
 * read, so no partial result comes back. They check shape only and do not clean, so
 * pass_model_gate has to be called on the finished result.
 */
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
    // Only the type is checked: a priority of "urgent" or a due date of "soon" is read without
    // error.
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
    // Checked here although the array reader checks too, because that one cannot name the field in
    // its message.
    if (!items->is_array())
        return fail("invalid type for \"action_items\": expected an array, found " + std::string(items->type_name()));
    TRY_ASSIGN(result.action_items, extracted_action_items_from_json(*items));
    return result;
}

// Walks the bytes once and copies what it does not drop or replace. "a\r\nb" becomes "a\nb" in a
// multi-line field and "a b" in a single-line one.
std::string model_text(std::string_view text, bool multi_line) {
    std::string out;
    // Each step adds at most one byte, so the output never outgrows this.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' || byte == '\n' || byte == '\t') {
            // Skips the LF of a CR LF pair, which would otherwise yield two breaks or two spaces.
            if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += !multi_line ? ' ' : byte == '\t' ? '\t' : '\n';
            continue;
        }
        // Tab, CR and LF were handled above, so this drops the remaining C0 controls and DEL.
        if (byte < 0x20 || byte == 0x7f) continue;
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end lines where a reader does not expect it.
        if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // Together with the loop's own step this passes all three bytes.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

void pass_model_gate(SummaryResult& result) {
    result.content = model_text(result.content, true);
    // An absent text stays absent, but one made up wholly of dropped characters becomes an empty
    // string, not null.
    if (result.suggested_title) result.suggested_title = model_text(*result.suggested_title, false);
    for (auto& item : result.action_items) {
        item.title = model_text(item.title, false);
        if (item.description) item.description = model_text(*item.description, true);
        if (item.assigned_to) item.assigned_to = model_text(*item.assigned_to, false);
        if (item.suggested_due_date) item.suggested_due_date = model_text(*item.suggested_due_date, false);
        item.priority = model_text(item.priority, false);
    }
}

}  // namespace quorla::data
