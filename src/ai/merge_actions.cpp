/*
 * Merges the action items of several answers into one list, keeping the order in which they first
 * appear. merge_actions turns each item into a text key and looks it up in a map from key to list
 * position. A new key appends the item; a known one only adds its description and raises the
 * priority of the item already kept.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <unordered_map>

#include "ai/chunked.h"
#include "core/utf8.h"

namespace quorla::ai::chunked {

namespace {

// Text other than "high" and "medium" shares the lowest rank, so it never replaces a kept
// priority.
int priority_rank(std::string_view priority) {
    if (priority == "high") return 3;
    if (priority == "medium") return 2;
    return 1;
}

// The length in front keeps the parts apart: "ab" and "c" give "2:ab1:c", while "a" and "bc" give
// "1:a2:bc".
void append_part(std::string& key, std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
}

// Title and assignee compared as normalized text, the due date byte for byte; an absent due
// date matches only an absent one.
std::string merge_key(const data::ExtractedActionItem& item) {
    std::string key;
    append_part(key, normalize(item.title));
    // An absent assignee and a blank one both become "0:" and so match each other.
    append_part(key, normalize(item.assigned_to.value_or("")));
    if (item.suggested_due_date) append_part(key, *item.suggested_due_date);
    return key;
}

void merge_description(data::ExtractedActionItem& kept, const std::string& added) {
    if (!kept.description) {
        kept.description = added;
        return;
    }
    const std::string wanted = normalize(added);
    // Checks `added` against each paragraph, split at blank lines, and appends it only when none
    // is equal after normalizing. `rest` points into the kept string, so that string may change
    // only after the loop.
    std::string_view rest = *kept.description;
    for (;;) {
        const std::size_t end = rest.find("\n\n");
        if (normalize(rest.substr(0, end)) == wanted) return;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    *kept.description += "\n\n";
    *kept.description += added;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string joined;
    for (auto word : utf8::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    std::string lower;
    // The root locale makes the keys independent of the machine's language; Turkish rules, for
    // one, lower-case "I" differently.
    icu::UnicodeString::fromUTF8(joined).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

std::vector<data::ExtractedActionItem> merge_actions(const std::vector<data::SummaryResult>& answers) {
    std::vector<data::ExtractedActionItem> merged;
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& answer : answers) {
        for (const auto& item : answer.action_items) {
            if (utf8::is_blank(item.title)) continue;
            // merged.size() is the index the item gets if it is pushed next. Indexes stay valid
            // when the vector grows, where pointers to its items would not.
            auto [it, inserted] = positions.try_emplace(merge_key(item), merged.size());
            if (inserted) {
                merged.push_back(item);
                continue;
            }
            data::ExtractedActionItem& kept = merged[it->second];
            if (item.description && !utf8::is_blank(*item.description)) merge_description(kept, *item.description);
            if (priority_rank(item.priority) > priority_rank(kept.priority)) kept.priority = item.priority;
        }
    }
    return merged;
}

}  // namespace quorla::ai::chunked
