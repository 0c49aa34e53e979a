#pragma once
// Rules for outcome drafts that need no database: the checks every create and save applies
// (and the mail and calendar hand-off repeats), and the removal of transcript citation links
// from email and calendar bodies, which are meant for people outside the meeting.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla::data::workspace {

// Channel, title, body, due date, in this order; the first failing rule's sentence.
Status validate_outcome(std::string_view channel, std::string_view title, std::string_view body,
                        std::optional<std::string_view> due_date);

// At most 500 characters and a single line; empty is fine.
Status validate_recipient(std::string_view recipient);

// Absent, or 1 to 200 characters.
Status validate_request_key(std::optional<std::string_view> key);

// Whether `status` is one a draft can hold.
bool is_outcome_status(std::string_view status);

struct SplitCitations {
    std::string text;              // the input without its citation links
    std::vector<std::string> ids;  // cited segment ids in order of appearance, repeats kept
};

// Takes out links such as "[12:05](#segment-a1)" whose label is a time (digit groups joined by
// colons). Spaces and tabs left before a removed link go too unless a letter or digit follows
// it, so "deck [12:05](#segment-a1)." reads "deck.". Anything that only resembles a citation
// is kept exactly.
SplitCitations split_transcript_citations(std::string_view text);

// The body to store and show: citations removed for "email" and "calendar", any other channel
// unchanged.
std::string clean_outcome_body(std::string_view channel, std::string_view body);

}  // namespace quorla::data::workspace
