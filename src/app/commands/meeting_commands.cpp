// Meetings: list, open, search, rename and delete.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/app.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"
#include "app/recording_set_aside.h"
#include "core/log.h"
#include "data/meeting_gone.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

constexpr std::uint32_t kMaxPageSize = 100;
constexpr std::string_view kWaitBeforeDeleting =
    "Wait until recording and processing finish before deleting this session.";

Result<Json> get_sessions(CommandContext& context) {
    data::Repository& repository = *context.state->repository;
    auto limit = context.args.optional_uint32("limit");
    Result<std::vector<data::Session>> sessions;
    if (!limit) {
        // Without a page size the caller wants every meeting; a cursor means nothing then.
        sessions = repository.get_sessions();
    } else {
        std::optional<data::SessionCursor> cursor;
        if (auto before = context.args.optional_text_pair("before"))
            cursor = data::SessionCursor{std::move(before->first), std::move(before->second)};
        sessions = repository.get_sessions_page(std::clamp<std::uint32_t>(*limit, 1, kMaxPageSize), cursor);
    }
    if (!sessions) return fail("Failed to get sessions: " + sessions.error());
    return Json(*sessions);
}

Result<Json> get_session(CommandContext& context) {
    const std::string id = context.args.text("sessionId");
    TRY_ASSIGN(auto session, context.state->repository->get_session(id));
    if (!session) return data::meeting_gone();
    Json json(*session);
    // Where the recording heard nothing, for the meeting's detail.
    TRY_ASSIGN(const auto gaps, context.state->repository->recording_gaps(id));
    Json listed = Json::array();
    for (const auto& gap : gaps)
        listed.push_back(
            Json{{"startMs", gap.start_ms}, {"endMs", gap.end_ms}, {"cause", gap.cause}, {"source", gap.source}});
    json["recordingGaps"] = std::move(listed);
    return json;
}

Result<Json> search_sessions(CommandContext& context) {
    // All meetings: the assistant bridge alone limits itself to the shared ones.
    TRY_ASSIGN(auto hits, context.state->repository->search_with_scope(context.args.text("query"), false));
    return Json(hits);
}

Result<Json> rename_session(CommandContext& context) {
    // Stored exactly as sent (untrimmed, possibly empty), also while the meeting records.
    const std::string& session_id = context.args.text("sessionId");
    TRY_ASSIGN(Edit edit, edit_from_record(
                              {{"op", "title"}, {"sessionId", session_id}, {"title", context.args.text("newTitle")}}));
    return write_kept(context, std::move(edit));
}

Result<Json> delete_session(CommandContext& context) {
    AppState& state = *context.state;
    const std::string& id = context.args.text("sessionId");
    // Follow-up lock first, then the recording mutex; both are released on return, the
    // recording mutex first.
    std::lock_guard follow_ups(state.follow_up_lock);
    auto recording = state.recording->lock();
    if (recording->busy_sessions.contains(id) || state.summary_runs.contains(id))
        return fail(std::string(kWaitBeforeDeleting));

    // A meeting that cannot be read may still own a recording: deleting its row now would
    // leave that file where no purge ever finds it, so the deletion fails instead.
    auto session = state.repository->get_session(id);
    if (!session) return fail("Failed to delete session: " + session.error());
    // The recording is set aside first, so that the meeting and its audio stay together or go
    // together (app/recording_set_aside.h).
    std::optional<SetAside> moved;
    if (*session && (*session)->audio_path) {
        TRY_ASSIGN(moved, set_recording_aside(state.recordings_dir(), id, *(*session)->audio_path));
    }

    if (auto deleted = state.repository->delete_session(id); !deleted) {
        // The meeting stays, and so does its recording.
        if (moved) put_recording_back(*moved, id);
        return fail("Failed to delete session: " + deleted.error());
    }
    if (moved && ::unlink(moved->aside.c_str()) != 0 && errno != ENOENT)
        log::warn("Could not remove the recording of a deleted meeting: " + std::generic_category().message(errno),
                  {{"session_id", id}});
    state.kept_edits.forget_meeting(std::string(id));
    return nullptr;
}

}  // namespace

void register_meeting_commands(CommandRegistry& registry) {
    registry.add({"get_sessions",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"limit", ArgType::UInt32, Presence::Optional}, {"before", ArgType::TextPair, Presence::Optional}}},
                 get_sessions);
    registry.add({"get_session", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}}, get_session);
    registry.add({"search_sessions", RunOn::Runtime, Needs::AppState, {{"query", ArgType::Text}}}, search_sessions);
    registry.add({"rename_session",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"newTitle", ArgType::Text}}},
                 rename_session);
    registry.add({"delete_session", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}}, delete_session);
}

}  // namespace quorla::app
