// JSON forms of the records (exact text: key order, nulls, enumeration names, escapes), the
// readers of the three records that come back in, and the stored-value readers.

#include <gtest/gtest.h>

#include "core/json.h"
#include "data/records.h"

namespace quorla::data {
namespace {

// Checks records against JSON in both directions. text_of turns a record into a Json value and
// then into compact text, so the golden tests notice a changed key order, escape or default. parse
// goes the other way and supplies the readers with Json values. Small inputs pin what a missing
// key becomes, broken inputs pin the full error text, and records written and read back show that
// writer and reader agree. The AI settings are also read straight from text, which brings syntax
// errors and duplicate keys into their tests.
template <class T>
std::string text_of(const T& record) {
    return to_compact_json(Json(record));
}

// Expectations with ASSERT need a void function, so a bad input is recorded with EXPECT and a
// default Json is returned. The test then carries on without reading a value that is not there.
Json parse(std::string_view text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Json();
}

TEST(RecordJson, SessionGoldenForms) {
    Session full;
    full.id = "m1";
    full.title = "Q1 \"plan\"\t\\ caf\xc3\xa9 \x1f";
    full.started_at = "2026-01-31T09:05:07+00:00";
    full.audio_path = "/data/recordings/m1.wav";
    // A negative expiry is still a present value, so the key is written with -5 as it stands.
    full.audio_expires_at = -5;
    full.source = SessionSource::Calendar;
    full.status = "interrupted";
    full.notes = "line one\nline two\r";
    full.notes_revision = 3;
    full.audio_mode = "system_audio";
    // The adjacent literals join into a single line of text. ended_at and last_error were never
    // set and appear as null.
    EXPECT_EQ(text_of(full),
              R"({"id":"m1","title":"Q1 \"plan\"\t\\ café \u001f","started_at":"2026-01-31T09:05:07+00:00",)"
              R"("ended_at":null,"audio_path":"/data/recordings/m1.wav","audio_expires_at":-5,"source":"Calendar",)"
              R"("status":"interrupted","last_error":null,"notes":"line one\nline two\r","notes_revision":3,)"
              R"("audio_mode":"system_audio"})");

