// propose_outcome: an unsent draft for the user to review. The bridge never sends, schedules,
// approves or completes anything.
#include "bridge/tool_bodies.h"
#include "bridge/tools.h"
#include "data/outcome_records.h"

namespace quorla::bridge::tool {

Result<Json> propose_outcome(data::Repository& repository, const Json& arguments) {
    // Permission first, so a refused proposal tells nothing about the meeting.
    TRY_ASSIGN(auto preferences, repository.assistant_preferences());
    if (!preferences.allow_drafts)
        return fail("Draft proposals are disabled. Allow them in Quorla's Connections screen.");
    TRY(require_shared(repository, arguments));
    TRY_ASSIGN(auto proposal, data::new_outcome_from_json(arguments));
    if (!proposal.idempotency_key) return fail("idempotency_key is required for a proposed draft.");
    TRY_ASSIGN(auto draft, repository.create_outcome(proposal));
    Json result = Json::object();
    result["draft"] = draft;
    result["delivery"] = "Unsent. Requires review in Quorla.";
    return result;
}

}  // namespace quorla::bridge::tool
