// The settings row: fresh defaults, forgiving reads of unrecognised stored values, reads that
// must fail, and whole-record writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Checks the single user_settings row from both sides: the store reads and writes it as a typed
// record, while a separate raw connection plants values the typed record cannot express and
// inspects the stored cells. Some odd values fall back to a default, but a wrong column type, an
// out-of-range number or broken JSON fails the whole read with an error naming the column. Opening
// the store is what puts the row in place, so raw updates come after open_store. A save writes the
// whole record at once, so a refused save must leave the row as it was.
TEST_F(StoreTest, FreshSettingsAreTheDefaults) {
    auto store = open_store();
    ASSERT_TRUE(store);
    auto settings = store->get_settings();
    ASSERT_TRUE(settings) << settings.error();
    // The row is filled by the table's column defaults and compared with a default-constructed
    // record, so the SQL defaults and the C++ member defaults have to be changed together.
    EXPECT_EQ(*settings, UserSettings{});
}

TEST_F(StoreTest, StoredValuesReadWithTheirFallbacks) {
    auto store = open_store();
    ASSERT_TRUE(store);
    struct Case {
        const char* assignment;
        void (*check)(const UserSettings&);
    };
    // Stored names match by exact case: 'Medium' reads as Base although 'medium' is a valid model.
    // A model id of nothing but white space, Unicode spaces included, counts as unset, yet '
    // my-model ' keeps its spaces. 4294967296 is 2^32, whose low 32 bits are zero: use_calendar
    // reads it as off while automatic_summaries reads it as on, so the two flags must not be
    // folded into one conversion.
    const Case cases[] = {
        {"model = 'tiny'", [](const UserSettings& s) { EXPECT_EQ(s.model, WhisperModel::Tiny); }},
        {"model = 'Medium'", [](const UserSettings& s) { EXPECT_EQ(s.model, WhisperModel::Base); }},
        {"model = 'large'", [](const UserSettings& s) { EXPECT_EQ(s.model, WhisperModel::Base); }},
        {"export_format = 'TXT'", [](const UserSettings& s) { EXPECT_EQ(s.export_format, ExportFormat::Markdown); }},
        {"audio_source = 'SYSTEM_AUDIO'",
         [](const UserSettings& s) { EXPECT_EQ(s.audio_source, AudioSource::Automatic); }},
        {"audio_source = 'both'", [](const UserSettings& s) { EXPECT_EQ(s.audio_source, AudioSource::Both); }},
        {"openai_model = '   '", [](const UserSettings& s) { EXPECT_EQ(s.openai_model, "gpt-6.1-terra"); }},
        {"openai_model = char(12288, 9, 160)",  // ideographic space, tab, no-break space
         [](const UserSettings& s) { EXPECT_EQ(s.openai_model, "gpt-6.1-terra"); }},
        {"openai_model = ' my-model '", [](const UserSettings& s) { EXPECT_EQ(s.openai_model, " my-model "); }},
        {"use_calendar = 'yes'", [](const UserSettings& s) { EXPECT_FALSE(s.use_calendar); }},
        {"use_calendar = 4294967296", [](const UserSettings& s) { EXPECT_FALSE(s.use_calendar); }},
        {"use_calendar = 7", [](const UserSettings& s) { EXPECT_TRUE(s.use_calendar); }},
        {"automatic_summaries = 4294967296", [](const UserSettings& s) { EXPECT_TRUE(s.automatic_summaries); }},
        {"ai_settings = '{\"summary_method\":\"api_key\"}'",
         [](const UserSettings& s) { EXPECT_EQ(s.ai.summary_method, ai::SummaryMethod::ApiKey); }},
        {"reminder_timing = NULL", [](const UserSettings& s) { EXPECT_EQ(s.reminder_timing, std::nullopt); }},
    };
    RawDb db = raw();
    for (const auto& c : cases) {
        // The checks run inside lambdas, so a failure points at the table above; the trace tells
        // which assignment was in force.
        SCOPED_TRACE(c.assignment);
        // Resets every column the cases touch, so one case's value cannot leak into the next. A
        // case on another column needs that column added here.
        db.exec(
            "UPDATE user_settings SET model = 'base', export_format = 'markdown', audio_source = 'automatic', "
            "openai_model = NULL, use_calendar = 0, automatic_summaries = 0, ai_settings = '{}', "
            "reminder_timing = 'at_due_date'");
        db.exec(std::string("UPDATE user_settings SET ") + c.assignment);
        auto settings = store->get_settings();
        ASSERT_TRUE(settings) << settings.error();
        c.check(*settings);
    }
}

