// The recording slot, the busy and pipeline sets, and the summary-run registry.
#include "app/recording_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/summary_runs.h"

namespace quorla::app {
namespace {

using Ids = std::unordered_set<std::string>;

TEST(RecordingState, OneRecordingRunsFromBeginToStopToFinish) {
    RecordingState state;
    // Both fields get values first, so the checks after begin_session show that it clears what an
    // earlier recording left, not just that they start out empty.
    state.active_device = Json{{"deviceName", "Mic"}};
    state.low_disk_warning = true;
    auto flag = state.begin_session("m1");
    ASSERT_TRUE(flag);
    EXPECT_FALSE((*flag)->load());
    EXPECT_TRUE(state.is_recording);
    EXPECT_EQ(state.current_session, "m1");
    // The slot and the caller point at the same flag. That is how request_stop reaches a capture
    // loop that holds just the pointer begin_session returned.
    EXPECT_EQ(state.stop_flag, *flag);
    EXPECT_FALSE(state.active_device);
    EXPECT_FALSE(state.low_disk_warning);
    EXPECT_EQ(state.busy_sessions, Ids{"m1"});
    EXPECT_EQ(state.pipeline_sessions, Ids{"m1"});

    auto stopped = state.request_stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, "m1");
    EXPECT_TRUE((*flag)->load());  // the capture loop sees the request
    EXPECT_FALSE(state.is_recording);
    EXPECT_FALSE(state.current_session);
    EXPECT_FALSE(state.stop_flag);
    // Still processing: busy and in its pipeline until the pipeline ends.
    EXPECT_EQ(state.busy_sessions, Ids{"m1"});
    EXPECT_EQ(state.pipeline_sessions, Ids{"m1"});

    state.finish_session("m1");
    EXPECT_TRUE(state.busy_sessions.empty());
    EXPECT_TRUE(state.pipeline_sessions.empty());
}

TEST(RecordingState, SecondBeginWhileRecordingChangesNothing) {
    RecordingState state;
    auto first = state.begin_session("m1");
    ASSERT_TRUE(first);
    auto second = state.begin_session("m2");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Already recording");
    EXPECT_EQ(state.current_session, "m1");
    // A refused begin must not swap the flag: the running capture watches the first one, and a
    // replacement would leave it with no way to hear a stop.
    EXPECT_EQ(state.stop_flag, *first);
    EXPECT_EQ(state.busy_sessions, Ids{"m1"});
    EXPECT_EQ(state.pipeline_sessions, Ids{"m1"});
}

TEST(RecordingState, NewRecordingMayBeginWhileThePreviousOneProcesses) {
    RecordingState state;
    ASSERT_TRUE(state.begin_session("m1"));
    ASSERT_TRUE(state.request_stop());
    // request_stop frees the slot without waiting for m1's pipeline, so m2 is accepted while m1 is
    // still in the busy and pipeline sets.
    ASSERT_TRUE(state.begin_session("m2"));
    EXPECT_EQ(state.current_session, "m2");
    EXPECT_EQ(state.pipeline_sessions, (Ids{"m1", "m2"}));

    // The first pipeline ends: the running capture is untouched.
    state.finish_session("m1");
    // finish_session has to tell the finished id from the current one. Clearing the slot for m1
    // here would drop m2's stop flag in the middle of its capture.
    EXPECT_TRUE(state.is_recording);
    EXPECT_EQ(state.current_session, "m2");
    EXPECT_TRUE(state.stop_flag);
    EXPECT_EQ(state.pipeline_sessions, Ids{"m2"});
}

TEST(RecordingState, StopWithNothingCurrentFails) {
    RecordingState state;
    state.busy_sessions.insert("retried");  // a retried transcription is busy but not current
    auto stopped = state.request_stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Not recording");
    EXPECT_EQ(state.busy_sessions, Ids{"retried"});
}

TEST(RecordingState, CaptureEndingWithoutStopRequestClearsTheSlot) {
    RecordingState state;
    ASSERT_TRUE(state.begin_session("m1"));
    state.low_disk_warning = true;
    // No request_stop came first, so m1 still holds the slot. finish_session must free it as well
    // as the sets, or the begin of m2 below would be refused with "Already recording".
    state.finish_session("m1");
    EXPECT_FALSE(state.is_recording);
    EXPECT_FALSE(state.low_disk_warning);
    EXPECT_FALSE(state.current_session);
    EXPECT_FALSE(state.stop_flag);
    EXPECT_TRUE(state.begin_session("m2"));
}

TEST(RecordingState, NewRecordingsAreRefusedWhileExitingOrRecording) {
    AppState app;
    // The lock is held from the check to begin_session, and the check takes the locked state as an
    // argument, so no other thread can begin a recording between the two.
    auto recording = app.recording->lock();
    EXPECT_TRUE(check_recording_allowed(app, *recording));
    ASSERT_TRUE(recording->begin_session("m1"));
    EXPECT_EQ(check_recording_allowed(app, *recording).error(), "Already recording");
    // m1 is still recording, so both refusals apply. The expected text shows that exiting is
    // tested first.
    app.exiting = true;
    EXPECT_EQ(check_recording_allowed(app, *recording).error(), "The app is saving and closing");
}

TEST(RecordingMutex, TryLockFailsWhileHeld) {
    RecordingMutex mutex;
    {
        auto held = mutex.lock();
        // The attempt is made on a second thread, because trying a standard mutex the same thread
        // already holds is undefined. The join keeps it inside the scope of held.
        std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    }
    EXPECT_TRUE(mutex.try_lock());
}

TEST(SummaryRuns, AMeetingHasOneRunAtATime) {
    SummaryRuns runs;
    {
        auto first = runs.claim("m1");
        ASSERT_TRUE(first);
        auto again = runs.claim("m1");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "A cloud summary is already in progress for this meeting.");
        EXPECT_TRUE(runs.claim("m2"));  // dropped at once: released again
        SummaryRuns shared = runs;      // a copy sees the same set
        EXPECT_TRUE(shared.contains("m1"));
        // Exactly one id is left: the unnamed claim on m2 gave its id back at the end of its own
        // statement.
        EXPECT_EQ(shared.ids(), std::vector<std::string>{"m1"});
    }
    EXPECT_FALSE(runs.contains("m1"));
    EXPECT_TRUE(runs.claim("m1"));
}

TEST(SummaryRuns, AClaimMovedOutOfItsScopeStillReleasesOnce) {
    SummaryRuns runs;
    std::optional<SummaryRun> kept;
    {
        auto claim = runs.claim("m1");
        ASSERT_TRUE(claim);
        kept.emplace(std::move(*claim));
    }
    EXPECT_TRUE(runs.contains("m1"));  // the moved-from claim released nothing
    kept.reset();
    EXPECT_FALSE(runs.contains("m1"));
}

}  // namespace
}  // namespace quorla::app
