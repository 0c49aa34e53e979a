/*
 * Gathers from the repository what a cloud summary upload depends on, plans its requests and
 * hashes the deciding values into a review token. `prepare` does the reading, `authorize` decides
 * from that result alone without going back to the store, and `ensure_current` runs both again and
 * compares the new token with an earlier one. A change can therefore stop a run only if it alters
 * something in `review_object` or makes `prepare` or `authorize` fail.
 */
#include "cloud/prepare.h"

#include "core/ids.h"
#include "core/json_writer.h"
#include "data/meeting_gone.h"
#include "data/repository.h"

namespace quorla::cloud {

namespace {

// Only picks the wording of a refusal in `authorize`; the refusal itself rests on the meeting's
// own `max_requests`. The number is also spelled out in that function's second message, so the two
// have to change together.
constexpr std::uint64_t kAppRequestLimit = 64;
// Hashed with the rest, so raising it makes tokens issued under the old number stop matching.
constexpr int kPlanVersion = 1;

// The object the review token is the SHA-256 of; its keys in this order.
Json review_object(std::string_view session_id, const PreparedSummary& prepared) {
    Json object = Json::object();
    object["session_id"] = std::string(session_id);
    object["recorded_at"] = prepared.session.started_at;
    object["notes_revision"] = prepared.session.notes_revision;
    to_json(object["plan"], prepared.plan);
    object["plan_version"] = kPlanVersion;
    to_json(object["route"], prepared.route);
    object["model"] = prepared.route.model;
    object["controls"] = prepared.controls.serialize();
    object["automatic_enabled"] = prepared.automatic_enabled;
    // Id and creation time stand for the previous summary, and null for none. A summary saved or
    // removed after the review thus changes the token, although its text is not hashed.
    object["previous_summary"] =
        prepared.previous_summary ? Json::array({prepared.previous_summary->id, prepared.previous_summary->created_at})
                                  : Json(nullptr);
    return object;
}

SummaryPreview preview_of(std::string token, const PreparedSummary& prepared) {
    SummaryPreview preview;
    preview.review_token = std::move(token);
    preview.model = prepared.route.model;
    preview.provider = provider_label(prepared.route.provider);
    preview.destination = prepared.route.base_url;
    for (const auto& chunk : prepared.plan.chunks) preview.input_bytes += chunk.input.size();
    preview.notes_characters = prepared.plan.notes_characters;
    preview.max_completion_tokens = prepared.controls.max_completion_tokens;
    preview.request_count = prepared.plan.chunks.size();
    preview.max_requests = prepared.controls.max_requests;
    // The count is 64-bit, so the product is too, although the per-request maximum is 32-bit.
    // Three requests of at most 4,000 tokens give 12,000.
    preview.total_max_completion_tokens = preview.request_count * preview.max_completion_tokens;
    // The limit is inclusive: 8 requests fit a limit of 8, 9 do not.
    preview.within_request_limit = preview.request_count <= preview.max_requests;
    preview.passage_count = prepared.plan.passage_count;
    preview.notes_limited = prepared.plan.notes_limited;
    return preview;
}

}  // namespace

std::string_view provider_label(ai::Provider provider) {
    switch (provider) {
        case ai::Provider::OpenAi: return "OpenAI";
        case ai::Provider::Anthropic: return "Anthropic (Claude)";
        case ai::Provider::Custom: return "Custom endpoint";
    }
    // Reached only by a value outside the enumerators. With no `default` in the switch, compilers
    // can warn when a new provider has no case.
    return "Custom endpoint";
}

QUORLA_JSON_FIELDS(SummaryPreview, review_token, model, provider, destination, input_bytes, notes_characters,
                   max_completion_tokens, request_count, max_requests, total_max_completion_tokens,
                   within_request_limit, passage_count, notes_limited)

Result<PreparedSummary> prepare(data::Repository& repository, std::string_view session_id,
                                const ai::ApiBaseUrls& bases) {
    PreparedSummary prepared;
    TRY_ASSIGN(auto session, repository.get_session(session_id));
    // The read succeeded but found no meeting, which is kept apart from a store error, already
    // returned by the line above.
    if (!session) return data::meeting_gone();
    prepared.session = std::move(*session);
    TRY_ASSIGN(prepared.controls, repository.meeting_cloud_controls(session_id));
    // Refused before the transcript is read. As runs prepare again before each request, switching
    // a meeting to local only also stops a run under way at this point.
    if (prepared.controls.mode == data::CloudMode::LocalOnly)
        return fail("This meeting is local only. Change its cloud mode before requesting an AI summary.");
    TRY(prepared.controls.validate());
    TRY_ASSIGN(auto settings, repository.get_settings());
    // Recorded here and judged in `authorize`. It is also hashed, so flipping the setting outdates
    // a token the user has already reviewed.
    prepared.automatic_enabled = settings.automatic_summaries;

    TRY_ASSIGN(auto segments, repository.get_segments(session_id));
    // Segments that are not final never reach the plan, so their coming and going leaves the token
    // alone.
    for (auto& segment : segments)
        if (segment.is_final) prepared.segments.push_back(std::move(segment));
    if (prepared.segments.empty()) return fail("No final transcript available for this meeting.");
    // A view into `prepared.session`, which must stay unchanged until the plan is made. Excluded
    // notes become an empty view, but their revision is hashed either way, so a new revision
    // outdates the token even then.
    const std::string_view notes = prepared.controls.include_notes ? std::string_view(prepared.session.notes) : "";
    TRY_ASSIGN(prepared.plan, ai::chunked::plan_summary(prepared.segments, notes));
    TRY_ASSIGN(prepared.previous_summary, repository.get_summary(session_id));
    TRY_ASSIGN(prepared.route, ai::AiRoute::from_settings(settings, bases));

    // Everything `review_object` reads must be filled in by now. The preview is not among it,
    // since it carries the token itself.
    const std::string reviewed = to_compact_json(review_object(session_id, prepared));
    std::string token;
    try {
        token = sha256_hex(reviewed);
    } catch (const std::exception& e) {
        // The hash reports a crypto library it cannot load by throwing.
        return fail(e.what());
    }
    prepared.preview = preview_of(std::move(token), prepared);
    return prepared;
}

Result<bool> authorize(const PreparedSummary& prepared, std::optional<std::string_view> token) {
    // A matching token is the user's consent and replaces the automatic checks: neither the mode
    // nor the app setting is consulted. The request limit below applies to both kinds of run.
    if (token) {
        if (*token != prepared.preview.review_token)
            return fail("The meeting, model, or cloud controls changed. Review the upload again before sending.");
    } else if (!prepared.automatic_enabled || prepared.controls.mode != data::CloudMode::Automatic) {
        return false;
    }
    const SummaryPreview& preview = prepared.preview;
    if (preview.within_request_limit) return true;
    // With a meeting limit of 10, a plan of 12 requests gets the advice to raise the limit, while
    // one of 70 is beyond 64 and gets the advice to shrink the input.
    if (preview.request_count <= kAppRequestLimit)
        return fail("This meeting needs " + std::to_string(preview.request_count) +
                    " summary requests, above its limit of " + std::to_string(preview.max_requests) +
                    ". Increase the meeting's request limit to cover the entire transcript. No request was sent.");
    return fail("This meeting needs " + std::to_string(preview.request_count) +
                " summary requests, above the app limit of 64. Try excluding notes to reduce the request count. No "
                "request was sent.");
}

// The token is compared for automatic runs too. `reviewed` only decides whether `authorize` sees
// it as the user's consent or applies the rules for a run without one.
Status ensure_current(data::Repository& repository, std::string_view session_id, std::string_view token, bool reviewed,
                      const ai::ApiBaseUrls& bases) {
    TRY_ASSIGN(auto fresh, prepare(repository, session_id, bases));
    if (fresh.preview.review_token != token)
        return fail(
            "Meeting sources, model, or cloud controls changed. Remaining summary requests were stopped and the "
            "previous summary was preserved. Review again to start a new run.");
    TRY(authorize(fresh, reviewed ? std::optional<std::string_view>(token) : std::nullopt));
    return {};
}

}  // namespace quorla::cloud
