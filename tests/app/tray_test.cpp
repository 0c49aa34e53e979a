/*
 * Drives a system tray icon and its menu through a fake tray and an app harness. Menu choices send
 * events to the interface, bring the window forward or end the application, and choosing the
 * record item leaves its own label alone. That label changes by command, or by a refresh that
 * reads the shared recording state behind its mutex. A refresh is posted to the shell, so a test
 * sees its effect only after pumping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_harness.h"
#include "app/tray.h"
#include "platform/fakes/fake_tray.h"

namespace quorla::app::tray {
namespace {

using namespace std::chrono_literals;

class TrayTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a created
    // tray.
    void SetUp() override {
        state = &harness.manage_state();
        ASSERT_TRUE(create_tray(harness.app, tray.factory()));
    }

    // The lock lasts for this one statement and is free again before a menu choice tries to take
    // it.
    void set_recording(bool recording) { state->recording->lock()->is_recording = recording; }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& [name, payload] : harness.shell.events()) {
            EXPECT_TRUE(payload.is_null()) << name;
            names.push_back(name);
        }
        return names;
    }

    testing::AppHarness harness;
    platform::FakeTray tray;
    AppState* state = nullptr;
};

TEST_F(TrayTest, BuildsTheMenuInOrder) {
    const auto& spec = tray.spec();
    ASSERT_TRUE(spec);
    std::vector<std::pair<std::string, std::string>> menu;
    for (const auto& entry : spec->menu) menu.emplace_back(entry.id, entry.label);
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{{"show", "Show Quorla"},
                                                                      {"", ""},
                                                                      {"record", "Start Recording"},
                                                                      {"settings", "Settings…"},
                                                                      {"", ""},
                                                                      {"quit", "Quit Quorla"}}));
    EXPECT_EQ(spec->tooltip, "Quorla");
    // A PNG whose header says 32 x 32, 8-bit RGBA.
    ASSERT_GT(spec->icon_png.size(), 26u);
    // The PNG signature spells its name in bytes 1 to 3. Width fills bytes 16 to 19 and height 20
    // to 23, high byte first, so 32 shows in the last of each; colour type 6 in byte 25 is RGBA.
    EXPECT_EQ(std::string(spec->icon_png.begin() + 1, spec->icon_png.begin() + 4), "PNG");
    EXPECT_EQ(spec->icon_png[19], 32);
    EXPECT_EQ(spec->icon_png[23], 32);
    EXPECT_EQ(spec->icon_png[25], 6);
}

TEST_F(TrayTest, RecordLabelFollowsTheReportedState) {
    // The label shows what the interface reports, whatever actually records.
    ASSERT_TRUE(harness.call("update_tray_recording_state", {{"isRecording", true}}));
    EXPECT_EQ(tray.label("record"), "Stop Recording");
    ASSERT_TRUE(harness.call("update_tray_recording_state", {{"isRecording", false}}));
    EXPECT_EQ(tray.label("record"), "Start Recording");

    tray.fail_set_label = "indicator gone";
    auto failed = harness.call("update_tray_recording_state", {{"isRecording", true}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to update tray menu: indicator gone");
}

TEST_F(TrayTest, RefreshReadsTheRecordingStateUnlessTheMutexIsBusy) {
    // Sets a label that disagrees with the state, which is not recording, so a refresh that gets
    // through is bound to show.
    ASSERT_TRUE(set_recording_label(harness.app, true));
    {
        // Pumping happens inside the lock's scope, so work posted by the refresh would also meet
        // the busy mutex. The label then stays as it was.
        auto busy = state->recording->lock();
        refresh_recording_menu(harness.app);
        harness.shell.pump();
    }
    EXPECT_EQ(tray.label("record"), "Stop Recording");

    refresh_recording_menu(harness.app);
    EXPECT_EQ(tray.label("record"), "Stop Recording");  // only posted so far
    harness.shell.pump();
    EXPECT_EQ(tray.label("record"), "Start Recording");
}

TEST_F(TrayTest, RecordItemAsksTheInterfaceToStartOrStop) {
    tray.choose("record");
    set_recording(true);
    tray.choose("record");
    {
        // Busy mutex: the tray cannot tell, so it asks for a start.
        auto busy = state->recording->lock();
        tray.choose("record");
    }
    tray.choose("unknown");
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"tray-start-recording", "tray-stop-recording", "tray-start-recording"}));
    EXPECT_EQ(tray.label("record"), "Start Recording");  // the tray never changes it itself
}

TEST_F(TrayTest, ShowAndSettingsBringTheWindowToTheFront) {
    auto& window = harness.shell.main_window();
    tray.choose("show");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_TRUE(event_names().empty());

    // Cleared so that the second list holds only what choosing settings does.
    window.calls.clear();
    tray.choose("settings");
    EXPECT_EQ(event_names(), std::vector<std::string>{"tray-open-settings"});
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(TrayTest, QuitEndsTheApplicationWithStatusZero) {
    tray.choose("quit");
    EXPECT_EQ(harness.shell.pump_until_exit(5s), 0);
}

// Stands outside the fixture, whose SetUp requires creation to succeed. After a failure the app
// holds no tray.
TEST(TrayCreation, ReportsTheShellsError) {
    testing::AppHarness harness;
    platform::FakeTray tray;
    tray.fail_create = "no display";
    auto created = create_tray(harness.app, tray.factory());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "no display");
    EXPECT_EQ(harness.app.tray(), nullptr);
    // Without a tray the label command succeeds doing nothing.
    EXPECT_TRUE(set_recording_label(harness.app, true));
}

}  // namespace
}  // namespace quorla::app::tray
