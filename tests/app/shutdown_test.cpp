// Closing hides while a tray host shows the icon and quits without one; quitting waits for
// running pipelines, within limits.
#include "app/shutdown.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>

#include "app/tray.h"
#include "assistant/runs.h"
#include "support/app_harness.h"
#include "detection/meeting_detector.h"
#include "platform/fakes/fake_tray.h"
#include "support/poll.h"
#include "support/sanitizer.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

class Shutdown : public ::testing::Test {
protected:
    explicit Shutdown(ExitWaiterTiming timing = {.deadline = 10s, .poll = 5ms})
        : harness(build_command_registry(), timing) {}

    // A recording begun as start_recording would.
    StopFlag begin(const std::string& id) {
        auto recording = state.recording->lock();
        return recording->begin_session(id).value();
    }
    void finish(const std::string& id) { state.recording->lock()->finish_session(id); }

    AppHarness harness;
    AppState& state = harness.manage_state();
    platform::FakeShell& shell = harness.shell;
};

TEST_F(Shutdown, ClosingTheWindowHidesItAndKeepsTheApplication) {
    platform::FakeTray tray;
    ASSERT_TRUE(tray::create_tray(harness.app, tray.factory()));
    ASSERT_TRUE(shell.main_window().show());
    EXPECT_FALSE(shell.close_window());
    EXPECT_FALSE(shell.main_window().is_visible());
    shell.pump();
    EXPECT_FALSE(shell.exit_status());
    EXPECT_FALSE(state.exiting);
}

// Where nothing could bring a hidden window back, closing it is the system's quit request.
TEST_F(Shutdown, ClosingTheWindowWithoutATrayHostQuits) {
    struct Case {
        const char* what;
        bool tray_built;
        bool recording;
    };
    for (const Case& c : {Case{"a tray no host shows", true, false}, Case{"no tray at all", false, false},
                          Case{"a tray no host shows, while recording", true, true}}) {
        SCOPED_TRACE(c.what);
        AppHarness local(build_command_registry(), {.deadline = 10s, .poll = 5ms});
        AppState& local_state = local.manage_state();
        platform::FakeTray tray;
        tray.shown = false;
        if (c.tray_built) {
            ASSERT_TRUE(tray::create_tray(local.app, tray.factory()));
        }
        StopFlag flag;
        if (c.recording) flag = local_state.recording->lock()->begin_session("m1").value();
        ASSERT_TRUE(local.shell.main_window().show());
        EXPECT_FALSE(local.shell.close_window());
        EXPECT_TRUE(local.shell.main_window().is_visible());  // on screen until the program ends
        if (c.recording) {
            local.shell.pump();
            EXPECT_FALSE(local.shell.exit_status());  // the recording is saved first
            EXPECT_TRUE(flag->load());
            local_state.recording->lock()->finish_session("m1");
        }
        EXPECT_EQ(local.shell.pump_until_exit(2s), 0);
        EXPECT_TRUE(local_state.exiting);
    }
}

TEST_F(Shutdown, ReopenShowsAHiddenWindowUnminimizedAndFocused) {
    shell.main_window().minimized = true;
    shell.reopen();
    EXPECT_THAT(shell.main_window().calls, ::testing::ElementsAre("show", "unminimize", "focus"));
    EXPECT_TRUE(shell.main_window().is_visible());

    shell.main_window().calls.clear();
    shell.reopen();  // already visible: nothing happens
    EXPECT_TRUE(shell.main_window().calls.empty());
}

TEST_F(Shutdown, QuitWithNothingRunningExitsAndStopsTheDetector) {
    state.detector = detection::MeetingDetector::create();
    state.detector->start(
        {.repository = nullptr, .events = nullptr, .wall_now = {}, .scan_period = 1h, .calendar_period = 1h});
    ASSERT_TRUE(state.detector->running());
    shell.quit_from_outside();
    EXPECT_EQ(shell.pump_until_exit(2s), 0);
    EXPECT_TRUE(state.exiting);
    EXPECT_FALSE(state.detector->running());
    state.detector->join();  // both loops end at once, not after their hour-long wait
}

TEST_F(Shutdown, QuitDuringARecordingStopsItAndWaitsForItsPipeline) {
    StopFlag flag = begin("m1");
    shell.quit_from_outside();
    shell.pump();
    EXPECT_FALSE(shell.exit_status());  // cancelled while the pipeline runs
    EXPECT_TRUE(flag->load());          // the capture was told to stop
    EXPECT_TRUE(state.exiting);
    EXPECT_FALSE(state.recording->lock()->is_recording);
    EXPECT_EQ(check_recording_allowed(state, *state.recording->lock()).error(), "The app is saving and closing");

    // Another quit from outside while the pipeline still runs is cancelled again.
    shell.quit_from_outside();
    shell.pump();
    EXPECT_FALSE(shell.exit_status());

    finish("m1");  // the transcription is done
    EXPECT_EQ(shell.pump_until_exit(2s), 0);
}