TEST_F(StoreTest, UnreadableSettingsFailTheRead) {
    auto store = open_store();
    ASSERT_TRUE(store);
    RawDb db = raw();
    // Old rows could break the constraints a fresh table declares.
    db.exec("PRAGMA ignore_check_constraints = ON");
    struct Case {
        const char* assignment;
        const char* error;
    };
    // The index in each message is the zero-based position in the store's query, not in the table:
    // audio_retention_days is 18 here but 22 in a fresh table, so reordering that query changes
    // these texts. Column affinity cannot turn 'x' into an integer or a blob into text, so both
    // keep their own type. 'not json' fails at column 2 because after 'n' only the 'u' of null
    // could follow.
    const Case cases[] = {
        {"audio_retention_days = 300", "integer 300 out of range at index 18 (audio_retention_days)"},
        {"audio_retention_days = 'x'", "invalid column type text at index 18 (audio_retention_days), expected integer"},
        {"retain_audio = 'on'", "invalid column type text at index 16 (retain_audio), expected integer"},
        {"language = x'41'", "invalid column type blob at index 1 (language), expected text"},
        {"ai_settings = 'not json'",
         "could not convert column 17 (ai_settings) of type text: parse error at line 1, column 2: syntax error "
         "while parsing value - invalid literal; last read: 'no'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        db.exec(std::string("UPDATE user_settings SET ") + c.assignment);
        auto settings = store->get_settings();
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(), c.error);
        // Saving settings again replaces the unreadable value.
        ASSERT_TRUE(store->update_settings(UserSettings{}));
        // This also readies the next case: without a clean row, a value left by an earlier case
        // could fail the read first and hide the error under test.
        ASSERT_TRUE(store->get_settings());
    }
}

TEST_F(StoreTest, NullFlagsFailExceptUseCalendar) {
    // A settings table of an older version, whose flag columns still allowed NULL.
    raw().exec(
        "CREATE TABLE user_settings (id INTEGER PRIMARY KEY CHECK (id = 1), model TEXT NOT NULL DEFAULT 'base',"
        " language TEXT NOT NULL DEFAULT 'auto', export_format TEXT NOT NULL DEFAULT 'markdown',"
        " audio_source TEXT NOT NULL DEFAULT 'automatic', detect_meetings INTEGER, use_calendar INTEGER)");
    // Opening adds the columns and the row this old table lacks but leaves the existing flag
    // columns nullable, which is what lets the next update store NULL.
    auto store = open_store();
    ASSERT_TRUE(store);
    RawDb db = raw();
    db.exec("UPDATE user_settings SET detect_meetings = NULL, use_calendar = NULL");
    auto failed = store->get_settings();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "invalid column type null at index 6 (detect_meetings), expected integer");

    // Only detect_meetings is repaired. use_calendar is still NULL, so the read below succeeds by
    // taking that NULL as off.
    db.exec("UPDATE user_settings SET detect_meetings = 0");
    auto settings = store->get_settings();
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_FALSE(settings->detect_meetings);
    EXPECT_FALSE(settings->use_calendar);
}

