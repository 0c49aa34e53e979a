// The assistant set-up and sharing commands through the real dispatcher, with the built
// program as the bridge the set-up points at.
#include <gtest/gtest.h>

#include <fstream>

#include "app/store_commands_fixture.h"
#include "assistant/setup.h"
#include "platform/fakes/fake_app_launcher.h"
#include "support/scoped_env.h"

namespace quorla::testing {
namespace {

namespace fs = std::filesystem;

// Sends the set-up, connection, launch and sharing commands through the dispatcher and compares
// their replies and refusal texts word for word. The fixture points the program path at the built
// binary, HOME at a temporary directory and the launcher at a fake, so the configuration lands
// under that directory and no real application starts. Tests change this shared state between
// calls, and later steps rest on earlier ones: an installation needs the revision from a plan, and
// a launch needs desktop entries set beforehand.
class AssistantSetupCommands : public StoreCommands {
protected:
    // Member initializers have run by now, so the launcher and m_home exist. The state shares the
    // launcher with the fixture, which lets a test script and inspect the same object the commands
    // use.
    AssistantSetupCommands() {
        state().executable_path = [] { return Result<fs::path>(fs::path(QUORLA_BINARY)); };
        state().app_launcher = launcher;
        fs::create_directories(m_home.path());
    }

    Json client(const char* name) { return {{"client", name}}; }

    // Must stay above m_home_env, whose initializer reads its path. Members are destroyed in
    // reverse order, so the environment guards go before the directory they point to.
    TempDir m_home;
    ScopedEnv m_home_env{"HOME", m_home.path().string()};
    // With no value here or for XDG_CONFIG_HOME, the developer's own shell cannot move the files
    // away from the directories the tests expect under HOME.
    ScopedEnv m_codex_env{"CODEX_HOME", std::nullopt};
    ScopedEnv m_xdg_env{"XDG_CONFIG_HOME", std::nullopt};
    std::shared_ptr<platform::FakeAppLauncher> launcher = std::make_shared<platform::FakeAppLauncher>();
};

TEST_F(AssistantSetupCommands, PlanInstallAndPlanAgain) {
    Json plan = ok("get_assistant_setup", client("chatgpt"));
    const std::string config = (m_home.path() / ".codex/config.toml").string();
    // Gathered in iteration order, so the comparison checks the order of the reply's fields as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : plan.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"client", "app_installed", "configured", "replacing", "config_path",
                                              "revision", "configuration", "cli_command"}));
    EXPECT_EQ(plan["cli_command"], nullptr);
    EXPECT_EQ(plan["client"], "chatgpt");
    EXPECT_EQ(plan["app_installed"], false);
    EXPECT_EQ(plan["config_path"], config);
    EXPECT_EQ(plan["configuration"], assistant_setup::configurations(QUORLA_BINARY, state().data_dir).toml);

    Json saved = ok("install_assistant_setup", {{"client", "chatgpt"}, {"revision", plan["revision"]}});
    EXPECT_EQ(
        saved,
        Json::parse(
            R"({"backup_path":null,"message":"Setup saved. Restart your desktop assistant, then enable Quorla and select meetings below."})"));
    EXPECT_EQ(ok("get_assistant_setup", client("chatgpt"))["configured"], true);
    // The same revision a second time: the first installation rewrote the configuration, so the
    // revision is out of date and nothing is written.
    EXPECT_EQ(refused("install_assistant_setup", {{"client", "chatgpt"}, {"revision", plan["revision"]}}),
              "The assistant configuration changed. Refresh setup before saving; no changes were made.");

    launcher->set_desktop_entries({{"claude.desktop", "/usr/share/applications/claude.desktop"}});
    fs::create_directories(m_home.path() / ".config/Claude");
    // The trailing comma makes this invalid JSON. The unnamed stream closes at the end of the
    // statement, so the text is on disk before the command reads it.
    std::ofstream(m_home.path() / ".config/Claude/claude_desktop_config.json") << R"({"a": 1,})";
    EXPECT_EQ(refused("get_assistant_setup", client("claude")),
              "Claude’s configuration is not valid JSON. Fix it before using automatic setup; no changes were made.");
    std::ofstream(m_home.path() / ".config/Claude/claude_desktop_config.json") << R"({"a": 1})";
    plan = ok("get_assistant_setup", client("claude"));
    EXPECT_EQ(plan["app_installed"], true);
    EXPECT_EQ(plan["replacing"], false);
    // The Claude command-line tool reads no desktop file: once it is installed, the plan carries
    // the command that registers the same entry with it.
    ScopedEnv path{"PATH", (m_home.path() / "no-tools").string()};
    // PATH names a directory that the test does not create, so a claude tool installed on the test
    // machine is not picked up.
    EXPECT_EQ(ok("get_assistant_setup", client("claude"))["cli_command"], nullptr);
    fs::create_directories(m_home.path() / ".local/bin");
    std::ofstream(m_home.path() / ".local/bin/claude") << "#!/bin/sh\n";
    // A file written by a stream has no execute permission; it is added before the tool is looked
    // for.
    fs::permissions(m_home.path() / ".local/bin/claude", fs::perms::owner_all);
    // Found under HOME although PATH does not list .local/bin.
    EXPECT_EQ(ok("get_assistant_setup", client("claude"))["cli_command"],
              assistant_setup::claude_cli_command(QUORLA_BINARY, state().data_dir));
    EXPECT_EQ(ok("get_assistant_setup", client("chatgpt"))["cli_command"], nullptr);

    EXPECT_TRUE(refused("install_assistant_setup", client("claude")).starts_with("invalid args `revision`"));
    EXPECT_TRUE(refused("get_assistant_setup", client("copilot")).starts_with("invalid args `client`"));
    // The commands below ask for the path again, so the replaced function takes effect at once.
    // Three of them answer with their own text, while get_assistant_settings passes the error
    // through.
    state().executable_path = [] { return Result<fs::path>(fail("gone")); };
    EXPECT_EQ(refused("get_assistant_setup", client("claude")), "Could not locate Quorla");
    EXPECT_EQ(refused("install_assistant_setup", {{"client", "claude"}, {"revision", plan["revision"]}}),
              "Could not locate Quorla");
    EXPECT_EQ(refused("check_assistant_connection"), "Could not locate Quorla");
    EXPECT_EQ(refused("get_assistant_settings"), "gone");
}

