// Meeting notes and summary editing. The store makes the optimistic checks (notes revision,
// summary created_at) in the same statement or transaction as the write; these bodies add the
// size limits, the pasted summary's label and the prefixes. None of them waits for a busy
// meeting: notes and summaries stay editable while a meeting records or processes. A save the
// store refuses as busy or full is kept and tried again (app/kept_edits.h).
#include "app/app_state.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

// Saved notes and edited summaries; the pasted summary's bound is the store's own.
constexpr std::size_t kMaxTextBytes = 1'000'000;

Result<Json> save_meeting_notes(CommandContext& context) {
    const std::string& text = context.args.text("text");
    if (text.size() > kMaxTextBytes) return fail("Notes are too large");
    const std::string& session_id = context.args.text("sessionId");
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "notes"}, {"sessionId", session_id}, {"text", text}}));
    edit.version = {{"revision", context.args.integer("revision")}};
    return write_kept(context, std::move(edit));
}

Result<Json> set_unsaved_drafts(CommandContext& context) {
    context.state->unsaved_drafts.store(context.args.uint32("count"));
    return nullptr;
}

Result<Json> get_summary(CommandContext& context) {
    auto summary = context.state->repository->get_summary(context.args.text("sessionId"));
    if (!summary) return fail("Failed to get summary: " + summary.error());
    if (!*summary) return nullptr;
    return Json(**summary);
}

Result<Json> save_edited_summary(CommandContext& context) {
    const std::string& content = context.args.text("content");
    if (content.size() > kMaxTextBytes) return fail("Summary is too large");
    const std::string& session_id = context.args.text("sessionId");
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "summary"}, {"sessionId", session_id}, {"content", content}}));
    edit.version = {{"summaryId", context.args.text("summaryId")}, {"expectedDate", context.args.text("expectedDate")}};
    return write_kept(context, std::move(edit));
}

// The " (pasted)" ending is what keeps a pasted summary out of the follow-up relay's queue.
std::string_view pasted_label(std::string_view client) {
    return client == "claude" ? "Claude (pasted)" : "ChatGPT (pasted)";
}

Result<Json> save_assistant_summary(CommandContext& context) {
    auto expected = context.args.optional_text("expectedDate");
    const std::string& session_id = context.args.text("sessionId");
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "pasted-summary"},
                                            {"sessionId", session_id},
                                            {"content", context.args.text("content")},
                                            {"label", std::string(pasted_label(context.args.text("client")))}}));
    edit.version = {{"expectedDate", expected ? Json(*expected) : Json()}};
    return write_kept(context, std::move(edit));
}

}  // namespace

void register_notes_summary_commands(CommandRegistry& registry) {
    registry.add({"save_meeting_notes",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"text", ArgType::Text}, {"revision", ArgType::Integer}}},
                 save_meeting_notes);
    registry.add({"set_unsaved_drafts", RunOn::MainThread, Needs::AppState, {{"count", ArgType::UInt32}}},
                 set_unsaved_drafts);
    registry.add({"get_summary", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}}, get_summary);
    registry.add({"save_edited_summary",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text},
                   {"summaryId", ArgType::Text},
                   {"content", ArgType::Text},
                   {"expectedDate", ArgType::Text}}},
                 save_edited_summary);
    registry.add({"save_assistant_summary",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text},
                   {"content", ArgType::Text},
                   {"client", ArgType::AssistantClient},
                   {"expectedDate", ArgType::Text, Presence::Optional}}},
                 save_assistant_summary);
}

}  // namespace quorla::app
