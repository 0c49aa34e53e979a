/*
 * Gathers what an assistant run works from and checks what it brings back. snapshot() reads the
 * meeting, its controls, the final segments and the stored summary's version, refusing early where
 * a run is not allowed, and hashes them into a fingerprint. validate_result() later tests the
 * answer against that same snapshot. It does not compare fingerprints, so passing it says nothing
 * about whether the meeting has changed since.
 */
#include "data/assistant_snapshot.h"

#include <limits>

#include "data/citations.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/utf8.h"
#include "data/meeting_gone.h"
#include "data/summary_rows.h"
#include "data/text_checks.h"

namespace quorla::data::assistant {

namespace {

// Sizes are in bytes and the limits are inclusive: a title of 500 ASCII letters passes, while 251
// two-byte letters take 502 bytes and fail.
constexpr std::size_t kMaxContentBytes = 1'000'000;
constexpr std::size_t kMaxActionItems = 200;
constexpr std::size_t kMaxItemTitleBytes = 500;
constexpr std::size_t kMaxItemDescriptionBytes = 50'000;
constexpr std::size_t kMaxItemAssigneeBytes = 500;

struct MeetingState {
    std::string title;
    std::string started_at;
    std::string notes;
    std::int64_t notes_revision = 0;
    std::string status;
};

// A meeting without stored controls has these.
struct ControlsState {
    std::string mode = "manual";
    bool include_notes = true;
    std::int64_t revision = 0;
};

Result<std::optional<MeetingState>> read_meeting(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(auto query, db.prepare("SELECT title,started_at,notes,notes_revision,status FROM sessions WHERE id=?1"));
    query.bind(1, session_id);
    TRY_ASSIGN(bool row, query.step());
    // No row is a success with an empty optional, which keeps a deleted meeting apart from a
    // database error.
    if (!row) return std::optional<MeetingState>{};
    MeetingState m;
    TRY_ASSIGN(m.title, query.column_text(0));
    TRY_ASSIGN(m.started_at, query.column_text(1));
    TRY_ASSIGN(m.notes, query.column_text(2));
    TRY_ASSIGN(m.notes_revision, query.column_int64(3));
    TRY_ASSIGN(m.status, query.column_text(4));
    return std::optional<MeetingState>(std::move(m));
}

Result<ControlsState> read_controls(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(auto query,
               db.prepare("SELECT mode,include_notes,revision FROM meeting_cloud_controls WHERE session_id=?1"));
    query.bind(1, session_id);
    TRY_ASSIGN(bool row, query.step());
    ControlsState c;
    // Without a row the defaults stand: manual mode, notes included, revision 0.
    if (!row) return c;
    TRY_ASSIGN(c.mode, query.column_text(0));
    TRY_ASSIGN(c.include_notes, query.column_bool(1));
    TRY_ASSIGN(c.revision, query.column_int64(2));
    return c;
}

Result<std::vector<TranscriptSegment>> read_final_segments(sqlite::Database& db, std::string_view session_id) {
    // The left join keeps segments whose speaker has no stored name; their name is then absent.
    // Ordering by id after the start time settles ties, so unchanged rows come back in the same
    // order and give the same fingerprint.
    TRY_ASSIGN(
        auto query,
        db.prepare("SELECT t.id,t.start_ms,t.end_ms,t.text,t.speaker_id,t.revision,sp.name FROM transcript_segments t "
                   "LEFT JOIN session_speakers sp ON sp.session_id=t.session_id AND sp.speaker_id=t.speaker_id "
                   "WHERE t.session_id=?1 AND t.is_final=1 ORDER BY t.start_ms,t.id"));
    query.bind(1, session_id);
    constexpr auto kMaxMs = std::numeric_limits<std::int64_t>::max();
    std::vector<TranscriptSegment> segments;
    while (true) {
        TRY_ASSIGN(bool row, query.step());
        if (!row) return segments;
        TranscriptSegment s;
        TRY_ASSIGN(s.id, query.column_text(0));
        s.session_id = std::string(session_id);
        // The lower bound of 0 matters for the casts below: a stored -1 would otherwise turn into
        // the largest unsigned value.
        TRY_ASSIGN(auto start_ms, query.column_int_in(1, 0, kMaxMs));
        TRY_ASSIGN(auto end_ms, query.column_int_in(2, 0, kMaxMs));
        s.start_ms = static_cast<std::uint64_t>(start_ms);
        s.end_ms = static_cast<std::uint64_t>(end_ms);
        TRY_ASSIGN(s.text, query.column_text(3));
        s.is_final = true;
        TRY_ASSIGN(s.speaker_id, query.column_optional_text(4));
        TRY_ASSIGN(s.revision, query.column_int64(5));
        TRY_ASSIGN(s.speaker_name, query.column_optional_text(6));
        segments.push_back(std::move(s));
    }
}

// {"meeting":[...],"controls":[...],"segments":[...],"summary":...} in the compact form; the
// segments use their record's JSON form, which writes absent speakers as null.
std::string fingerprint(const MeetingState& meeting, const ControlsState& controls,
                        const std::vector<TranscriptSegment>& segments, const std::optional<std::string>& summary) {
    // The arrays keep neighbouring values apart: title "ab" with start "c" hashes differently from
    // "a" with "bc". Adding, dropping or reordering a value changes the fingerprint of every
    // meeting, so snapshots taken before such a change no longer match.
    Json document = Json::object();
    document["meeting"] =
        Json::array({meeting.title, meeting.started_at, meeting.notes, meeting.notes_revision, meeting.status});
    document["controls"] = Json::array({controls.mode, controls.include_notes, controls.revision});
    document["segments"] = segments;
    document["summary"] = summary;
    return sha256_hex(to_compact_json(document));
}

// Trimming only decides whether the title is blank; the size limit applies to the untrimmed text.
// Absent optional fields pass. The priority must match exactly, so "High" is refused.
Status validate_item(const data::ExtractedActionItem& item) {
    const bool valid = !utf8::trim_lenient(item.title).empty() && item.title.size() <= kMaxItemTitleBytes &&
                       (!item.description || item.description->size() <= kMaxItemDescriptionBytes) &&
                       (!item.assigned_to || item.assigned_to->size() <= kMaxItemAssigneeBytes) &&
                       (item.priority == "low" || item.priority == "medium" || item.priority == "high");
    if (!valid) return fail("The assistant returned an invalid action item. Your saved work was kept.");
    if (item.suggested_due_date && !text::is_calendar_date(*item.suggested_due_date))
        return fail("The assistant returned an invalid deadline. Your saved work was kept.");
    return {};
}

}  // namespace

Result<AssistantSnapshot> snapshot(sqlite::Database& db, std::string_view session_id) {
    TRY_ASSIGN(auto meeting, read_meeting(db, session_id));
    if (!meeting) return meeting_gone();
    if (meeting->status != "ready") return fail("Wait for the transcript to finish before summarizing.");

    TRY_ASSIGN(auto controls, read_controls(db, session_id));
    // Checked before the transcript is read, so a local-only meeting never gets its segments
    // loaded for a run.
    if (controls.mode == "local_only")
        return fail("AI is off for this meeting. Change it in Advanced summary settings to summarize.");

    TRY_ASSIGN(auto segments, read_final_segments(db, session_id));
    if (segments.empty()) return fail("No final transcript is available yet.");

    TRY_ASSIGN(auto summary, stored_summary_version(db, session_id));

    AssistantSnapshot s;
    // Must come before the moves below, which empty the meeting's texts and the segment list. It
    // also takes the notes in full, even when the controls then keep them out of the snapshot.
    s.fingerprint = fingerprint(*meeting, controls, segments, summary);
    s.session_id = std::string(session_id);
    s.title = std::move(meeting->title);
    s.started_at = std::move(meeting->started_at);
    if (controls.include_notes) s.notes = std::move(meeting->notes);
    s.segments = std::move(segments);
    return s;
}

Status validate_result(const data::SummaryResult& result, const AssistantSnapshot& snapshot) {
    // The size limits come first, so the citation and item checks work on bounded input. An answer
    // without action items is accepted.
    if (utf8::trim_lenient(result.content).empty() || result.content.size() > kMaxContentBytes ||
        result.action_items.size() > kMaxActionItems)
        return fail("The assistant returned an incomplete or oversized summary. Your saved work was kept.");
    // Citations are checked against the segments the run was given, not against what the database
    // holds by now.
    TRY(data::validate_citations(result.content, snapshot.segments));
    // The first invalid item rejects the whole answer; valid items before it are not kept
    // separately.
    for (const auto& item : result.action_items) TRY(validate_item(item));
    return {};
}

}  // namespace quorla::data::assistant
