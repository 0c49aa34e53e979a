// The desktop assistants' applications found by their desktop entries and started with
// `gio launch`, directly and through open_assistant_client.
#include <gtest/gtest.h>

#include "app/store_commands_fixture.h"
#include "assistant/setup.h"
#include "gio/desktop_env.h"
#include "platform/linux/gio_app_launcher.h"

namespace quorla {
namespace {

// codex.desktop exists in both the user's and the system's folder, so the first lookup shows which
// one wins; Claude's entry is in the system folder only, so the second shows that the search goes
// on there.
TEST(GioAssistantClients, FindsEntriesUserFirstAndLaunchesThem) {
    auto launcher = platform::make_gio_app_launcher();
    const auto root = testing::desktop_root();
    EXPECT_EQ(assistant_setup::app_path(launcher.get(), assistant_setup::AssistantClient::ChatGpt),
              root / "data/applications/codex.desktop");
    EXPECT_EQ(assistant_setup::app_path(launcher.get(), assistant_setup::AssistantClient::Claude),
              root / "system-data/applications/com.anthropic.claudefordesktop.desktop");
    const std::vector<std::string> none{"nothing.desktop"};
    EXPECT_EQ(launcher->desktop_entry(none), std::nullopt);

    // The launches file is shared by the whole test binary, so tests count from the lines already
    // there and not from zero.
    const std::size_t before = testing::launches().size();
    EXPECT_EQ(launcher->launch_desktop_entry(root / "data/applications/codex.desktop"),
              platform::EntryLaunch::Launched);
    auto lines = testing::wait_for_launches(before + 1);
    ASSERT_EQ(lines.size(), before + 1);
    // The line ends in a space because this entry passes no URI and the recorder script prints its
    // second argument empty.
    EXPECT_EQ(lines.back(), "codex.desktop ");
    EXPECT_EQ(launcher->launch_desktop_entry(root / "missing.desktop"), platform::EntryLaunch::Failed);
}

class GioAssistantCommands : public testing::StoreCommands {
protected:
    // Puts the real GIO launcher into the state that the commands use.
    GioAssistantCommands() { state().app_launcher = platform::make_gio_app_launcher(); }
};

TEST_F(GioAssistantCommands, OpensTheInstalledAssistant) {
    const std::size_t before = testing::launches().size();
    EXPECT_EQ(ok("open_assistant_client", {{"client", "claude"}}), nullptr);
    auto lines = testing::wait_for_launches(before + 1);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "claude ");
    // Without a launcher no application can be found, so the command refuses with the same advice
    // as for an assistant that is not installed.
    state().app_launcher = nullptr;
    EXPECT_EQ(refused("open_assistant_client", {{"client", "claude"}}),
              "Install the desktop assistant first, then refresh setup.");
}

}  // namespace
}  // namespace quorla