TEST_F(StoreTest, SettingsWriteTheWholeRecord) {
    auto store = open_store();
    ASSERT_TRUE(store);
    RawDb db = raw();
    // These two columns are not part of UserSettings. They get values here so that the check below
    // can show a save leaves them alone.
    db.exec("UPDATE user_settings SET openai_api_key = 'legacy', outcome_email_app = 'mail'");

    // Each value set below differs from its default, so a field dropped by the save or by the read
    // breaks the round trip. The empty people folder must stay empty and not turn back into
    // "People".
    UserSettings s;
    s.model = WhisperModel::Medium;
    s.language = "sv";
    s.export_format = ExportFormat::Txt;
    s.audio_source = AudioSource::SystemAudio;
    s.automatic_summaries = true;
    s.openai_model = "gpt-custom";
    s.ai.summary_method = ai::SummaryMethod::ApiKey;
    s.ai.custom_base_url = "http://127.0.0.1:8080/v1";
    s.detect_meetings = false;
    s.use_calendar = true;
    s.reminder_timing = std::nullopt;
    s.obsidian_vault_path = "/home/u/Vault";
    s.obsidian_notes_folder = "Notes";
    s.obsidian_people_folder = "";
    s.obsidian_projects_folder = "Work";
    s.obsidian_auto_export = true;
    s.live_transcription = false;
    s.speaker_labels = false;
    s.retain_audio = false;
    s.audio_retention_days = 30;
    ASSERT_TRUE(store->update_settings(s));
    EXPECT_EQ(store->get_settings().value(), s);
    // Raw cells pin the stored spelling, which the round trip alone would not: an unset reminder
    // is SQL NULL rather than the column default, and the AI settings are written with all their
    // keys in a fixed order, including those never set here.
    EXPECT_THAT(
        db.rows("SELECT model, export_format, audio_source, automatic_summaries, reminder_timing, ai_settings, "
                "openai_api_key, outcome_email_app FROM user_settings"),
        ElementsAre(ElementsAre(
            "medium", "txt", "system_audio", "1", "NULL",
            R"({"summary_method":"api_key","assistant_client":"chatgpt","provider":"openai",)"
            R"("anthropic_model":"claude-sonnet-5-5","custom_model":"","custom_base_url":"http://127.0.0.1:8080/v1",)"
            R"("custom_protocol":"chat_completions","custom_json_mode":false,"custom_token_field":"max_tokens"})",
            "legacy", "mail")));

    // Automatic summaries exist only on the API-key route.
    s.ai.summary_method = ai::SummaryMethod::Assistant;
    // The record still asks for automatic summaries; only the method changed, and that alone makes
    // the flag read back as off.
    ASSERT_TRUE(store->update_settings(s));
    EXPECT_FALSE(store->get_settings().value().automatic_summaries);

    // An absent or empty model id is stored as given and reads as the default.
    for (std::optional<std::string> model : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        s.openai_model = model;
        ASSERT_TRUE(store->update_settings(s));
        // The coalesce makes NULL visible as text, so the absent id and the empty one are seen to
        // be stored differently even though both read as the default model.
        EXPECT_EQ(db.value("SELECT coalesce(openai_model, 'NULL') FROM user_settings"), model.value_or("NULL"));
        EXPECT_EQ(store->get_settings().value().openai_model, "gpt-6.1-terra");
    }

    // Out-of-range retention is refused by the table and changes nothing.
    const auto before = db.rows("SELECT * FROM user_settings");
    // The language changes along with the bad retention, so a partly applied save would show as
    // 'en' in the comparison below. 31 is one past the limit and is stopped by the table's CHECK,
    // as the error text shows.
    UserSettings too_long = s;
    too_long.language = "en";
    too_long.audio_retention_days = 31;
    auto refused = store->update_settings(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "CHECK constraint failed: audio_retention_days BETWEEN 1 AND 30");
    EXPECT_EQ(db.rows("SELECT * FROM user_settings"), before);
}

}  // namespace
}  // namespace quorla::data::testing
