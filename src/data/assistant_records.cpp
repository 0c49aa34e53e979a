#include "data/assistant_records.h"

#include <array>

#include <fmt/core.h>

#include "core/json_fields.h"
#include "core/json_writer.h"

namespace quorla::data {

namespace {

constexpr std::array<const char*, 3> kPreferenceFields{"enabled", "allow_drafts", "revision"};

// Keys are read in field order, so the first missing one is the one named.
Result<AssistantPreferences> from_object(const Json& in) {
    namespace f = json_fields;
    AssistantPreferences p;
    TRY_ASSIGN(p.enabled, f::bool_field(in, "enabled", f::NullIs::WrongType));
    TRY_ASSIGN(p.allow_drafts, f::bool_field(in, "allow_drafts", f::NullIs::WrongType));
    TRY_ASSIGN(p.revision, f::int_field(in, "revision", f::NullIs::WrongType));
    return p;
}

}  // namespace

QUORLA_JSON_FIELDS(AssistantPreferences, enabled, allow_drafts, revision)

QUORLA_JSON_FIELDS(AssistantAudit, created_at, tool, result)

Result<AssistantPreferences> assistant_preferences_from_json(const Json& value) {
    if (value.is_array()) {
        if (value.size() != kPreferenceFields.size())
            return fail(fmt::format("invalid length {}, expected an array of {} elements", value.size(),
                                    kPreferenceFields.size()));
        // Positions become keys, so every error names its field as the object form does.
        Json object = Json::object();
        for (std::size_t i = 0; i < kPreferenceFields.size(); ++i) object[kPreferenceFields[i]] = value[i];
        return from_object(object);
    }
    TRY(json_fields::expect_object(value));
    return from_object(value);
}

}  // namespace quorla::data
