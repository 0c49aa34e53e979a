// The sleep watch: the instant of the last sleep for the recording loop, and the wake nudge of
// the retention task.
#include "recording/sleep_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_sleep_watcher.h"
#include "platform/fakes/recording_event_sink.h"
#include "recording/meeting_folder.h"
#include "recording/retention_task.h"
#include "support/poll.h"
#include "support/sanitizer.h"

namespace quorla::recording {
namespace {

using platform::FakeClock;
using platform::FakeSleepWatcher;
using std::chrono::milliseconds;

// Drives `watch_recording_sleep` with a fake watcher and a fake clock. A sleep must store the
// clock's instant in the `SleepState`, and a wake must run the callback while leaving that instant
// alone. The other tests cover a watcher that cannot start and a wake callback that reaches a real
// `RetentionTask`.
TEST(SleepWatch, RecordsTheLatestSleepInstantAndNudgesOnWake) {
    FakeClock clock;
    FakeSleepWatcher watcher;
    SleepState state;
    EXPECT_FALSE(state.watched());
    int wakes = 0;
    watch_recording_sleep(watcher, state, clock, [&] { ++wakes; });
    ASSERT_TRUE(watcher.started());
    EXPECT_TRUE(state.watched());
    EXPECT_EQ(state.last_sleep(), std::nullopt);

    watcher.sleep();
    // The fake clock has not been advanced since the sleep, so reading it now gives the very
    // instant the watch should have stored.
    const auto first = clock.monotonic_now();
    EXPECT_EQ(state.last_sleep(), first);
    clock.advance(std::chrono::minutes(5));
    watcher.wake();
    EXPECT_EQ(state.last_sleep(), first);  // waking never clears it
    EXPECT_EQ(wakes, 1);

    clock.advance(std::chrono::hours(2));
    watcher.sleep();
    EXPECT_EQ(state.last_sleep(), clock.monotonic_now());
    // Two calls must yield one object, or a sleep stored through one reference would be missed
    // through the other.
    EXPECT_EQ(&process_sleep_state(), &process_sleep_state());
}

TEST(SleepWatch, GoesOnWithoutTheSystemsNotifications) {
    FakeClock clock;
    FakeSleepWatcher watcher("could not connect to the system bus: No such file or directory");
    SleepState state;
    watch_recording_sleep(watcher, state, clock, [] {});
    EXPECT_FALSE(watcher.started());
    EXPECT_FALSE(state.watched());  // nothing may promise a stop on sleep
    EXPECT_EQ(state.last_sleep(), std::nullopt);
}

TEST(SleepWatch, AWakeRunsAPurgeAtOnce) {
    testing::MeetingFolder folder;
    platform::RecordingEventSink events;
    // Atomic because the task's callback counts here while the test thread polls the value.
    std::atomic<int> purges{0};
    RetentionTask task(folder.repository(), folder.recordings(), events, BusySessions([&] {
                           ++purges;
                           return std::unordered_set<std::string>{};
                       }),
                       {std::chrono::hours(1), {}});
    FakeClock clock;
    FakeSleepWatcher watcher;
    SleepState state;
    watch_recording_sleep(watcher, state, clock, [&task] { task.wake(); });
    task.start();
    // The purge made at start must be counted first; otherwise it could be mistaken for the one
    // the wake causes.
    ASSERT_TRUE(quorla::testing::poll_until([&] { return purges >= 1; }, std::chrono::seconds(10)));

    watcher.sleep();
    watcher.wake();
    EXPECT_TRUE(quorla::testing::poll_until([&] { return purges >= 2; }, std::chrono::seconds(10)));
    // One purge comes from the start and one from the wake. The period of an hour cannot elapse
    // within the ten-second waits, so the timer adds none.
    EXPECT_EQ(purges, 2);
}

}  // namespace
}  // namespace quorla::recording
