/*
 * Runs open_with_app against a fake launcher: text that is no URI fails and starts nothing, a
 * mailto link opens, and an unavailable preferred calendar app gives its own message.
 */
#include "outcomes/outcome_apps.h"

#include <gtest/gtest.h>

#include "platform/fakes/fake_app_launcher.h"

namespace quorla::outcomes {
namespace {

TEST(OpenWithApp, AUriTheSystemRefusesIsNeverLaunched) {
    platform::FakeAppLauncher launcher;
    EXPECT_EQ(
        open_with_app(launcher, "no scheme here", data::Channel::Email, std::nullopt, std::chrono::seconds(5)).error(),
        "Could not open the draft.");
    // Has to come before the next call, which may add a launch.
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_TRUE(open_with_app(launcher, "mailto:a@b", data::Channel::Email, std::nullopt, std::chrono::seconds(5)));
    EXPECT_EQ(
        open_with_app(launcher, "file:///x.ics", data::Channel::Calendar, "gone", std::chrono::seconds(5)).error(),
        "Your preferred calendar app is unavailable. Choose a calendar app in Settings \u2192 Default apps.");
}

}  // namespace
}  // namespace quorla::outcomes