TEST_F(AssistantSetupCommands, ConnectionCheckAgainstTheBuiltProgram) {
    // As many tools as the reviewed list of the bridge's tools holds.
    std::ifstream list(std::string(QUORLA_SOURCE_DIR_PATH) + "/tests/fixtures/bridge/tools_list.json");
    // Parsing without exceptions turns a missing or broken file into a discarded value, which is
    // no object, so the next line stops the test instead of a throw.
    const Json reviewed = Json::parse(list, nullptr, false);
    ASSERT_TRUE(reviewed.is_object() && reviewed["tools"].is_array());
    Json healthy = Json::parse(
        R"({"healthy":true,"tool_count":0,"message":"Quorla’s local connection responds. To verify the assistant, use the test prompt after restarting it."})");
    healthy["tool_count"] = reviewed["tools"].size();
    EXPECT_EQ(ok("check_assistant_connection"), healthy);
    // No meeting database: the bridge ends at once with nothing on its output.
    TempDir empty;
    state().data_dir = empty.path();
    EXPECT_EQ(
        ok("check_assistant_connection"),
        Json::parse(
            R"({"healthy":false,"tool_count":0,"message":"The local bridge did not return the expected tools. Refresh setup and retry."})"));
}

TEST_F(AssistantSetupCommands, OpeningTheAssistantApplication) {
    EXPECT_EQ(refused("open_assistant_client", client("chatgpt")),
              "Install the desktop assistant first, then refresh setup.");
    // Of these two entries the second is launched, so the choice is not simply the first in the
    // list.
    launcher->set_desktop_entries(
        {{"com.openai.codex.desktop", "/apps/com.openai.codex.desktop"}, {"codex.desktop", "/apps/codex.desktop"}});
    EXPECT_EQ(ok("open_assistant_client", client("chatgpt")), nullptr);
    EXPECT_EQ(launcher->entry_launches(), std::vector<fs::path>{"/apps/codex.desktop"});
    // The entry is still found, but the launch itself fails. NotStarted and Failed lead to
    // different texts.
    launcher->answer_entry_launches_with(platform::EntryLaunch::NotStarted);
    EXPECT_EQ(refused("open_assistant_client", client("chatgpt")), "Could not open the desktop assistant");
    launcher->answer_entry_launches_with(platform::EntryLaunch::Failed);
    EXPECT_EQ(refused("open_assistant_client", client("chatgpt")), "The desktop assistant could not be opened");
    EXPECT_EQ(refused("open_assistant_client", client("claude")),
              "Install the desktop assistant first, then refresh setup.");
}

TEST_F(AssistantSetupCommands, SharingSettings) {
    const auto snippets = assistant_setup::configurations(QUORLA_BINARY, state().data_dir);
    Json expected = {{"preferences", {{"enabled", false}, {"allow_drafts", false}, {"revision", 0}}},
                     {"shared_ids", Json::array()},
                     {"audit", Json::array()},
                     {"claude_config", snippets.json},
                     {"desktop_config", snippets.toml}};
    EXPECT_EQ(ok("get_assistant_settings").dump(), expected.dump());

    const Json preferences = {{"enabled", true}, {"allow_drafts", true}, {"revision", 0}};
    EXPECT_EQ(ok("save_assistant_settings", {{"preferences", preferences}}),
              Json::parse(R"({"enabled":true,"allow_drafts":true,"revision":1})"));
    // Still carries revision 0 while the first save raised the stored one to 1, so it is refused
    // as out of date.
    Json second = preferences;
    second["allow_drafts"] = false;
    EXPECT_EQ(refused("save_assistant_settings", {{"preferences", second}}),
              "Connection settings changed. Reload before saving.");
    Json no_revision = {{"enabled", false}, {"allow_drafts", false}};
    EXPECT_TRUE(refused("save_assistant_settings", {{"preferences", no_revision}})
                    .starts_with("invalid args `preferences` for command `save_assistant_settings`: "));
    EXPECT_EQ(ok("get_assistant_settings")["preferences"],
              Json::parse(R"({"enabled":true,"allow_drafts":true,"revision":1})"));

    // Sharing twice leaves one entry, and unsharing an id that was not shared succeeds without
    // effect.
    EXPECT_EQ(ok("set_meeting_shared", {{"sessionId", "m1"}, {"shared", true}}), nullptr);
    EXPECT_EQ(ok("set_meeting_shared", {{"sessionId", "m1"}, {"shared", true}}), nullptr);
    EXPECT_EQ(ok("set_meeting_shared", {{"sessionId", "never"}, {"shared", false}}), nullptr);
    EXPECT_EQ(ok("get_assistant_settings")["shared_ids"], Json::array({"m1"}));
}

}  // namespace
}  // namespace quorla::testing