    // Without an expiry the key is left out altogether: 11 keys.
    EXPECT_EQ(text_of(Session{}),
              R"({"id":"","title":"","started_at":"","ended_at":null,"audio_path":null,"source":"Manual",)"
              R"("status":"ready","last_error":null,"notes":"","notes_revision":0,"audio_mode":"unknown"})");
}

TEST(RecordJson, OtherRecordGoldenForms) {
    // The end time is 2^64 - 1, the largest unsigned 64-bit value. It must be printed digit for
    // digit; passing through a double would round it. The revision is signed and may be negative.
    TranscriptSegment segment{"s1", "m1", 0, 18446744073709551615ull, "Hi \b\f", true, "SPEAKER_00", std::nullopt, -2};
    // Kept in a variable because the caption page below must embed exactly the same text for its
    // segment.
    const std::string segment_text =
        R"({"id":"s1","session_id":"m1","start_ms":0,"end_ms":18446744073709551615,"text":"Hi \b\f",)"
        R"("is_final":true,"speaker_id":"SPEAKER_00","speaker_name":null,"revision":-2})";
    EXPECT_EQ(text_of(segment), segment_text);

    EXPECT_EQ(text_of((LiveCaptionPage{{segment}, 42, true})),
              R"({"segments":[)" + segment_text + R"(],"cursor":42,"has_more":true})");
    // A page without segments writes an empty array, not null, so a consumer can loop over it
    // without a check.
    EXPECT_EQ(text_of(LiveCaptionPage{}), R"({"segments":[],"cursor":0,"has_more":false})");

    Session session;
    session.id = "m2";
    // With an expiry set, the optional key appears between audio_path and source, also when the
    // session is nested in a search result.
    session.audio_expires_at = 1769850000;
    EXPECT_EQ(text_of((SearchResult{session, "\xe2\x80\xa6 budget \xe2\x80\xa6"})),
              R"({"session":{"id":"m2","title":"","started_at":"","ended_at":null,"audio_path":null,)"
              R"("audio_expires_at":1769850000,"source":"Manual","status":"ready","last_error":null,"notes":"",)"
              R"("notes_revision":0,"audio_mode":"unknown"},"snippet":"… budget …"})");

    EXPECT_EQ(text_of((TranscriptVersion{7, "2026-02-01T08:00:00+00:00", 12})),
              R"({"id":7,"created_at":"2026-02-01T08:00:00+00:00","segment_count":12})");

    // Here a missing expiry is written as null, unlike in Session, where the key is dropped.
    // Changing one form to match the other would alter the output.
    EXPECT_EQ(
        text_of((RecordingStorage{"m3", "Standup", "2026-02-01T08:00:00+00:00", 1234, false, "ready", std::nullopt})),
        R"({"session_id":"m3","title":"Standup","started_at":"2026-02-01T08:00:00+00:00","bytes":1234,)"
        R"("has_transcript":false,"status":"ready","expires_at":null})");
    EXPECT_EQ(text_of((RecordingStorage{"m3", "", "", 0, true, "failed", 86400})),
              R"({"session_id":"m3","title":"","started_at":"","bytes":0,"has_transcript":true,"status":"failed",)"
              R"("expires_at":86400})");

    // The first literal uses the delimiter j because the text contains a closing parenthesis
    // followed by a quote, after "pasted", which would end a plain raw string too early.
    EXPECT_EQ(
        text_of((AISummary{"a1", "m1", "# Summary\n- one", "gpt-6.1-terra (pasted)", "2026-02-01T08:00:00+00:00"})),
        R"j({"id":"a1","session_id":"m1","content":"# Summary\n- one","model_used":"gpt-6.1-terra (pasted)",)j"
        R"("created_at":"2026-02-01T08:00:00+00:00"})");

    // Mixes set and unset optional fields, so the expected text shows a string or null in each
    // place, and the enumerations appear under their variant names.
    ActionItem item{"i1",
                    "m1",
                    "Send deck",
                    std::nullopt,
                    "Ada",
                    "2026-02-03",
                    ActionPriority::High,
                    ActionItemStatus::InProgress,
                    "2026-02-01T08:00:00+00:00",
                    std::nullopt,
                    false};
    EXPECT_EQ(text_of(item),
              R"({"id":"i1","session_id":"m1","title":"Send deck","description":null,"assigned_to":"Ada",)"
              R"("due_date":"2026-02-03","priority":"High","status":"InProgress",)"
              R"("created_at":"2026-02-01T08:00:00+00:00","completed_at":null,"archived":false})");

    // Pins the default values as well as the key names, so changing a default breaks this test.
    // The enumerations at the top level are written as names such as "Base", while those inside
    // "ai" use lower-case forms such as "chat_completions".
    EXPECT_EQ(text_of(UserSettings{}),
              R"({"model":"Base","language":"auto","export_format":"Markdown","audio_source":"Automatic",)"
              R"("automatic_summaries":false,"openai_model":"gpt-6.1-terra","ai":{"summary_method":"assistant",)"
              R"("assistant_client":"chatgpt","provider":"openai","anthropic_model":"claude-sonnet-5-5",)"
              R"("custom_model":"","custom_base_url":"","custom_protocol":"chat_completions",)"
              R"("custom_json_mode":false,"custom_token_field":"max_tokens"},"detect_meetings":true,)"
              R"("use_calendar":false,"reminder_timing":"at_due_date","obsidian_vault_path":null,)"
              R"("obsidian_notes_folder":"Meetings","obsidian_people_folder":"People",)"
              R"("obsidian_projects_folder":"Projects","obsidian_auto_export":false,"live_transcription":true,)"
              R"("speaker_labels":true,"retain_audio":true,"audio_retention_days":1})");
}

TEST(RecordJson, StoredValueReadersFallBack) {
    // Stored values use their own lower-case words, separate from the JSON variant names.
    EXPECT_EQ(action_priority_from_str("high"), ActionPriority::High);
    EXPECT_EQ(action_priority_from_str("low"), ActionPriority::Low);
    // "High" is the JSON spelling. These readers have no way to report an error, so mixing up the
    // two vocabularies silently gives Medium.
    EXPECT_EQ(action_priority_from_str("High"), ActionPriority::Medium);
    EXPECT_EQ(action_priority_from_str(""), ActionPriority::Medium);
    EXPECT_EQ(action_item_status_from_str("in_progress"), ActionItemStatus::InProgress);
    EXPECT_EQ(action_item_status_from_str("done"), ActionItemStatus::Done);
    // Only the exact word matches; a hyphen in place of the underscore falls back to Pending.
    EXPECT_EQ(action_item_status_from_str("in-progress"), ActionItemStatus::Pending);
    EXPECT_EQ(audio_source_from_str("system_audio"), AudioSource::SystemAudio);
    EXPECT_EQ(audio_source_from_str("both"), AudioSource::Both);
    // Matching is case-sensitive, and an unknown source falls back to Automatic, just as an empty
    // one does.
    EXPECT_EQ(audio_source_from_str("SYSTEM_AUDIO"), AudioSource::Automatic);
    EXPECT_EQ(audio_source_from_str(""), AudioSource::Automatic);
}

TEST(RecordJson, SegmentReaderDefaultsRevisionAndIgnoresUnknownKeys) {
    // The input leaves out both speaker keys and the revision, which read as absent, absent and 0.
    // The unknown "extra" key is skipped whatever its value.
    auto segment = transcript_segment_from_json(
        parse(R"({"id":"s1","session_id":"m1","start_ms":5,"end_ms":9,"text":"t","is_final":false,"extra":[1]})"));
    ASSERT_TRUE(segment) << segment.error();
    // The parentheses around the braced value are needed: without them the preprocessor would
    // split it at its commas into extra macro arguments.
    EXPECT_EQ(*segment, (TranscriptSegment{"s1", "m1", 5, 9, "t", false, std::nullopt, std::nullopt, 0}));

    // Each field holds a value other than its default, so a field dropped by either the writer or
    // the reader makes the comparison fail.
    TranscriptSegment full{"s2", "m1", 1, 2, "x", true, "SPEAKER_01", "Ada", 4};
    auto back = transcript_segment_from_json(Json(full));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full);
}

