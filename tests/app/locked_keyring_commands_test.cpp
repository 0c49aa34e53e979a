// The key commands over the real keyring while the desktop keeps it locked: gnome-keyring on a
// private session bus, locked over the bus as a locked screen does, with an unlock prompt that
// is dismissed at once (no display). A locked keyring must never read as an empty one.
#include <gtest/gtest.h>

#include "app/credential_stores.h"
#include "app/store_commands_fixture.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_session.h"
#include "support/mock_provider.h"

namespace quorla::testing {
namespace {

constexpr const char* kLockedText =
    "Keyring access failed (code 2). Unlock your login keyring and allow Quorla access, then retry in Settings. Cloud "
    "summaries are unavailable until access succeeds.";

class LockedKeyringCommands : public StoreCommands {
protected:
    void SetUp() override {
        ASSERT_EQ(session.error(), "");
        app::build_credential_stores(state(), platform::make_libsecret_secret_store());
        Json settings = ok("get_settings");
        settings["ai"]["summary_method"] = "api_key";
        settings["ai"]["provider"] = "custom";
        settings["ai"]["custom_base_url"] = mock.base_url();
        settings["ai"]["custom_model"] = "mock-model";
        settings["ai"]["custom_protocol"] = "chat_completions";
        ASSERT_TRUE(ok("update_settings", {{"settings", settings}}).is_null());
        scope = ok("get_ai_credential_status")["scope"];
        ASSERT_TRUE(ok("save_ai_api_key", {{"apiKey", "sk-custom-locked"}, {"expectedScope", scope}}).is_null());
        ASSERT_TRUE(ok("save_api_key", {{"apiKey", "sk-proj-locked"}}).is_null());

        data::TranscriptSegment segment;
        segment.id = "s1";
        segment.session_id = "m1";
        segment.end_ms = 30'000;
        segment.text = "We agreed on the plan.";
        segment.is_final = true;
        ASSERT_TRUE(store().replace_transcript("m1", {segment}));
    }
    void TearDown() override { EXPECT_EQ(session.unlock(), ""); }

    Result<Json> summarize() {
        auto preview = call("preview_cloud_summary", {{"sessionId", "m1"}});
        if (!preview) return preview;
        return call("regenerate_summary", {{"sessionId", "m1"}, {"reviewToken", (*preview)["review_token"]}});
    }

    const KeyringSession& session = KeyringSession::shared();
    MockProvider mock;
    std::string scope;
};

TEST_F(LockedKeyringCommands, EveryKeyActionSaysTheKeyringIsLockedAndLosesNothing) {
    ASSERT_EQ(session.lock(), "");

    EXPECT_EQ(ok("get_ai_credential_status"),
              (Json{{"configured", false}, {"migration_pending", false}, {"error", kLockedText}, {"scope", scope}}));
    EXPECT_EQ(ok("get_credential_status"),
              (Json{{"configured", false}, {"migration_pending", false}, {"error", kLockedText}}));
    auto summary = summarize();
    ASSERT_FALSE(summary) << summary->dump();
    EXPECT_EQ(summary.error(), kLockedText);
    const Json models = ok("list_summary_models", {{"force", true}});
    EXPECT_EQ(models["error"], kLockedText) << models;
    EXPECT_EQ(models["stale"], true);
    EXPECT_EQ(refused("remove_ai_api_key", {{"expectedScope", scope}}), kLockedText);
    EXPECT_EQ(refused("remove_api_key"), kLockedText);
    // A save must not slip a second item beside the locked one.
    EXPECT_EQ(refused("save_ai_api_key", {{"apiKey", "sk-custom-new"}, {"expectedScope", scope}}), kLockedText);
    EXPECT_EQ(mock.requests().size(), 0u);

    // Unlocked, as when the user answers the prompt: the keys are still there, unchanged, and
    // the same actions succeed.
    ASSERT_EQ(session.unlock(), "");
    EXPECT_EQ(ok("get_ai_credential_status"),
              (Json{{"configured", true}, {"migration_pending", false}, {"error", nullptr}, {"scope", scope}}));
    // The OpenAI store keeps the failure of its last change until a change or its retry succeeds.
    EXPECT_EQ(ok("get_credential_status"),
              (Json{{"configured", true}, {"migration_pending", false}, {"error", kLockedText}}));
    EXPECT_TRUE(ok("retry_credential_migration").is_null());
    EXPECT_EQ(ok("get_credential_status"),
              (Json{{"configured", true}, {"migration_pending", false}, {"error", nullptr}}));
    MockScript answer;
    answer.model_text =
        R"j({"summary_markdown":"### Overview\nAgreed [00:00](#segment-s1).","session_title":"Plan","action_items":[]})j";
    mock.push(answer);
    auto made = summarize();
    ASSERT_TRUE(made) << made.error();
    const Json listed = ok("list_summary_models", {{"force", true}});
    EXPECT_TRUE(listed["error"].is_null()) << listed;
    ASSERT_EQ(mock.requests().size(), 2u);
    for (const auto& request : mock.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer sk-custom-locked");

    EXPECT_TRUE(ok("remove_ai_api_key", {{"expectedScope", scope}}).is_null());
    EXPECT_TRUE(ok("remove_api_key").is_null());
    EXPECT_EQ(ok("get_ai_credential_status")["configured"], false);
    EXPECT_EQ(ok("get_credential_status")["configured"], false);
}

}  // namespace
}  // namespace quorla::testing
