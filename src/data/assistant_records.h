#pragma once
// Records of the local assistant integration: what an assistant run may see of a meeting and
// how its staleness is detected, the material for drafting a follow-up email, the bridge's
// switches and its audit trail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "data/records.h"

namespace quorla::data {

// One consistent read of a meeting for an assistant run. The fingerprint covers more than the
// run sees (the full notes, the notes revision, the status, the AI controls and the summary's
// version), so any change the user makes meanwhile makes the snapshot stale.
struct AssistantSnapshot {
    std::string session_id;
    std::string title;
    std::string started_at;
    std::string notes;                        // empty when the meeting's controls leave the notes out
    std::vector<TranscriptSegment> segments;  // final segments, in transcript order
    std::string fingerprint;                  // lower-case hex SHA-256 of the compact fingerprint document

    bool operator==(const AssistantSnapshot&) const = default;
};

// What a follow-up email draft is made from; callers compare two reads whole to notice change.
struct FollowUpSource {
    std::string action_item_id;
    // {meeting_title, action_title, action_details, action_owner, due_date, cited_excerpts}
    Json source;
    std::int64_t draft_revision = 0;
    std::int64_t controls_revision = 0;  // 0 when the meeting has no stored controls

    bool operator==(const FollowUpSource&) const = default;
};

// The assistant bridge's switches, under an optimistic revision.
struct AssistantPreferences {
    bool enabled = false;
    bool allow_drafts = false;
    std::int64_t revision = 0;

    bool operator==(const AssistantPreferences&) const = default;
};

// One tool call of the bridge.
struct AssistantAudit {
    std::string created_at;
    std::string tool;
    std::string result;

    bool operator==(const AssistantAudit&) const = default;
};

void to_json(Json& out, const AssistantPreferences& value);
void to_json(Json& out, const AssistantAudit& value);

// Reads an object (all three keys required, unknown keys ignored) or an array of exactly the
// three values in field order.
Result<AssistantPreferences> assistant_preferences_from_json(const Json& value);

}  // namespace quorla::data