TEST_F(Shutdown, SecondQuitFromTheApplicationEndsAtOnce) {
    begin("m1");
    shell.quit_by_user(0);  // the tray's Quit
    shell.pump();
    EXPECT_FALSE(shell.exit_status());
    shell.request_exit(0);  // and once more, while the pipeline runs
    EXPECT_EQ(shell.pump_until_exit(5s), 0);
    EXPECT_EQ(state.recording->lock()->pipeline_sessions.size(), 1u);  // it did not wait

    // The waiter makes its own request once the pipeline ends; let it finish before the App goes.
    finish("m1");
    quorla::testing::poll_until([&] { return shell.pump() != 0; }, 5s);
}

// While the page says some notes are kept nowhere, each quit the user starts asks first; the
// system's quit (a termination signal) does not, and with nothing unsaved none asks.
TEST_F(Shutdown, TheUsersQuitAsksFirstWhileNotesAreKeptNowhere) {
    ASSERT_TRUE(shell.call("set_unsaved_drafts", {{"count", 1}}));
    platform::FakeTray tray;
    tray.shown = false;
    ASSERT_TRUE(tray::create_tray(harness.app, tray.factory()));
    struct Way {
        const char* what;
        std::function<void()> quit;
    };
    const Way ways[] = {{"the quit command", [&] { shell.quit_by_user(std::nullopt); }},
                        {"the tray's Quit", [&] { tray.choose("quit"); }},
                        {"closing the window with no tray host", [&] { EXPECT_FALSE(shell.close_window()); }}};
    std::size_t asked = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        way.quit();
        shell.pump();
        EXPECT_FALSE(shell.exit_status());
        EXPECT_FALSE(state.exiting);
        const auto questions = shell.quit_questions();
        ASSERT_EQ(questions.size(), ++asked);
        EXPECT_EQ(questions.back().title, "Quit Quorla?");
        EXPECT_EQ(questions.back().message,
                  "Some notes are not saved yet, not even as a local draft. Keep Quorla open and they are saved by "
                  "themselves once the disk has space again; quitting now loses them.");
        EXPECT_EQ(questions.back().quit_label, "Quit anyway");
        EXPECT_EQ(questions.back().stay_label, "Keep Quorla Open");
    }

    // Saved at last: the same quit goes ahead without a question.
    ASSERT_TRUE(shell.call("set_unsaved_drafts", {{"count", 0}}));
    shell.quit_by_user(std::nullopt);
    EXPECT_EQ(shell.pump_until_exit(2s), 0);
    EXPECT_EQ(shell.quit_questions().size(), asked);
}

// A running assistant job is named beside what would be lost, and alone when nothing is.
TEST_F(Shutdown, TheUsersQuitNamesARunningAssistantJob) {
    struct Case {
        std::vector<std::string> keys;
        int unsaved;
        std::string message;
    };
    const Case cases[] = {
        {{"meeting-1"}, 0, "An assistant summary is still running; quitting stops it and keeps your saved work."},
        {{"draft:d1", "login:claude"},
         0,
         "An assistant draft and an assistant sign-in are still running; quitting stops them and keeps your saved "
         "work."},
        {{"meeting-1"},
         1,
         "Some notes are not saved yet, not even as a local draft. Keep Quorla open and they are saved by themselves "
         "once the disk has space again; quitting now loses them. An assistant summary is still running; quitting "
         "stops it and keeps your saved work."},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<assistant_runtime::ActiveRun> runs;
        for (const auto& key : c.keys) runs.push_back(*assistant_runtime::ActiveRun::claim(key));
        ASSERT_TRUE(shell.call("set_unsaved_drafts", {{"count", c.unsaved}}));
        shell.quit_by_user(std::nullopt);
        shell.pump();
        EXPECT_FALSE(shell.exit_status());
        const auto questions = shell.quit_questions();
        ASSERT_EQ(questions.size(), ++asked);
        EXPECT_EQ(questions.back().message, c.message);
    }
    // The jobs ended: the quit goes ahead without a question.
    ASSERT_TRUE(shell.call("set_unsaved_drafts", {{"count", 0}}));
    shell.quit_by_user(std::nullopt);
    EXPECT_EQ(shell.pump_until_exit(2s), 0);
}

TEST_F(Shutdown, TheSystemsQuitNeverAsks) {
    ASSERT_TRUE(shell.call("set_unsaved_drafts", {{"count", 2}}));
    shell.quit_from_outside();
    EXPECT_EQ(shell.pump_until_exit(2s), 0);
    EXPECT_TRUE(shell.quit_questions().empty());
}

TEST_F(Shutdown, RetriedTranscriptionDoesNotDelayTheQuit) {
    state.recording->lock()->busy_sessions.insert("retried");
    shell.quit_from_outside();
    EXPECT_EQ(shell.pump_until_exit(2s), 0);
}

TEST(ShutdownBeforeSetup, ExitGoesAheadWithoutState) {
    AppHarness harness;
    harness.shell.quit_from_outside();
    EXPECT_EQ(harness.shell.pump_until_exit(2s), 0);
}

class ShutdownDeadline : public Shutdown {
protected:
    ShutdownDeadline() : Shutdown({.deadline = 100ms, .poll = 5ms}) {}
};

TEST_F(ShutdownDeadline, WaiterGivesUpAfterItsDeadline) {
    begin("m1");
    auto started = std::chrono::steady_clock::now();
    shell.quit_from_outside();
    EXPECT_EQ(shell.pump_until_exit(5s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(state.recording->lock()->pipeline_sessions.size(), 1u);  // cut off, left to recovery
}

}  // namespace
}  // namespace quorla::app
