#pragma once
// Per-meeting controls over what may leave the device for an AI service: how its summary is
// made, whether the notes go along, and the limits of one summary run. A meeting without
// stored controls has the defaults below.

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorla::data {

enum class CloudMode {
    Manual,     // a summary only on request, after the user reviewed the preview
    Automatic,  // a summary may be made after the recording is transcribed
    LocalOnly,  // never sent to AI services; the queued follow-up event is dropped
};

// "manual", "automatic", "local_only": both the JSON string and the stored value.
std::string_view stored_value(CloudMode value);
// Never fails: any text but "automatic" and "local_only" reads as Manual.
CloudMode cloud_mode_from_str(std::string_view stored);

struct MeetingCloudControls {
    static constexpr std::uint32_t kMinCompletionTokens = 1000;
    static constexpr std::uint32_t kMaxCompletionTokens = 6000;
    static constexpr std::uint32_t kMinRequests = 1;
    static constexpr std::uint32_t kMaxRequests = 64;

    CloudMode mode = CloudMode::Manual;
    bool include_notes = true;
    std::uint32_t max_completion_tokens = kMaxCompletionTokens;
    std::uint32_t max_requests = 1;
    std::int64_t revision = 0;  // counts saves; a save presents the revision it last read

    // The bounds, checked before a save (never when reading JSON): the token limit first, and
    // only one sentence.
    Status validate() const;
    // {mode, include_notes, max_completion_tokens, max_requests, revision}, in this order.
    Json serialize() const;

    bool operator==(const MeetingCloudControls&) const = default;
};

void to_json(Json& out, const MeetingCloudControls& value);

// Reads an object (mode, include_notes, max_completion_tokens and revision required,
// max_requests defaulting to 1, unknown keys ignored) or an array of exactly the five values in
// field order. Limits must fit unsigned 32 bits, the revision signed 64 bits.
Result<MeetingCloudControls> meeting_cloud_controls_from_json(const Json& value);

}  // namespace quorla::data