TEST(RecordJson, ReadersRefuseBadInputNamingTheKey) {
    // The three readers return different record types. Wrapping each as a function returning
    // Result<bool> lets them share one table, and the plain function pointer works because the
    // lambdas capture nothing.
    struct Case {
        const char* name;
        Result<bool> (*read)(const Json&);
        const char* input;
        const char* error;
    };
    // The record itself is discarded; only success or the reader's own message matters, and TRY
    // passes that message on unchanged.
    auto segment = [](const Json& j) -> Result<bool> {
        TRY(transcript_segment_from_json(j));
        return true;
    };
    auto item = [](const Json& j) -> Result<bool> {
        TRY(action_item_from_json(j));
        return true;
    };
    auto settings = [](const Json& j) -> Result<bool> {
        TRY(user_settings_from_json(j));
        return true;
    };
    // Holds no braces and no priority, so a case can append a key before closing the object, or
    // close it at once to test the missing field.
    const std::string item_base = R"("id":"i","session_id":"m","title":"t","status":"Done","created_at":"c")";
    const std::string settings_base =
        R"("model":"Base","language":"auto","export_format":"Txt","audio_source":"Both","detect_meetings":true,)"
        R"("use_calendar":false,"obsidian_notes_folder":"M","obsidian_people_folder":"P",)"
        R"("obsidian_projects_folder":"J","obsidian_auto_export":false)";
    // The table stores raw pointers from c_str(), so these strings are named variables that live
    // as long as the table. Temporaries would leave the pointers dangling.
    const std::string item_no_priority = "{" + item_base + "}";
    const std::string item_lower_priority = "{" + item_base + R"(,"priority":"high"})";
    const std::string settings_300 = "{" + settings_base + R"(,"audio_retention_days":300})";
    const std::string settings_null_ai = "{" + settings_base + R"(,"ai":null})";
    const std::string settings_bad_ai = "{" + settings_base + R"(,"ai":{"provider":"OpenAI"}})";
    // Readers stop at the first problem in field order: {"end_ms":1} is blamed on "id", and the
    // negative start time is reported although later keys are missing too. Days are limited to 0
    // to 255, so 300 is refused instead of wrapping to 44. Errors inside "ai" carry the outer key
    // as a prefix, and a null there is an error although the key may be left out.
    const Case cases[] = {
        {"not an object", segment, "[]", "invalid type: expected an object, found array"},
        {"first missing named", segment, R"({"end_ms":1})", R"(missing field "id")"},
        {"negative", segment, R"({"id":"s","session_id":"m","start_ms":-1})",
         R"(invalid value for "start_ms": -1 is negative)"},
        {"fraction", segment, R"({"id":"s","session_id":"m","start_ms":1.5})",
         R"(invalid type for "start_ms": expected a non-negative integer, found number)"},
        {"null text", segment, R"({"id":"s","session_id":"m","start_ms":1,"end_ms":2,"text":null})",
         R"(invalid type for "text": expected a string, found null)"},
        {"no priority", item, item_no_priority.c_str(), R"(missing field "priority")"},
        {"lower-case variant", item, item_lower_priority.c_str(),
         R"(unknown variant "high" for "priority", expected one of "High", "Medium", "Low")"},
        {"days 300", settings, settings_300.c_str(),
         R"(invalid value for "audio_retention_days": 300 is not between 0 and 255)"},
        {"ai null", settings, settings_null_ai.c_str(),
         R"(invalid value for "ai": invalid type: expected an object, found null)"},
        {"ai variant", settings, settings_bad_ai.c_str(),
         R"(invalid value for "ai": unknown variant "OpenAI" for "provider", expected one of "openai", "anthropic", "custom")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.read(parse(c.input));
        ASSERT_FALSE(result);
        // The whole message is compared, so rewording an error means changing this table too.
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(RecordJson, ItemReaderDefaultsArchived) {
    // due_date is null while description, assigned_to and completed_at are missing; both forms
    // read as absent. A missing archived reads as false.
    auto item = action_item_from_json(parse(
        R"({"id":"i","session_id":"m","title":"t","priority":"Low","status":"InProgress","created_at":"c","due_date":null})"));
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(*item, (ActionItem{"i", "m", "t", std::nullopt, std::nullopt, std::nullopt, ActionPriority::Low,
                                 ActionItemStatus::InProgress, "c", std::nullopt, false}));
}

TEST(RecordJson, SettingsReaderWithOnlyRequiredKeys) {
    auto settings = user_settings_from_json(
        parse(R"({"model":"Small","language":"fr","export_format":"Txt","audio_source":"SystemAudio",)"
              R"("detect_meetings":false,"use_calendar":true,"obsidian_notes_folder":"N","obsidian_people_folder":"P",)"
              R"("obsidian_projects_folder":"J","obsidian_auto_export":true,"audio_retention_days":0})"));
    ASSERT_TRUE(settings) << settings.error();
    // Starts from the defaults, so fields that the input leaves out, such as the AI block and the
    // speaker labels, are expected to keep them unless reset below.
    UserSettings want;
    want.model = WhisperModel::Small;
    want.language = "fr";
    want.export_format = ExportFormat::Txt;
    want.audio_source = AudioSource::SystemAudio;
    want.detect_meetings = false;
    want.use_calendar = true;
    want.obsidian_notes_folder = "N";
    want.obsidian_people_folder = "P";
    want.obsidian_projects_folder = "J";
    want.obsidian_auto_export = true;
    want.audio_retention_days = 0;  // the 1 to 30 range is the settings command's to enforce
    // Missing optional texts read as absent, not as their defaults.
    want.openai_model.reset();
    want.reminder_timing.reset();
    EXPECT_EQ(*settings, want);

    // Changes values in the nested AI block as well as an optional path, then writes and reads
    // them back. The optional texts left at their defaults are written out, so they return as
    // those values and not as absent.
    UserSettings changed;
    changed.ai.summary_method = ai::SummaryMethod::ApiKey;
    changed.ai.provider = ai::Provider::Custom;
    changed.ai.custom_json_mode = true;
    changed.obsidian_vault_path = "/vault";
    auto back = user_settings_from_json(Json(changed));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, changed);
}

TEST(AiSettingsJson, MissingKeysTakeDefaultsAndWrongValuesFail) {
    // An empty object is valid input and yields exactly the default settings.
    auto empty = ai::AiSettings::deserialize_text("{}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, ai::AiSettings{});

    auto partial = ai::AiSettings::deserialize_text(
        R"({"summary_method":"api_key","custom_protocol":"anthropic_messages","custom_token_field":"max_completion_tokens","unknown":1})");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(partial->summary_method, ai::SummaryMethod::ApiKey);
    EXPECT_EQ(partial->custom_protocol, ai::Protocol::AnthropicMessages);
    EXPECT_EQ(partial->custom_token_field, ai::TokenField::MaxCompletionTokens);
    // This key is not in the input, so its default shows that a partial object overrides only the
    // keys it names.
    EXPECT_EQ(partial->anthropic_model, "claude-sonnet-5-5");

    struct Case {
        const char* input;
        const char* error;
    };
    // Missing keys take defaults, but null is not treated as missing: it fails for the whole
    // object and for a single field. A repeated key is refused, so neither "openai" nor "custom"
    // quietly wins.
    const Case cases[] = {
        {"null", "invalid type: expected an object, found null"},
        {R"({"custom_json_mode":null})", R"(invalid type for "custom_json_mode": expected a boolean, found null)"},
        {R"({"custom_model":7})", R"(invalid type for "custom_model": expected a string, found number)"},
        {R"({"assistant_client":"gemini"})",
         R"(unknown variant "gemini" for "assistant_client", expected one of "chatgpt", "claude")"},
        {R"({"provider":"openai","provider":"custom"})", R"(duplicate key "provider")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = ai::AiSettings::deserialize_text(c.input);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // For text that is not JSON only the failure is required, not its wording.
    EXPECT_FALSE(ai::AiSettings::deserialize_text("not json"));
}

}  // namespace
}  // namespace quorla::data
