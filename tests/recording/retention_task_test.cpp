// The audio retention task: purges at start, on every interval and at once when woken, never
// touching the audio of a meeting that is recording or processing.
#include "recording/retention_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/fakes/recording_event_sink.h"
#include "recording/meeting_folder.h"
#include "support/poll.h"

namespace quorla::recording {
namespace {

namespace fs = std::filesystem;
using platform::RecordingEventSink;
using std::chrono::milliseconds;
using testing::MeetingFolder;
using testing::MeetingRow;

// Far enough ahead that every transcribed recording's retention has run out.
std::int64_t far_future() {
    // The offset is 400 days of 86,400 s, or 34,560,000 s, added to the real clock in whole
    // seconds.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           400LL * 86'400;
}

// Returns as soon as the condition holds, so the generous limit costs time only when a test is
// failing.
bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(10'000)) {
    return static_cast<bool>(quorla::testing::poll_until(done, limit));
}

// Each test makes its task as a local variable, so the task is destroyed before the folder and the
// event sink it was given.
class RetentionTaskTest : public ::testing::Test {
protected:
    // A finished meeting with its recording file, transcribed now: retention is counting.
    void add_transcribed(const std::string& id) {
        m_folder.insert(MeetingRow{.id = id, .status = "ready", .ended_at = "2026-03-02T11:00:00+01:00"});
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the transcript makes it eligible for purging.
        std::ofstream(m_folder.recording_file(id), std::ios::binary) << "audio";
        data::TranscriptSegment segment;
        segment.id = "s-" + id;
        segment.session_id = id;
        segment.end_ms = 1'000;
        segment.text = "Hello.";
        segment.is_final = true;
        // A failed ASSERT here leaves this helper but not the calling test, which would carry on.
        ASSERT_TRUE(m_folder.repository().replace_transcript(id, {segment}));
    }

    std::vector<std::string> purged_ids() const {
        std::vector<std::string> ids;
        for (const auto& payload : m_events.payloads("recording-audio-purged")) {
            // The payload carries the session id and nothing else. EXPECT is used because ASSERT
            // cannot appear in a function that returns a value.
            EXPECT_EQ(payload.size(), 1u);
            ids.push_back(payload.at("sessionId").get<std::string>());
        }
        return ids;
    }

    RetentionOptions options(milliseconds interval) const {
        // Only the time used to judge expiry is shifted; the interval between purges stays real
        // time.
        return {interval, [] { return far_future(); }};
    }

