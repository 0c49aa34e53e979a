// Settings and per-meeting cloud controls through the real dispatcher and a real store: the
// checks made before anything is saved, the fallbacks of missing keys, the clean-up wake-up,
// revision conflicts and the follow-up lock around a controls save.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/audio_cleanup_signal.h"
#include "app/store_commands_fixture.h"

namespace quorla::app {
namespace {

using testing::StoreCommands;

class Settings : public StoreCommands {
protected:
    Json defaults() { return ok("get_settings"); }
    Json with_api_key(Json settings, Json ai) {
        // The given object replaces the whole ai entry, so provider fields a test leaves out are
        // missing from the request rather than taken from the settings passed in.
        ai["summary_method"] = "api_key";
        settings["ai"] = std::move(ai);
        return settings;
    }

    // The counter is declared before the listener whose callback raises it, so the listener is
    // destroyed first and cannot touch a counter that is gone.
    std::atomic<int> m_wakes{0};
    AudioCleanupListener m_cleanup{[this] { ++m_wakes; }};
};

TEST_F(Settings, SavedSettingsReadBackAndWakeTheAudioCleanup) {
    Json settings = defaults();
    settings["model"] = "Small";
    settings["language"] = "de";
    settings["export_format"] = "Txt";
    settings["audio_source"] = "Both";
    settings["automatic_summaries"] = true;
    settings["openai_model"] = "gpt-custom";
    settings["reminder_timing"] = "one_day_before";
    settings["obsidian_vault_path"] = "/vault";
    settings["retain_audio"] = false;
    settings["audio_retention_days"] = 30;
    // The spaces around the model and the slash at the end of the URL are there on purpose: the
    // read below must return them untouched, even though a route built from them may need them
    // tidied.
    settings = with_api_key(settings, {{"provider", "custom"},
                                       {"custom_model", " local-model "},
                                       {"custom_base_url", "http://127.0.0.1:11434/v1/"},
                                       {"custom_protocol", "responses"}});
    EXPECT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
    EXPECT_EQ(m_wakes, 1);

    Json read = ok("get_settings");
    Json ai = read["ai"];
    // The ai entry is compared key by key, since the one sent names only some of its fields. What
    // remains must match as a whole, so a setting lost on the way to the store or back fails here.
    read.erase("ai");
    settings.erase("ai");
    EXPECT_EQ(read, settings);
    // The user's text is saved, not the route built from it.
    EXPECT_EQ(ai["summary_method"], "api_key");
    EXPECT_EQ(ai["provider"], "custom");
    EXPECT_EQ(ai["custom_model"], " local-model ");
    EXPECT_EQ(ai["custom_base_url"], "http://127.0.0.1:11434/v1/");
    EXPECT_EQ(ai["custom_protocol"], "responses");
}

TEST_F(Settings, MissingKeysTakeTheirFallbacks) {
    Json settings = defaults();
    for (const char* key : {"automatic_summaries", "openai_model", "ai", "reminder_timing", "obsidian_vault_path",
                            "live_transcription", "speaker_labels", "retain_audio", "audio_retention_days"})
        settings.erase(key);
    // Values away from the fallbacks are saved first. The second save then shows that a missing
    // key is reset and does not keep what was stored: the retention goes from 9 days to 1, and the
    // timing from "disabled" to null.
    Json stored = defaults();
    stored["live_transcription"] = false;
    stored["speaker_labels"] = false;
    stored["retain_audio"] = false;
    stored["audio_retention_days"] = 9;
    stored["reminder_timing"] = "disabled";
    ok("update_settings", {{"settings", stored}});

    ok("update_settings", {{"settings", settings}});
    Json read = ok("get_settings");
    EXPECT_EQ(read["live_transcription"], true);
    EXPECT_EQ(read["speaker_labels"], true);
    EXPECT_EQ(read["retain_audio"], true);
    EXPECT_EQ(read["audio_retention_days"], 1);
    EXPECT_EQ(read["automatic_summaries"], false);
    EXPECT_TRUE(read["reminder_timing"].is_null());
    EXPECT_EQ(read["ai"], defaults()["ai"]);
}

TEST_F(Settings, TheAssistantMethodSavesUnroutableProviderFieldsAndNoAutomaticSummaries) {
    Json settings = defaults();
    settings["automatic_summaries"] = true;
    // This endpoint could not be used with an API key, but the assistant method builds no route
    // from it, so the text is kept as entered. Automatic summaries are sent as true and stored as
    // false, without an error.
    settings["ai"] = {{"summary_method", "assistant"}, {"provider", "custom"}, {"custom_base_url", "ftp://x"}};
    ok("update_settings", {{"settings", settings}});
    Json read = ok("get_settings");
    EXPECT_EQ(read["automatic_summaries"], false);
    EXPECT_EQ(read["ai"]["custom_base_url"], "ftp://x");
    EXPECT_EQ(m_wakes, 1);
}

TEST_F(Settings, RefusedSettingsAreNotSavedAndDoNotWakeTheCleanup) {
    const Json before = defaults();
    // Both helpers change one value in a copy of the current settings, so a refusal can only come
    // from that value.
    auto retention = [&](int days) {
        Json s = before;
        s["audio_retention_days"] = days;
        return s;
    };
    auto language = [&](std::string code) {
        Json s = before;
        s["language"] = std::move(code);
        return s;
    };
    const std::string unknown_language =
        "Choose “auto” or a transcription language Whisper knows, as a code such as “en” or a name such as “english”.";
    struct Case {
        const char* name;
        Json settings;
        std::string error;
    };
    // The model case also sets a retention of 2 days, which is in range, so the model alone is at
    // fault. The language with a NUL is built with its length of 3; without it the string would
    // end at "en" and be accepted.
    const Case cases[] = {
        {"no retention", retention(0), "Keep audio for 1 to 30 days."},
        {"retention over a month", retention(31), "Keep audio for 1 to 30 days."},
        {"remote plain HTTP endpoint",
         with_api_key(before, {{"provider", "custom"}, {"custom_base_url", "http://10.0.0.5/v1"}}),
         "Use HTTPS for remote endpoints. HTTP is allowed for localhost, 127.0.0.1 or [::1]."},
        {"no endpoint", with_api_key(before, {{"provider", "custom"}}),
         "Enter a valid API base URL, including https:// and its API prefix (usually /v1)."},
        {"model with a tab", with_api_key(retention(2), {{"provider", "anthropic"}, {"anthropic_model", "claude\t"}}),
         "Enter a model ID (up to 200 characters)."},
        {"unknown language", language("zz"), unknown_language},
        {"capitalised auto", language("AUTO"), unknown_language},
        {"language with a NUL", language(std::string("en\0", 3)), unknown_language},
        {"huge language", language(std::string(100'000, 'e')), unknown_language},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused("update_settings", {{"settings", c.settings}}), c.error);
        // Reading everything back shows that a refused save stored none of its fields, not just
        // that the faulty one was left out.
        EXPECT_EQ(ok("get_settings"), before);
    }
    // Beyond a byte the record itself cannot be read.
    EXPECT_TRUE(refused("update_settings", {{"settings", retention(300)}})
                    .starts_with("invalid args `settings` for command `update_settings`: "));
    EXPECT_EQ(m_wakes, 0);

    // The bounds are inclusive.
    ok("update_settings", {{"settings", retention(1)}});
    EXPECT_EQ(m_wakes, 1);
    // Codes and full names are taken as whisper.cpp knows them, with spaces around trimmed.
    for (const char* known : {"en", " de ", "english", "auto", ""}) {
        SCOPED_TRACE(known);
        ok("update_settings", {{"settings", language(known)}});
        // The text is stored as typed: " de " comes back with its spaces, because trimming serves
        // the check alone. An empty language is accepted too.
        EXPECT_EQ(ok("get_settings")["language"], known);
    }
}

TEST_F(Settings, StoreFailuresCarryTheirPrefixes) {
    // Taken before the stored row is spoiled, since get_settings fails from then on and the update
    // below still needs a full set of settings to send.
    const Json settings = defaults();
    // An unreadable stored AI choice fails the read rather than falling back to defaults.
    raw_sql("UPDATE user_settings SET ai_settings = '{\"provider\":\"OpenAI\"}';");
    const std::string error = refused("get_settings");
    EXPECT_TRUE(error.starts_with("Failed to get settings: ")) << error;
    EXPECT_NE(error.find("OpenAI"), std::string::npos) << error;

    fail_writes("user_settings", "UPDATE");
    EXPECT_EQ(refused("update_settings", {{"settings", settings}}), "Failed to update settings: injected failure");
    // The clean-up is woken after a successful write, so a failed one must leave the count at 0.
    EXPECT_EQ(m_wakes, 0);
}

class CloudControls : public StoreCommands {
protected:
    static Json controls(Json changes = Json::object()) {
        // Every value but the revision differs from the defaults of a meeting without saved
        // controls, so a save that dropped a field would show. Entries in changes replace those of
        // the same name.
        Json c = {{"mode", "automatic"},
                  {"include_notes", false},
                  {"max_completion_tokens", 2000},
                  {"max_requests", 8},
                  {"revision", 0}};
        c.update(changes);
        return c;
    }
    Json save(Json c, const char* session = "m1") { return {{"sessionId", session}, {"controls", std::move(c)}}; }
};

TEST_F(CloudControls, AMeetingWithoutSavedControlsReadsTheDefaults) {
    // The answer is compared as text, so the order of the keys is checked along with their values.
    // Revision 0 stands for controls that were never saved, and a first save has to send it.
    EXPECT_EQ(ok("get_meeting_cloud_controls", {{"sessionId", "m1"}}).dump(),
              R"({"mode":"manual","include_notes":true,"max_completion_tokens":6000,"max_requests":1,"revision":0})");
    EXPECT_EQ(refused("get_meeting_cloud_controls", {{"sessionId", "nope"}}), "Meeting no longer exists");
}

TEST_F(CloudControls, ASaveRaisesTheRevisionAndAStaleOneChangesNothing) {
    Json saved = ok("save_meeting_cloud_controls", save(controls()));
    // The caller sends the revision it last read and gets back the next one, here 0 and then 1.
    EXPECT_EQ(saved, controls({{"revision", 1}}));
    EXPECT_EQ(ok("get_meeting_cloud_controls", {{"sessionId", "m1"}}), saved);

    // This sends revision 0 again while the store is at 1, as a second window with an old copy
    // would. It must be refused, or it would overwrite settings its user never saw.
    EXPECT_EQ(refused("save_meeting_cloud_controls", save(controls({{"mode", "local_only"}}))),
              "Cloud controls changed or the meeting was removed. Reload before saving.");
    EXPECT_EQ(ok("get_meeting_cloud_controls", {{"sessionId", "m1"}}), saved);

    // The limits' bounds are inclusive; a missing request limit saves 1.
    Json lower = controls({{"max_completion_tokens", 1000}, {"max_requests", 64}, {"revision", 1}});
    EXPECT_EQ(ok("save_meeting_cloud_controls", save(lower))["revision"], 2);
    Json upper = controls({{"mode", "manual"}, {"max_completion_tokens", 6000}, {"revision", 2}});
    // The stored limit is 64 at this point, so the 1 that comes back is the fallback for a missing
    // key and not the earlier value kept.
    upper.erase("max_requests");
    EXPECT_EQ(ok("save_meeting_cloud_controls", save(upper)),
              controls({{"mode", "manual"}, {"max_completion_tokens", 6000}, {"max_requests", 1}, {"revision", 3}}));
}

TEST_F(CloudControls, RefusedSavesLeaveTheControlsAsTheyWere) {
    const std::string output = "Choose an output limit between 1,000 and 6,000 tokens.";
    const std::string requests = "Choose a request limit between 1 and 64 for this meeting.";
    const std::string conflict = "Cloud controls changed or the meeting was removed. Reload before saving.";
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    // 999 and 6001 lie one step outside the token range, and 0 and 65 one step outside the request
    // range. The bounds 1,000, 6,000, 1 and 64 are themselves accepted in the test above.
    const Case cases[] = {
        {"output limit too low", save(controls({{"max_completion_tokens", 999}})), output},
        {"output limit too high", save(controls({{"max_completion_tokens", 6001}})), output},
        {"no requests", save(controls({{"max_requests", 0}})), requests},
        {"too many requests", save(controls({{"max_requests", 65}})), requests},
        {"both wrong: the output limit is named", save(controls({{"max_completion_tokens", 0}, {"max_requests", 0}})),
         output},
        {"revision from the future", save(controls({{"revision", 4}})), conflict},
        // Not "Meeting no longer exists": the one check cannot tell the two apart.
        {"unknown meeting", save(controls(), "nope"), conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused("save_meeting_cloud_controls", c.args), c.error);
        // Revision 0 means that m1 still has no saved controls, so no case wrote anything, not
        // even the one aimed at another meeting.
        EXPECT_EQ(ok("get_meeting_cloud_controls", {{"sessionId", "m1"}})["revision"], 0);
    }
    // Mode names are matched by case. A name that does not match fails while the arguments are
    // read, before the limits are checked, hence the different error.
    EXPECT_TRUE(refused("save_meeting_cloud_controls", save(controls({{"mode", "Automatic"}})))
                    .starts_with("invalid args `controls` for command `save_meeting_cloud_controls`: "));
}

TEST_F(CloudControls, ASaveWaitsForARelayDeliveryInProgress) {
    std::unique_lock delivery(state().follow_up_lock);
    // The save runs on a thread of its own because it blocks on the lock this thread holds; a
    // direct call would wait for ever.
    auto saving =
        std::async(std::launch::async, [&] { return harness.call("save_meeting_cloud_controls", save(controls())); });
    // An EXPECT, so the test goes on to the unlock even if it fails. Returning early would hang:
    // saving is destroyed before delivery, and the future of std::async waits for its task, which
    // waits for the lock.
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    delivery.unlock();
    auto saved = saving.get();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["revision"], 1);
}

TEST_F(CloudControls, StoreFailuresAreTheirTextAlone) {
    fail_writes("meeting_cloud_controls", "INSERT");
    // Unlike the settings commands, these put no "Failed to" prefix before the store's text.
    EXPECT_EQ(refused("save_meeting_cloud_controls", save(controls())), "injected failure");
    raw_sql("DROP TABLE meeting_cloud_controls;");
    EXPECT_EQ(refused("get_meeting_cloud_controls", {{"sessionId", "m1"}}), "no such table: meeting_cloud_controls");
}

}  // namespace
}  // namespace quorla::app
