/*
 * Translates the store's enumerations to and from text through one constant table per enumeration.
 * Writing goes from variant to row and picks the JSON or the stored column; reading searches the
 * stored column and settles on a fallback when no row matches. The public functions are thin
 * overloads that choose the table, so a new variant or a changed spelling is an edit to a table
 * row.
 */
#include "data/records.h"

namespace quorla::data {

namespace {

// Name tables in variant order: {variant, JSON name, stored value}.
template <class E>
struct Names {
    E value;
    std::string_view json;
    std::string_view stored;
};

constexpr Names<SessionSource> kSessionSources[] = {
    {SessionSource::Manual, "Manual", "manual"},
    {SessionSource::Calendar, "Calendar", "calendar"},
};
constexpr Names<ActionPriority> kPriorities[] = {
    {ActionPriority::High, "High", "high"},
    {ActionPriority::Medium, "Medium", "medium"},
    {ActionPriority::Low, "Low", "low"},
};
constexpr Names<ActionItemStatus> kStatuses[] = {
    {ActionItemStatus::Pending, "Pending", "pending"},
    {ActionItemStatus::InProgress, "InProgress", "in_progress"},
    {ActionItemStatus::Done, "Done", "done"},
};
constexpr Names<WhisperModel> kModels[] = {
    {WhisperModel::Tiny, "Tiny", "tiny"},
    {WhisperModel::Base, "Base", "base"},
    {WhisperModel::Small, "Small", "small"},
    {WhisperModel::Medium, "Medium", "medium"},
};
constexpr Names<ExportFormat> kExportFormats[] = {
    {ExportFormat::Markdown, "Markdown", "markdown"},
    {ExportFormat::Txt, "Txt", "txt"},
};
constexpr Names<AudioSource> kAudioSources[] = {
    {AudioSource::Automatic, "Automatic", "automatic"},
    {AudioSource::Microphone, "Microphone", "microphone"},
    {AudioSource::SystemAudio, "SystemAudio", "system_audio"},
    {AudioSource::Both, "Both", "both"},
};

// N is deduced from the array, so tables of different lengths share this lookup. The returned
// reference stays valid because the tables have static storage.
template <class E, std::size_t N>
const Names<E>& entry(const Names<E> (&table)[N], E value) {
    for (const auto& e : table)
        if (e.value == value) return e;
    // A variant added to an enumeration without a table row would end up here and be written under
    // the first row's name, a new priority as "high" for instance.
    return table[0];  // unreachable for a valid enumerator
}

// Compares whole strings, case included: "in_progress" gives InProgress, while its JSON name
// "InProgress" matches no row and gives the fallback. The caller passes the fallback because it
// need not be the first row: priorities fall back to Medium though High leads their table.
template <class E, std::size_t N>
E from_stored(const Names<E> (&table)[N], std::string_view stored, E fallback) {
    for (const auto& e : table)
        if (e.stored == stored) return e.value;
    return fallback;
}

}  // namespace

std::string_view json_name(SessionSource v) { return entry(kSessionSources, v).json; }
std::string_view json_name(ActionPriority v) { return entry(kPriorities, v).json; }
std::string_view json_name(ActionItemStatus v) { return entry(kStatuses, v).json; }
std::string_view json_name(WhisperModel v) { return entry(kModels, v).json; }
std::string_view json_name(ExportFormat v) { return entry(kExportFormats, v).json; }
std::string_view json_name(AudioSource v) { return entry(kAudioSources, v).json; }

// These texts must stay the ones the readers below search for; after a renaming, values saved
// under the earlier text would read as the fallback.
std::string_view stored_value(SessionSource v) { return entry(kSessionSources, v).stored; }
std::string_view stored_value(ActionPriority v) { return entry(kPriorities, v).stored; }
std::string_view stored_value(ActionItemStatus v) { return entry(kStatuses, v).stored; }
std::string_view stored_value(WhisperModel v) { return entry(kModels, v).stored; }
std::string_view stored_value(ExportFormat v) { return entry(kExportFormats, v).stored; }
std::string_view stored_value(AudioSource v) { return entry(kAudioSources, v).stored; }

// Each reader matches the stored values exactly; every other text, the fallback's own stored
// value included, lands on the fallback.
ActionPriority action_priority_from_str(std::string_view s) {
    return from_stored(kPriorities, s, ActionPriority::Medium);
}
ActionItemStatus action_item_status_from_str(std::string_view s) {
    return from_stored(kStatuses, s, ActionItemStatus::Pending);
}
// The "unknown" that a session's audio_mode can hold has no row in this table, so reading it here
// gives Automatic.
AudioSource audio_source_from_str(std::string_view s) { return from_stored(kAudioSources, s, AudioSource::Automatic); }
SessionSource session_source_from_str(std::string_view s) {
    return from_stored(kSessionSources, s, SessionSource::Manual);
}
WhisperModel whisper_model_from_str(std::string_view s) { return from_stored(kModels, s, WhisperModel::Base); }
ExportFormat export_format_from_str(std::string_view s) {
    return from_stored(kExportFormats, s, ExportFormat::Markdown);
}

}  // namespace quorla::data