    MeetingFolder m_folder;
    RecordingEventSink m_events;
};

TEST_F(RetentionTaskTest, PurgesOnEveryIntervalAndSkipsBusyMeetingsUntilTheyAreFree) {
    add_transcribed("a");
    add_transcribed("b");
    // The task's callback holds references to these three from its own thread, so they are
    // declared before the task and destroyed after it.
    std::mutex mutex;
    std::unordered_set<std::string> busy = {"b"};
    std::atomic<int> purges{0};
    RetentionTask task(m_folder.repository(), m_folder.recordings(), m_events, BusySessions([&] {
                           // Counted when a purge asks for the busy set, before it removes audio.
                           // A count of n therefore means that n - 1 purges are over and the last
                           // may still be running.
                           ++purges;
                           std::lock_guard lock(mutex);
                           return busy;
                       }),
                       options(milliseconds(2)));
    task.start();

    // Three started purges mean two finished ones: "a" was there to be announced twice and "b" to
    // be taken twice.
    ASSERT_TRUE(wait_until([&] { return purges >= 3; })) << purges.load() << " purges";
    EXPECT_EQ(purged_ids(), std::vector<std::string>{"a"});
    EXPECT_FALSE(fs::exists(m_folder.recording_file("a")));
    EXPECT_TRUE(fs::exists(m_folder.recording_file("b")));
    EXPECT_EQ(m_folder.session("b").audio_path, m_folder.recording_file("b").string());

    {
        std::lock_guard lock(mutex);
        busy.clear();
    }
    ASSERT_TRUE(wait_until([&] { return purged_ids().size() == 2; })) << ::testing::PrintToString(purged_ids());
    // The purge counted in `seen` may still be running. Once the count reaches `seen` + 2, purge
    // `seen` + 1 has run from start to finish after "b" was announced.
    const int seen = purges;
    ASSERT_TRUE(wait_until([&] { return purges >= seen + 2; })) << purges.load() << " purges";
    EXPECT_EQ(purged_ids(), (std::vector<std::string>{"a", "b"}));  // nothing removed, nothing told
    EXPECT_FALSE(fs::exists(m_folder.recording_file("b")));
    EXPECT_EQ(m_folder.session("b").audio_path, std::nullopt);
}

TEST_F(RetentionTaskTest, WakesDuringAPurgeCountAsOneExtraPurgeRightAfterIt) {
    std::atomic<int> purges{0};
    // Together these hold the second purge open: it reports that it has begun, then waits until
    // the test lets it go on.
    std::promise<void> second_started;
    std::promise<void> release;
    auto released = release.get_future().share();
    RetentionTask task(m_folder.repository(), m_folder.recordings(), m_events, BusySessions([&] {
                           const int n = ++purges;
                           // Only the second purge stops here; setting the promise again in a
                           // later one would throw.
                           if (n == 2) {
                               second_started.set_value();
                               released.wait();
                           }
                           return std::unordered_set<std::string>{};
                       }),
                       options(std::chrono::hours(1)));
    task.start();
    ASSERT_TRUE(wait_until([&] { return purges == 1; })) << purges.load() << " purges";  // the purge at start

    // A count of 1 says the first purge has begun, not ended, so "a" may go in the first or the
    // second. The final list is the same either way.
    add_transcribed("a");
    task.wake();
    // Waiting here makes sure both wakes below arrive while the second purge is running.
    second_started.get_future().wait();
    task.wake();
    task.wake();
    release.set_value();
    // One purge at start, one for the first wake and one for the two later wakes together make 3;
    // a purge for each wake would make 4.
    ASSERT_TRUE(wait_until([&] { return purges == 3; })) << purges.load() << " purges";
    // Gives a surplus fourth purge time to show up. The interval is an hour, so a timed purge
    // cannot blur the count.
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(purges, 3);
    EXPECT_EQ(purged_ids(), std::vector<std::string>{"a"});
}

TEST_F(RetentionTaskTest, APurgeThatFailsIsTriedAgainNextTime) {
    add_transcribed("a");
    std::atomic<int> purges{0};
    RetentionTask task(m_folder.repository(), m_folder.recordings(), m_events, BusySessions([&] {
                           // Thrown on the task's thread before a busy set exists, so the first
                           // purge removes nothing, and the task has to survive it to serve the
                           // wake below.
                           if (++purges == 1) throw std::runtime_error("recording state unavailable");
                           return std::unordered_set<std::string>{};
                       }),
                       options(std::chrono::hours(1)));
    task.start();
    ASSERT_TRUE(wait_until([&] { return purges == 1; })) << purges.load() << " purges";
    EXPECT_TRUE(purged_ids().empty());
    task.wake();
    // Waits for the event and not for the count, which already rises before the audio is removed.
    ASSERT_TRUE(wait_until([&] { return purged_ids().size() == 1; })) << ::testing::PrintToString(purged_ids());

    // A store error (here: no recordings folder) is logged and emits nothing.
    add_transcribed("b");
    fs::rename(m_folder.recordings(), m_folder.data_dir() / "moved");
    // Called directly on the test's thread, so the outcome can be checked at once; the task itself
    // is not woken again.
    purge_expired_audio_once(m_folder.repository(), m_folder.recordings(), m_events, snapshot_busy_sessions({}),
                             far_future());
    EXPECT_EQ(purged_ids(), std::vector<std::string>{"a"});
    EXPECT_TRUE(fs::exists(m_folder.data_dir() / "moved" / "b.wav"));
}

TEST_F(RetentionTaskTest, HoldsTheBusySetForTheWholePurge) {
    add_transcribed("a");
    std::vector<std::string> journal;
    // Stands in for the lock around the recording state: the purge runs inside this call, between
    // the two journal entries.
    const WithBusySessions hold = [&](const auto& purge) {
        journal.push_back("lock");
        purge(std::unordered_set<std::string>{});
        // Looks at the file before the hold ends. A purge that only picked its files here and
        // deleted them later would record "audio kept".
        journal.push_back(fs::exists(m_folder.recording_file("a")) ? "unlock, audio kept" : "unlock, audio gone");
    };
    purge_expired_audio_once(m_folder.repository(), m_folder.recordings(), m_events, hold, far_future());
    // The exact match also shows that the hold is taken once for the whole purge, not once per
    // meeting.
    EXPECT_EQ(journal, (std::vector<std::string>{"lock", "unlock, audio gone"}));
    EXPECT_EQ(purged_ids(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quorla::recording
