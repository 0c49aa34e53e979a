// JSON forms of the meeting records: one writer per record (to_json) and readers for the
// three records that come back in.

#include <limits>

#include "core/json_fields.h"
#include "core/json_writer.h"
#include "data/records.h"

namespace quorla::data {

// Converts records to Json objects and rebuilds three of them: transcript segments, action items
// and user settings. The hand-written writers set one key per field and pass enums through
// json_name, while the remaining records hand their field lists to QUORLA_JSON_FIELDS. A reader
// first checks that it was given an object, then fills a local record through the json_fields
// helpers, and TRY or TRY_ASSIGN leaves at the first error, so a caller gets a complete record or
// an error. Writer and reader share nothing but the spelling of keys and enum names, so a rename
// has to be made on both sides.
void to_json(Json& out, const Session& v) {
    out = Json::object();
    out["id"] = v.id;
    out["title"] = v.title;
    out["started_at"] = v.started_at;
    out["ended_at"] = v.ended_at;
    out["audio_path"] = v.audio_path;
    // Without an expiry the key is left out altogether, so consumers have to test for its
    // presence.
    if (v.audio_expires_at) out["audio_expires_at"] = *v.audio_expires_at;
    out["source"] = json_name(v.source);
    out["status"] = v.status;
    out["last_error"] = v.last_error;
    out["notes"] = v.notes;
    out["notes_revision"] = v.notes_revision;
    out["audio_mode"] = v.audio_mode;
}

// These nine names are also the keys transcript_segment_from_json asks for; keep the two lists in
// step.
QUORLA_JSON_FIELDS(TranscriptSegment, id, session_id, start_ms, end_ms, text, is_final, speaker_id, speaker_name,
                   revision)

QUORLA_JSON_FIELDS(LiveCaptionPage, segments, cursor, has_more)

QUORLA_JSON_FIELDS(SearchResult, session, snippet)

QUORLA_JSON_FIELDS(TranscriptVersion, id, created_at, segment_count)

QUORLA_JSON_FIELDS(RecordingStorage, session_id, title, started_at, bytes, has_transcript, status, expires_at)

QUORLA_JSON_FIELDS(AISummary, id, session_id, content, model_used, created_at)

void to_json(Json& out, const ActionItem& v) {
    // Starting from a fresh object drops whatever `out` held before, so no stale key survives next
    // to the new ones.
    out = Json::object();
    out["id"] = v.id;
    out["session_id"] = v.session_id;
    out["title"] = v.title;
    out["description"] = v.description;
    out["assigned_to"] = v.assigned_to;
    out["due_date"] = v.due_date;
    // The two enum texts come back through kPriorityNames and kStatusNames, so a new enumerator
    // needs an entry there before action_item_from_json can accept it.
    out["priority"] = json_name(v.priority);
    out["status"] = json_name(v.status);
    out["created_at"] = v.created_at;
    out["completed_at"] = v.completed_at;
    out["archived"] = v.archived;
}

// All nineteen keys written here are looked up again by user_settings_from_json. A new setting
// needs a line in both, and a default in the reader if objects without its key must still load.
void to_json(Json& out, const UserSettings& v) {
    out = Json::object();
    out["model"] = json_name(v.model);
    out["language"] = v.language;
    out["export_format"] = json_name(v.export_format);
    out["audio_source"] = json_name(v.audio_source);
    out["automatic_summaries"] = v.automatic_summaries;
    out["openai_model"] = v.openai_model;
    // The nested settings define their own JSON form; AiSettings::deserialize is the counterpart
    // on the way in.
    out["ai"] = v.ai.serialize();
    out["detect_meetings"] = v.detect_meetings;
    out["use_calendar"] = v.use_calendar;
    out["reminder_timing"] = v.reminder_timing;
    out["obsidian_vault_path"] = v.obsidian_vault_path;
    out["obsidian_notes_folder"] = v.obsidian_notes_folder;
    out["obsidian_people_folder"] = v.obsidian_people_folder;
    out["obsidian_projects_folder"] = v.obsidian_projects_folder;
    out["obsidian_auto_export"] = v.obsidian_auto_export;
    out["live_transcription"] = v.live_transcription;
    out["speaker_labels"] = v.speaker_labels;
    out["retain_audio"] = v.retain_audio;
    // Widened so that the narrow integer is written as a number and cannot be taken for a
    // character.
    out["audio_retention_days"] = static_cast<unsigned>(v.audio_retention_days);
}

// --- readers -----------------------------------------------------------------------------

namespace {

using json_fields::VariantNames;

// The full 64-bit range, for fields that need no tighter upper limit of their own.
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The number in the type counts the entries, so adding a name means raising it too.
constexpr VariantNames<ActionPriority, 3> kPriorityNames{{
    {"High", ActionPriority::High},
    {"Medium", ActionPriority::Medium},
    {"Low", ActionPriority::Low},
}};
// These are the JSON spellings, not the ones the repository stores: "InProgress" here is
// "in_progress" there.
constexpr VariantNames<ActionItemStatus, 3> kStatusNames{{
    {"Pending", ActionItemStatus::Pending},
    {"InProgress", ActionItemStatus::InProgress},
    {"Done", ActionItemStatus::Done},
}};
constexpr VariantNames<WhisperModel, 4> kModelNames{{
    {"Tiny", WhisperModel::Tiny},
    {"Base", WhisperModel::Base},
    {"Small", WhisperModel::Small},
    {"Medium", WhisperModel::Medium},
}};
constexpr VariantNames<ExportFormat, 2> kExportFormatNames{{
    {"Markdown", ExportFormat::Markdown},
    {"Txt", ExportFormat::Txt},
}};
constexpr VariantNames<AudioSource, 4> kAudioSourceNames{{
    {"Automatic", AudioSource::Automatic},
    {"Microphone", AudioSource::Microphone},
    {"SystemAudio", AudioSource::SystemAudio},
    {"Both", AudioSource::Both},
}};

}  // namespace

// Fields are read in declaration order, so the first missing required key is the one named.
Result<TranscriptSegment> transcript_segment_from_json(const Json& in) {
    namespace f = json_fields;
    // Checked before any lookup, because the field helpers search `in` by key.
    TRY(f::expect_object(in));
    TranscriptSegment s;
    TRY_ASSIGN(s.id, f::string_field(in, "id", f::NullIs::WrongType));
    TRY_ASSIGN(s.session_id, f::string_field(in, "session_id", f::NullIs::WrongType));
    TRY_ASSIGN(s.start_ms, f::unsigned_field(in, "start_ms", f::NullIs::WrongType, kMaxU64));
    TRY_ASSIGN(s.end_ms, f::unsigned_field(in, "end_ms", f::NullIs::WrongType, kMaxU64));
    TRY_ASSIGN(s.text, f::string_field(in, "text", f::NullIs::WrongType));
    TRY_ASSIGN(s.is_final, f::bool_field(in, "is_final", f::NullIs::WrongType));
    TRY_ASSIGN(s.speaker_id, f::string_or_null_field(in, "speaker_id"));
    TRY_ASSIGN(s.speaker_name, f::string_or_null_field(in, "speaker_name"));
    TRY_ASSIGN(s.revision, f::int_field(in, "revision", f::NullIs::WrongType, 0));
    return s;
}

// Dates are taken as plain text and not parsed here. Status and archived are read independently of
// each other, so their combination is not checked either.
Result<ActionItem> action_item_from_json(const Json& in) {
    namespace f = json_fields;
    TRY(f::expect_object(in));
    ActionItem a;
    TRY_ASSIGN(a.id, f::string_field(in, "id", f::NullIs::WrongType));
    TRY_ASSIGN(a.session_id, f::string_field(in, "session_id", f::NullIs::WrongType));
    TRY_ASSIGN(a.title, f::string_field(in, "title", f::NullIs::WrongType));
    TRY_ASSIGN(a.description, f::string_or_null_field(in, "description"));
    TRY_ASSIGN(a.assigned_to, f::string_or_null_field(in, "assigned_to"));
    TRY_ASSIGN(a.due_date, f::string_or_null_field(in, "due_date"));
    TRY_ASSIGN(a.priority, f::enum_field(in, "priority", f::NullIs::WrongType, kPriorityNames));
    TRY_ASSIGN(a.status, f::enum_field(in, "status", f::NullIs::WrongType, kStatusNames));
    TRY_ASSIGN(a.created_at, f::string_field(in, "created_at", f::NullIs::WrongType));
    TRY_ASSIGN(a.completed_at, f::string_or_null_field(in, "completed_at"));
    // An object without this key reads as not archived.
    TRY_ASSIGN(a.archived, f::bool_field(in, "archived", f::NullIs::WrongType, false));
    return a;
}

// An optional text that is missing reads as absent, not as the field's default.
Result<UserSettings> user_settings_from_json(const Json& in) {
    namespace f = json_fields;
    TRY(f::expect_object(in));
    // Holds the type's own defaults until each field is assigned; only `ai` can keep its default
    // in a successful read.
    UserSettings s;
    TRY_ASSIGN(s.model, f::enum_field(in, "model", f::NullIs::WrongType, kModelNames));
    TRY_ASSIGN(s.language, f::string_field(in, "language", f::NullIs::WrongType));
    TRY_ASSIGN(s.export_format, f::enum_field(in, "export_format", f::NullIs::WrongType, kExportFormatNames));
    TRY_ASSIGN(s.audio_source, f::enum_field(in, "audio_source", f::NullIs::WrongType, kAudioSourceNames));
    TRY_ASSIGN(s.automatic_summaries, f::bool_field(in, "automatic_summaries", f::NullIs::WrongType, false));
    TRY_ASSIGN(s.openai_model, f::string_or_null_field(in, "openai_model"));
    // Only a missing key skips this block; a null under "ai" is still handed to deserialize, which
    // decides whether to accept it.
    if (auto it = in.find("ai"); it != in.end()) {
        // The variable can share the namespace's name because lookup before `::` ignores
        // variables.
        auto ai = ai::AiSettings::deserialize(*it);
        // The nested error does not say which setting it belongs to, so the key is put in front:
        // "x" becomes `invalid value for "ai": x`.
        if (!ai) return fail("invalid value for \"ai\": " + ai.error());
        s.ai = std::move(*ai);
    }
    // No fallback is passed for this switch or the next, unlike automatic_summaries above, which
    // falls back to off.
    TRY_ASSIGN(s.detect_meetings, f::bool_field(in, "detect_meetings", f::NullIs::WrongType));
    TRY_ASSIGN(s.use_calendar, f::bool_field(in, "use_calendar", f::NullIs::WrongType));
    TRY_ASSIGN(s.reminder_timing, f::string_or_null_field(in, "reminder_timing"));
    TRY_ASSIGN(s.obsidian_vault_path, f::string_or_null_field(in, "obsidian_vault_path"));
    // The three folder names are required text even when the vault path above is absent.
    TRY_ASSIGN(s.obsidian_notes_folder, f::string_field(in, "obsidian_notes_folder", f::NullIs::WrongType));
    TRY_ASSIGN(s.obsidian_people_folder, f::string_field(in, "obsidian_people_folder", f::NullIs::WrongType));
    TRY_ASSIGN(s.obsidian_projects_folder, f::string_field(in, "obsidian_projects_folder", f::NullIs::WrongType));
    TRY_ASSIGN(s.obsidian_auto_export, f::bool_field(in, "obsidian_auto_export", f::NullIs::WrongType));
    // This switch and the two after it fall back to on when their key is missing.
    TRY_ASSIGN(s.live_transcription, f::bool_field(in, "live_transcription", f::NullIs::WrongType, true));
    TRY_ASSIGN(s.speaker_labels, f::bool_field(in, "speaker_labels", f::NullIs::WrongType, true));
    TRY_ASSIGN(s.retain_audio, f::bool_field(in, "retain_audio", f::NullIs::WrongType, true));
    // The limit of 255 is the largest value the eight-bit field holds, so the cast below loses
    // nothing; without it, 256 would wrap to 0.
    TRY_ASSIGN(auto days, f::unsigned_field(in, "audio_retention_days", f::NullIs::WrongType, 255, 1));
    s.audio_retention_days = static_cast<std::uint8_t>(days);
    return s;
}

}  // namespace quorla::data
