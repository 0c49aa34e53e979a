/*
 * Turns a meeting's cloud controls into JSON and back, and maps the mode to and from its text.
 * Both input forms end in one reader: an array is first rebuilt as an object, so field types and
 * defaults are decided in a single place. Reading does not apply the bounds for saving, so a
 * `max_requests` of 100 can be read and is refused only by validate().
 */
#include "data/cloud_records.h"

#include <array>
#include <limits>

#include <fmt/core.h>

#include "core/json_fields.h"

namespace quorla::data {

namespace {

constexpr json_fields::VariantNames<CloudMode, 3> kModeNames{{
    {"manual", CloudMode::Manual},
    {"automatic", CloudMode::Automatic},
    {"local_only", CloudMode::LocalOnly},
}};

// Passed as the upper bound when the two limits are read, so that the later casts to 32 bits lose
// nothing.
constexpr auto kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Field names in field order: the array form's positions.
constexpr std::array<const char*, 5> kFieldOrder{"mode", "include_notes", "max_completion_tokens", "max_requests",
                                                 "revision"};

Result<MeetingCloudControls> from_object(const Json& in) {
    namespace f = json_fields;
    MeetingCloudControls c;
    // Required keys are checked in the order mode, include_notes, max_completion_tokens,
    // revision; max_requests has a default.
    TRY_ASSIGN(c.mode, f::enum_field(in, "mode", f::NullIs::WrongType, kModeNames));
    TRY_ASSIGN(c.include_notes, f::bool_field(in, "include_notes", f::NullIs::WrongType));
    TRY_ASSIGN(auto tokens, f::unsigned_field(in, "max_completion_tokens", f::NullIs::WrongType, kMaxU32));
    TRY_ASSIGN(c.revision, f::int_field(in, "revision", f::NullIs::WrongType));
    // The fallback 1 repeats the struct's initial value. Keep both equal, or an object without the
    // key would differ from default controls.
    TRY_ASSIGN(auto requests, f::unsigned_field(in, "max_requests", f::NullIs::WrongType, kMaxU32, 1));
    c.max_completion_tokens = static_cast<std::uint32_t>(tokens);
    c.max_requests = static_cast<std::uint32_t>(requests);
    return c;
}

}  // namespace

std::string_view stored_value(CloudMode value) {
    for (const auto& [name, mode] : kModeNames)
        if (mode == value) return name;
    // Reached only by a value that is none of the named modes; it ends as manual, as unknown text
    // does in cloud_mode_from_str.
    return "manual";
}

// The comparison is exact, so "Automatic" with a capital letter reads as Manual, the mode that
// makes a summary only on request.
CloudMode cloud_mode_from_str(std::string_view stored) {
    if (stored == "automatic") return CloudMode::Automatic;
    if (stored == "local_only") return CloudMode::LocalOnly;
    return CloudMode::Manual;
}

Status MeetingCloudControls::validate() const {
    // Both ends are allowed: 1000 and 6000 pass, 999 and 6001 fail. The messages spell the bounds
    // out, so they must change along with the constants.
    if (max_completion_tokens < kMinCompletionTokens || max_completion_tokens > kMaxCompletionTokens)
        return fail("Choose an output limit between 1,000 and 6,000 tokens.");
    if (max_requests < kMinRequests || max_requests > kMaxRequests)
        return fail("Choose a request limit between 1 and 64 for this meeting.");
    return {};
}

Json MeetingCloudControls::serialize() const {
    Json out = Json::object();
    out["mode"] = stored_value(mode);
    out["include_notes"] = include_notes;
    out["max_completion_tokens"] = max_completion_tokens;
    out["max_requests"] = max_requests;
    out["revision"] = revision;
    return out;
}

void to_json(Json& out, const MeetingCloudControls& value) { out = value.serialize(); }

Result<MeetingCloudControls> meeting_cloud_controls_from_json(const Json& value) {
    if (value.is_array()) {
        // The default for `max_requests` helps only the object form; an array of four values is
        // refused.
        if (value.size() != kFieldOrder.size())
            return fail(
                fmt::format("invalid length {}, expected an array of {} elements", value.size(), kFieldOrder.size()));
        // Positions become keys, so every error names its field as the object form does.
        Json object = Json::object();
        // The index is the only link between a value and its field, so reordering kFieldOrder
        // would give existing arrays another meaning.
        for (std::size_t i = 0; i < kFieldOrder.size(); ++i) object[kFieldOrder[i]] = value[i];
        return from_object(object);
    }
    TRY(json_fields::expect_object(value));
    return from_object(value);
}

}  // namespace quorla::data
