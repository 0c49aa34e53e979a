// Transcripts, live captions, speakers, versions and citations.
#include <algorithm>

#include "app/app.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"
#include "core/utf8.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

// Counted in code points by scalar_count, not bytes: a name of 100 two-byte letters takes 200
// bytes and still passes.
constexpr std::size_t kMaxSpeakerNameChars = 100;
// Counted in bytes of the text as sent, before trimming. Exactly 100,000 passes, which is 100,000
// ASCII letters but only 50,000 two-byte ones.
constexpr std::size_t kMaxSegmentTextBytes = 100'000;

Result<Json> get_transcript(CommandContext& context) {
    auto segments = context.state->repository->get_segments(context.args.text("sessionId"));
    if (!segments) return fail("Failed to get transcript: " + segments.error());
    return Json(*segments);
}

// Joins the passages in the order the store returns them, as text alone, without speakers or
// times. A meeting with no segments gives an empty string, not an error.
Result<Json> copy_transcript(CommandContext& context) {
    auto segments = context.state->repository->get_segments(context.args.text("sessionId"));
    if (!segments) return fail("Failed to get transcript: " + segments.error());
    std::string text;
    for (const auto& segment : *segments) {
        // Comparing addresses finds the first segment, so "Hello." and "Yes." become "Hello. Yes."
        // with no leading space. The loop must bind by reference: a copy would have another
        // address, and the first segment would get a space too.
        if (&segment != &segments->front()) text += ' ';
        text += segment.text;
    }
    return Json(std::move(text));
}

Result<Json> get_live_captions(CommandContext& context) {
    TRY_ASSIGN(auto page, context.state->repository->get_live_captions(context.args.text("sessionId"),
                                                                       context.args.integer("after")));
    return Json(page);
}

Result<Json> get_transcript_versions(CommandContext& context) {
    TRY_ASSIGN(auto versions, context.state->repository->transcript_versions(context.args.text("sessionId")));
    return Json(versions);
}

Result<Json> get_citation_source(CommandContext& context) {
    TRY_ASSIGN(auto segment, context.state->repository->citation_source(context.args.text("sessionId"),
                                                                        context.args.text("segmentId")));
    // A citation whose segment is not found answers null; only a failed read is an error.
    if (!segment) return nullptr;
    return Json(*segment);
}

// The three changes refuse while the meeting records, processes or is re-transcribed, and keep
// the recording mutex from that check until the store has answered, so a re-transcription
// cannot begin in between. The busy sentence comes before any check of the input. A speaker
// name or a passage the store refuses as busy or full is kept and tried again.
Result<Json> change_unless_busy(CommandContext& context, std::string_view busy_refusal,
                                Status (*change)(CommandContext&, data::Repository&)) {
    AppState& state = *context.state;
    // Lives to the end of the function, so the change passed in runs with this lock already held
    // and must not take it again.
    auto recording = state.recording->lock();
    // Only this meeting's id is tested, so another meeting that is recording does not block the
    // change.
    if (recording->busy_sessions.contains(context.args.text("sessionId"))) return fail(std::string(busy_refusal));
    TRY(change(context, *state.repository));
    return nullptr;
}

// next_code_point moves i forward itself, so the loop header advances only the count. For "Zoë",
// four bytes, i goes 0, 1, 2, 4 and the count is 3. Empty text gives 0.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) utf8::next_code_point(text, i);
    return count;
}

