// The single settings row: read with every fallback, written whole.

#include <fmt/core.h>

#include "core/utf8.h"
#include "data/repository.h"

namespace quorla::data {

// Columns are read in the order 0-5, 17, 6-16, 18 and the first failure is the result, so a
// bad `ai_settings` is reported before the later columns.
Result<UserSettings> Repository::get_settings() {
    auto [lock, db] = reader();
    // The reads below go by position in this list. A new column belongs at the end, or every later
    // index shifts; ai_settings at 17 and audio_retention_days at 18 are read by those numbers.
    TRY_ASSIGN(
        auto query,
        db.prepare(
            "SELECT model, language, export_format, audio_source, automatic_summaries, openai_model, detect_meetings, "
            "reminder_timing, obsidian_vault_path, obsidian_notes_folder, obsidian_people_folder, "
            "obsidian_projects_folder, obsidian_auto_export, use_calendar, live_transcription, speaker_labels, "
            "retain_audio, ai_settings, audio_retention_days FROM user_settings WHERE id = 1"));
    TRY_ASSIGN(bool row, query.step());
    // A missing row is an error, not a set of defaults.
    if (!row) return fail("the settings row is missing");

    UserSettings s;
    TRY_ASSIGN(auto model, query.column_text(0));
    // This conversion and the two below have no error path here, so only a column that cannot be
    // read as text stops the load.
    s.model = whisper_model_from_str(model);
    TRY_ASSIGN(s.language, query.column_text(1));
    TRY_ASSIGN(auto export_format, query.column_text(2));
    s.export_format = export_format_from_str(export_format);
    TRY_ASSIGN(auto audio_source, query.column_text(3));
    s.audio_source = audio_source_from_str(audio_source);
    // Any nonzero number counts as on, so a stored 2 reads as true.
    TRY_ASSIGN(auto automatic_summaries, query.column_int64(4));
    s.automatic_summaries = automatic_summaries != 0;
    TRY_ASSIGN(auto openai_model, query.column_optional_text(5));
    // NULL, empty and blank names all become the default. The row itself stays as it was until
    // these settings are passed to update_settings, which then stores the default by name.
    s.openai_model = (!openai_model || utf8::is_blank(*openai_model)) ? std::string(UserSettings::kDefaultOpenAiModel)
                                                                      : std::move(*openai_model);
    TRY_ASSIGN(auto ai_text, query.column_text(17));
    auto ai = ai::AiSettings::deserialize_text(ai_text);
    // Unlike an empty model name, damaged AI settings have no fallback: the whole load fails, and
    // the message names the column.
    if (!ai) return fail(fmt::format("could not convert column 17 (ai_settings) of type text: {}", ai.error()));
    s.ai = std::move(*ai);
    TRY_ASSIGN(s.detect_meetings, query.column_bool(6));
    TRY_ASSIGN(s.reminder_timing, query.column_optional_text(7));
    TRY_ASSIGN(s.obsidian_vault_path, query.column_optional_text(8));
    TRY_ASSIGN(s.obsidian_notes_folder, query.column_text(9));
    TRY_ASSIGN(s.obsidian_people_folder, query.column_text(10));
    TRY_ASSIGN(s.obsidian_projects_folder, query.column_text(11));
    TRY_ASSIGN(s.obsidian_auto_export, query.column_bool(12));
    // Older versions could leave use_calendar unreadable; it then simply reads as off.
    s.use_calendar = query.column_bool(13).value_or(false);
    TRY_ASSIGN(s.live_transcription, query.column_bool(14));
    TRY_ASSIGN(s.speaker_labels, query.column_bool(15));
    TRY_ASSIGN(s.retain_audio, query.column_bool(16));
    // The range is checked before the narrowing below. Cast unchecked, 300 would turn into 44
    // days.
    TRY_ASSIGN(auto days, query.column_int_in(18, 0, 255));
    s.audio_retention_days = static_cast<std::uint8_t>(days);
    return s;
}

// Every column in the statement is overwritten, so callers should start from a full get_settings
// result. The mail and calendar applications live in the same row but are not listed, so
// set_outcome_app's choices survive a save here.
Status Repository::update_settings(const UserSettings& s) {
    // Serialized before the lock to keep the hold short, and kept in a local because the binding
    // below takes only a view of it.
    const std::string ai_text = to_compact_json(s.ai.serialize());
    // Automatic summaries only exist on the API-key route.
    const bool automatic_summaries = s.automatic_summaries && s.ai.summary_method == ai::SummaryMethod::ApiKey;

    std::lock_guard lock(m_mutex);
    TRY_ASSIGN(
        auto update,
        m_db.prepare(
            "UPDATE user_settings SET model = ?1, language = ?2, export_format = ?3, audio_source = ?4, "
            "automatic_summaries = ?5, openai_model = ?6, detect_meetings = ?7, reminder_timing = ?8, "
            "obsidian_vault_path = ?9, obsidian_notes_folder = ?10, obsidian_people_folder = ?11, "
            "obsidian_projects_folder = ?12, obsidian_auto_export = ?13, use_calendar = ?14, live_transcription=?15, "
            "speaker_labels=?16, retain_audio=?17, ai_settings=?18, audio_retention_days=?19 WHERE id = 1"));
    // Each placeholder is one higher than the column's index in get_settings: ai_settings is 17
    // there and ?18 here. The value at ?5 is the local computed above, not the caller's flag, so
    // saving with another summary method stores the switch as off, and it stays off after a return
    // to the API key until set again.
    update.bind(1, stored_value(s.model))
        .bind(2, std::string_view(s.language))
        .bind(3, stored_value(s.export_format))
        .bind(4, stored_value(s.audio_source))
        .bind_bool(5, automatic_summaries)
        .bind(6, s.openai_model)
        .bind_bool(7, s.detect_meetings)
        .bind(8, s.reminder_timing)
        .bind(9, s.obsidian_vault_path)
        .bind(10, std::string_view(s.obsidian_notes_folder))
        .bind(11, std::string_view(s.obsidian_people_folder))
        .bind(12, std::string_view(s.obsidian_projects_folder))
        .bind_bool(13, s.obsidian_auto_export)
        .bind_bool(14, s.use_calendar)
        .bind_bool(15, s.live_transcription)
        .bind_bool(16, s.speaker_labels)
        .bind_bool(17, s.retain_audio)
        .bind(18, std::string_view(ai_text))
        .bind(19, std::int64_t{s.audio_retention_days});
    return update.run();
}

}  // namespace quorla::data
