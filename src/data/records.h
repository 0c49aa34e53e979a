#pragma once
// The meeting store's plain records. Field order is declaration order, which is also the key
// order of each record's JSON form.
//
// Every enumeration has two written forms: its JSON name (the variant name, "InProgress") and
// its stored value in the database (lower snake case, "in_progress").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "data/ai_settings.h"

namespace quorla::data {

enum class SessionSource { Manual, Calendar };
enum class ActionPriority { High, Medium, Low };
enum class ActionItemStatus { Pending, InProgress, Done };
enum class WhisperModel { Tiny, Base, Small, Medium };
enum class ExportFormat { Markdown, Txt };
enum class AudioSource { Automatic, Microphone, SystemAudio, Both };

std::string_view json_name(SessionSource value);
std::string_view json_name(ActionPriority value);
std::string_view json_name(ActionItemStatus value);
std::string_view json_name(WhisperModel value);
std::string_view json_name(ExportFormat value);
std::string_view json_name(AudioSource value);

std::string_view stored_value(SessionSource value);
std::string_view stored_value(ActionPriority value);
std::string_view stored_value(ActionItemStatus value);
std::string_view stored_value(WhisperModel value);
std::string_view stored_value(ExportFormat value);
std::string_view stored_value(AudioSource value);

// Readers of stored values. They never fail: anything unrecognised (another case included)
// becomes the fallback variant.
ActionPriority action_priority_from_str(std::string_view stored);       // fallback Medium
ActionItemStatus action_item_status_from_str(std::string_view stored);  // fallback Pending
AudioSource audio_source_from_str(std::string_view stored);             // fallback Automatic
SessionSource session_source_from_str(std::string_view stored);         // fallback Manual
WhisperModel whisper_model_from_str(std::string_view stored);           // fallback Base
ExportFormat export_format_from_str(std::string_view stored);           // fallback Markdown

// One meeting.
struct Session {
    std::string id;
    std::string title;
    std::string started_at;
    std::optional<std::string> ended_at;
    std::optional<std::string> audio_path;
    // Unix seconds at which retained audio expires; computed when the meeting is read.
    std::optional<std::int64_t> audio_expires_at;
    SessionSource source = SessionSource::Manual;
    // "recording", "processing", "ready", "failed" or "interrupted".
    std::string status = "ready";
    std::optional<std::string> last_error;
    std::string notes;
    std::int64_t notes_revision = 0;
    // "unknown", or the stored value of the audio source the recording used.
    std::string audio_mode = "unknown";

    bool operator==(const Session&) const = default;
};

// A stretch of a recording in which a source delivered no audio, in milliseconds of the
// recording. `source` is "microphone" or "system_audio", or "all" for a stretch stored before
// gaps were kept per source (every source was lost). `cause` is "sound_server" (the sound
// server was not running), "starting" (the source had not started yet), "lost" (the source
// was unavailable), "interrupted" (its audio did not arrive, or too late to be placed) or,
// stored before, "sources" (every source was unavailable).
struct RecordingGap {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string cause;
    std::string source = "all";

    bool operator==(const RecordingGap&) const = default;
};

// One passage of a transcript, live (is_final false) or final.
struct TranscriptSegment {
    std::string id;
    std::string session_id;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    bool is_final = false;
    std::optional<std::string> speaker_id;
    std::optional<std::string> speaker_name;
    std::int64_t revision = 0;

    bool operator==(const TranscriptSegment&) const = default;
};

// One page of live captions; `cursor` is passed back to fetch the next page.
struct LiveCaptionPage {
    std::vector<TranscriptSegment> segments;
    std::int64_t cursor = 0;
    bool has_more = false;
};

struct SearchResult {
    Session session;
    std::string snippet;
};

// One saved earlier transcript.
struct TranscriptVersion {
    std::int64_t id = 0;
    std::string created_at;
    std::uint64_t segment_count = 0;
};

// One meeting whose recording file is retained.
struct RecordingStorage {
    std::string session_id;
    std::string title;
    std::string started_at;
    std::uint64_t bytes = 0;
    bool has_transcript = false;
    std::string status;
    std::optional<std::int64_t> expires_at;

    bool operator==(const RecordingStorage&) const = default;
};

struct AISummary {
    std::string id;
    std::string session_id;
    std::string content;  // Markdown
    std::string model_used;
    std::string created_at;  // also the summary's optimistic version
};

struct ActionItem {
    std::string id;
    std::string session_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> assigned_to;
    std::optional<std::string> due_date;  // "YYYY-MM-DD"
    ActionPriority priority = ActionPriority::Medium;
    ActionItemStatus status = ActionItemStatus::Pending;
    std::string created_at;
    std::optional<std::string> completed_at;
    bool archived = false;

    bool operator==(const ActionItem&) const = default;
};

// The single settings record. The defaults below are the settings of a fresh installation.
struct UserSettings {
    WhisperModel model = WhisperModel::Base;
    std::string language = "auto";
    ExportFormat export_format = ExportFormat::Markdown;
    AudioSource audio_source = AudioSource::Automatic;
    bool automatic_summaries = false;
    std::optional<std::string> openai_model = std::string(kDefaultOpenAiModel);
    ai::AiSettings ai;
    bool detect_meetings = true;
    bool use_calendar = false;
    std::optional<std::string> reminder_timing = std::string("at_due_date");
    std::optional<std::string> obsidian_vault_path;
    std::string obsidian_notes_folder = "Meetings";
    std::string obsidian_people_folder = "People";
    std::string obsidian_projects_folder = "Projects";
    bool obsidian_auto_export = false;
    bool live_transcription = true;
    bool speaker_labels = true;
    bool retain_audio = true;
    std::uint8_t audio_retention_days = 1;

    static constexpr std::string_view kDefaultOpenAiModel = "gpt-6.1-terra";

    bool operator==(const UserSettings&) const = default;
};

// JSON forms, found by nlohmann's lookup so that `Json j = record;` and vectors of records
// work. Absent optional values are written as null, except `audio_expires_at` of Session,
// which is left out when absent.
void to_json(Json& out, const Session& value);
void to_json(Json& out, const TranscriptSegment& value);
void to_json(Json& out, const LiveCaptionPage& value);
void to_json(Json& out, const SearchResult& value);
void to_json(Json& out, const TranscriptVersion& value);
void to_json(Json& out, const RecordingStorage& value);
void to_json(Json& out, const AISummary& value);
void to_json(Json& out, const ActionItem& value);
void to_json(Json& out, const UserSettings& value);

// JSON readers for the records that come back in: unknown keys are ignored, required keys
// must be present, and enumerations accept only their exact JSON names.
Result<TranscriptSegment> transcript_segment_from_json(const Json& value);
Result<ActionItem> action_item_from_json(const Json& value);
Result<UserSettings> user_settings_from_json(const Json& value);

}  // namespace quorla::data
