/*
 * Reads outcome drafts and new outcomes from JSON and maps the channel to and from its text.
 * Either form of input goes through read_record, which turns an array into an object with the
 * names from a field table and passes it to the reader of that record type. That reader fills the
 * record key by key and returns at the first failure, so no half-filled record gets out.
 * channel_from_json stands apart: the record readers do not call it.
 */
#include "data/outcome_records.h"

#include <array>

#include <fmt/core.h>

#include "core/json_fields.h"
#include "core/json_writer.h"

namespace quorla::data {

namespace {

template <std::size_t N>
using FieldNames = std::array<const char*, N>;

// A name's position here is its position in the array form, counted from 0, so index 3 is the
// channel. Inserting a name in the middle would shift the meaning of existing arrays.
constexpr FieldNames<12> kDraftFields{"id",   "session_id", "action_item_id", "channel",  "recipient",  "subject",
                                      "body", "due_date",   "status",         "revision", "created_at", "updated_at"};
// A new outcome has no id of its own in this form, so its channel is at index 2, not 3 as in a
// draft.
constexpr FieldNames<8> kNewOutcomeFields{"session_id", "action_item_id", "channel",  "recipient",
                                          "subject",    "body",           "due_date", "idempotency_key"};

// Reads an object with `from_object`, or an array of all fields in order turned into one, so
// that every error names its field as the object form does.
template <class T, std::size_t N, class FromObject>
Result<T> read_record(const Json& value, const FieldNames<N>& fields, FromObject from_object) {
    if (value.is_array()) {
        // An array cannot leave a field out: a new outcome of seven elements is refused, although
        // the object form may omit the recipient.
        if (value.size() != N)
            return fail(fmt::format("invalid length {}, expected an array of {} elements", value.size(), N));
        Json object = Json::object();
        for (std::size_t i = 0; i < N; ++i) object[fields[i]] = value[i];
        return from_object(object);
    }
    TRY(json_fields::expect_object(value));
    return from_object(value);
}

// Required keys are read in field order, so the first missing one is the one named.
Result<OutcomeDraft> draft_from_object(const Json& in) {
    namespace f = json_fields;
    OutcomeDraft d;
    TRY_ASSIGN(d.id, f::string_field(in, "id", f::NullIs::WrongType));
    TRY_ASSIGN(d.session_id, f::string_field(in, "session_id", f::NullIs::WrongType));
    TRY_ASSIGN(d.action_item_id, f::string_or_null_field(in, "action_item_id"));
    // Channel, status, due date and timestamps are taken as plain text. Their content is not
    // checked here, so a caller must not assume a known channel or a well-formed date.
    TRY_ASSIGN(d.channel, f::string_field(in, "channel", f::NullIs::WrongType));
    TRY_ASSIGN(d.recipient, f::string_field(in, "recipient", f::NullIs::WrongType));
    TRY_ASSIGN(d.subject, f::string_field(in, "subject", f::NullIs::WrongType));
    TRY_ASSIGN(d.body, f::string_field(in, "body", f::NullIs::WrongType));
    TRY_ASSIGN(d.due_date, f::string_or_null_field(in, "due_date"));
    TRY_ASSIGN(d.status, f::string_field(in, "status", f::NullIs::WrongType));
    TRY_ASSIGN(d.revision, f::int_field(in, "revision", f::NullIs::WrongType));
    TRY_ASSIGN(d.created_at, f::string_field(in, "created_at", f::NullIs::WrongType));
    TRY_ASSIGN(d.updated_at, f::string_field(in, "updated_at", f::NullIs::WrongType));
    return d;
}

// A missing recipient is the empty text; null is refused like any other non-string.
Result<NewOutcome> new_outcome_from_object(const Json& in) {
    namespace f = json_fields;
    NewOutcome n;
    TRY_ASSIGN(n.session_id, f::string_field(in, "session_id", f::NullIs::WrongType));
    TRY_ASSIGN(n.action_item_id, f::string_or_null_field(in, "action_item_id"));
    TRY_ASSIGN(n.channel, f::string_field(in, "channel", f::NullIs::WrongType));
    TRY_ASSIGN(n.recipient, f::string_field(in, "recipient", f::NullIs::WrongType, std::string()));
    TRY_ASSIGN(n.subject, f::string_field(in, "subject", f::NullIs::WrongType));
    TRY_ASSIGN(n.body, f::string_field(in, "body", f::NullIs::WrongType));
    TRY_ASSIGN(n.due_date, f::string_or_null_field(in, "due_date"));
    TRY_ASSIGN(n.idempotency_key, f::string_or_null_field(in, "idempotency_key"));
    return n;
}

}  // namespace

// Whatever is not Email is written as "calendar", so a third channel would need its own case here
// as well as in channel_from_json.
std::string_view json_name(Channel value) { return value == Channel::Email ? "email" : "calendar"; }

Result<Channel> channel_from_json(const Json& value) {
    // The reference taken below requires a string, so other types are refused first.
    if (!value.is_string()) return fail(fmt::format("invalid type: expected a string, found {}", value.type_name()));
    const auto& text = value.get_ref<const std::string&>();
    // The match is exact: "Email" with a capital letter gets the error below, with no default
    // channel to fall back on.
    if (text == "email") return Channel::Email;
    if (text == "calendar") return Channel::Calendar;
    return fail(fmt::format("unknown variant \"{}\", expected one of \"email\", \"calendar\"", text));
}

// The same twelve names stand in the same order in kDraftFields. A new field belongs in both lists
// and in draft_from_object, or the written and the read forms drift apart.
QUORLA_JSON_FIELDS(OutcomeDraft, id, session_id, action_item_id, channel, recipient, subject, body, due_date, status,
                   revision, created_at, updated_at)

Result<OutcomeDraft> outcome_draft_from_json(const Json& value) {
    return read_record<OutcomeDraft>(value, kDraftFields, draft_from_object);
}

// The record type is spelled out because it appears only in read_record's return type, while the
// expected length is deduced from the table, so the length check follows when a name is added
// there.
Result<NewOutcome> new_outcome_from_json(const Json& value) {
    return read_record<NewOutcome>(value, kNewOutcomeFields, new_outcome_from_object);
}

}  // namespace quorla::data
