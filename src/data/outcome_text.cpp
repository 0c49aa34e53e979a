/*
 * Checks the fields of an outcome draft and takes transcript citation links out of its body. The
 * validators keep no state: each returns an empty Status on success, or a failure carrying one
 * sentence for the user. The splitter walks the text from left to right, gathering kept text and
 * cited ids, and the body cleaner runs it for two of the three channels.
 */
#include "data/outcome_text.h"

#include "core/utf8.h"
#include "data/text_checks.h"

namespace quorla::data::workspace {

namespace {

constexpr std::size_t kMaxTitleChars = 500;
constexpr std::size_t kMaxBodyBytes = 50'000;
constexpr std::size_t kMaxRecipientChars = 500;
constexpr std::size_t kMaxRequestKeyChars = 200;

// Starts with the bracket that closes the label, so one search hit fixes both the label's end and
// the id's start.
constexpr std::string_view kMarker = "](#segment-";

bool is_single_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Two or more non-empty runs of ASCII digits joined by single colons.
bool is_time_label(std::string_view label) {
    if (label.find(':') == std::string_view::npos) return false;
    // Digits seen since the last colon. Zero at a colon or at the end means an empty group, so
    // ":05", "12::05" and "12:" fail while "1:02:03" passes.
    std::size_t group = 0;
    for (char c : label) {
        if (c == ':') {
            if (group == 0) return false;
            group = 0;
        } else if (c >= '0' && c <= '9') {
            ++group;
        } else {
            return false;
        }
    }
    return group > 0;
}

}  // namespace

Status validate_outcome(std::string_view channel, std::string_view title, std::string_view body,
                        std::optional<std::string_view> due_date) {
    if (channel != "email" && channel != "calendar" && channel != "task")
        return fail("Choose email, calendar, or task.");
    // Trimming serves only the emptiness test; length and line breaks are judged on the title as
    // given, so a trailing newline is refused.
    if (utf8::trim_lenient(title).empty() || text::char_count(title) > kMaxTitleChars || !is_single_line(title))
        return fail("Use a single-line title of 1–500 characters.");
    if (body.size() > kMaxBodyBytes) return fail("Draft content must be under 50 KB.");
    if (due_date && !text::is_calendar_date(*due_date)) return fail("Use a valid date in YYYY-MM-DD format.");
    return {};
}

Status validate_recipient(std::string_view recipient) {
    if (text::char_count(recipient) > kMaxRecipientChars || !is_single_line(recipient))
        return fail("Recipient must be a single line under 500 characters.");
    return {};
}

Status validate_request_key(std::optional<std::string_view> key) {
    if (key && (key->empty() || text::char_count(*key) > kMaxRequestKeyChars))
        return fail("Use an idempotency key of 1–200 characters.");
    return {};
}

bool is_outcome_status(std::string_view status) {
    return status == "draft" || status == "prepared" || status == "completed" || status == "discarded";
}

SplitCitations split_transcript_citations(std::string_view input) {
    SplitCitations out;
    std::string_view rest = input;
    while (true) {
        const std::size_t marker = rest.find(kMarker);
        if (marker == std::string_view::npos) {
            out.text += rest;
            return out;
        }
        const std::string_view tail = rest.substr(marker + kMarker.size());
        std::size_t id_length = 0;
        while (id_length < tail.size() && is_id_char(tail[id_length])) ++id_length;
        // With the marker at 0, marker - 1 would wrap to the largest size and rfind could return a
        // bracket that lies after the marker.
        const std::size_t label_start = marker == 0 ? std::string_view::npos : rest.rfind('[', marker - 1);

        const bool citation = label_start != std::string_view::npos &&
                              is_time_label(rest.substr(label_start + 1, marker - label_start - 1)) && id_length > 0 &&
                              id_length < tail.size() && tail[id_length] == ')';
        if (!citation) {
            // Copying through the marker keeps the text exact, and since each round consumes at
            // least the marker, the loop ends.
            out.text += rest.substr(0, marker + kMarker.size());
            rest = tail;
            continue;
        }

        // In "See [1:02](#segment-x7) now" the label starts at 4 and the marker is at 9, so head
        // is "See " and after is " now". Dropping head's space gives "See now" with a single
        // space.
        std::string_view head = rest.substr(0, label_start);
        const std::string_view after = tail.substr(id_length + 1);
        std::size_t next = 0;
        // Without the kept space, a word right after the link would fuse with the one before it.
        const bool joined_to_word = !after.empty() && text::is_alphanumeric(utf8::next_code_point(after, next));
        // Only spaces and tabs go; a line break before the link stays.
        if (!joined_to_word)
            while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
        out.text += head;
        out.ids.emplace_back(tail.substr(0, id_length));
        rest = after;
    }
}

std::string clean_outcome_body(std::string_view channel, std::string_view body) {
    if (channel == "email" || channel == "calendar") return split_transcript_citations(body).text;
    return std::string(body);
}

}  // namespace quorla::data::workspace