// The repository parameter is unnamed because the name is written through write_kept; it stays in
// the signature to match the function pointer change_unless_busy takes.
Status store_speaker_name(CommandContext& context, data::Repository&) {
    const std::string& name = context.args.text("name");
    // The limit counts the name as sent, surrounding white space included.
    const std::string_view trimmed = utf8::trim(name);
    // The two tests look at different strings: 99 letters and two trailing spaces make 101 and are
    // refused, though the trimmed name would fit. A name of white space alone is refused as empty.
    if (trimmed.empty() || scalar_count(name) > kMaxSpeakerNameChars)
        return fail("Use a speaker name between 1 and 100 characters");
    const std::string& session_id = context.args.text("sessionId");
    const std::string& speaker_id = context.args.text("speakerId");
    // The record gets the trimmed name as its own string, since trimmed is only a view into the
    // argument.
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "speaker-name"},
                                            {"sessionId", session_id},
                                            {"speakerId", speaker_id},
                                            {"name", std::string(trimmed)}}));
    // Only a failure is passed on. Whatever write_kept answers on success is dropped, and the
    // command answers null.
    TRY(write_kept(context, std::move(edit)));
    return {};
}

Status store_segment_text(CommandContext& context, data::Repository& repository) {
    const std::string& text = context.args.text("text");
    const std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty() || text.size() > kMaxSegmentTextBytes)
        return fail("Transcript text must be nonempty and under 100 KB");
    // The store edits a segment by its id alone: it must be one of this meeting's.
    const std::string& segment_id = context.args.text("segmentId");
    // Read under the lock change_unless_busy holds, so a re-transcription cannot start between
    // this check and the write.
    TRY_ASSIGN(auto segments, repository.get_segments(context.args.text("sessionId")));
    // Also true for an empty transcript, and for an id that belongs to another meeting: both get
    // the same refusal.
    if (std::ranges::none_of(segments, [&](const auto& s) { return s.id == segment_id; }))
        return fail("Transcript segment no longer exists");
    TRY_ASSIGN(Edit edit, edit_from_record({{"op", "passage"},
                                            {"sessionId", context.args.text("sessionId")},
                                            {"segmentId", segment_id},
                                            {"text", std::string(trimmed)}}));
    // The revision travels beside the record, in the edit's version, not among its fields.
    // store_speaker_name sets none.
    edit.version = {{"revision", context.args.integer("revision")}};
    TRY(write_kept(context, std::move(edit)));
    return {};
}

// Goes straight to the repository instead of through write_kept, so a restore the store refuses
// comes back as a failure and is not kept for another try.
Status restore_version(CommandContext& context, data::Repository& repository) {
    return repository.restore_transcript(context.args.text("sessionId"), context.args.integer("versionId"));
}

Result<Json> rename_speaker(CommandContext& context) {
    return change_unless_busy(context, "Wait for processing to finish before renaming speakers", store_speaker_name);
}

Result<Json> edit_transcript_segment(CommandContext& context) {
    return change_unless_busy(context, "Wait for processing to finish before editing the transcript",
                              store_segment_text);
}

Result<Json> restore_transcript_version(CommandContext& context) {
    return change_unless_busy(context, "Wait for processing to finish before restoring a transcript", restore_version);
}

}  // namespace

void register_transcript_commands(CommandRegistry& registry) {
    // The argument names and types declared in this table must match what the bodies read, such as
    // args.text("sessionId") or args.integer("after").
    registry.add({"get_transcript", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}}, get_transcript);
    registry.add({"copy_transcript", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}}, copy_transcript);
    registry.add({"get_live_captions",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"after", ArgType::Integer}}},
                 get_live_captions);
    registry.add({"rename_speaker",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"speakerId", ArgType::Text}, {"name", ArgType::Text}}},
                 rename_speaker);
    // These four arguments are not read in edit_transcript_segment itself: change_unless_busy
    // reads sessionId for the busy check, and store_segment_text reads all four.
    registry.add({"edit_transcript_segment",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text},
                   {"segmentId", ArgType::Text},
                   {"text", ArgType::Text},
                   {"revision", ArgType::Integer}}},
                 edit_transcript_segment);
    registry.add({"restore_transcript_version",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"versionId", ArgType::Integer}}},
                 restore_transcript_version);
    registry.add({"get_transcript_versions", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 get_transcript_versions);
    registry.add({"get_citation_source",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"segmentId", ArgType::Text}}},
                 get_citation_source);
}

}  // namespace quorla::app
