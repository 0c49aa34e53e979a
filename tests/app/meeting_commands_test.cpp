// Listing, opening, searching, renaming and deleting meetings through the real dispatcher, over
// a real store and a real recordings folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "data/sqlite.h"
#include "support/meeting_store_fixture.h"

namespace quorla::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorla::testing::MeetingStoreTest;
using ::testing::ElementsAreArray;

// Deletion gives this same text for a meeting marked busy and for one held by a summary run, so
// the two causes share one expected answer.
constexpr std::string_view kWaitBeforeDeleting =
    "Wait until recording and processing finish before deleting this session.";

// The temporary stream is destroyed at the end of the statement, which closes the file, so the
// bytes are written out before the function returns. The four-byte default serves tests that look
// at whether the file exists rather than at its content.
void write_file(const fs::path& path, std::string_view content = "RIFF") {
    std::ofstream(path, std::ios::binary) << content;
}

// Keeps the order of the answer, so a caller can check sorting and paging with one comparison. A
// session without an id makes at() throw, which fails the test.
std::vector<std::string> ids_of(const Json& sessions) {
    std::vector<std::string> ids;
    for (const auto& session : sessions) ids.push_back(session.at("id").get<std::string>());
    return ids;
}

class MeetingCommands : public MeetingStoreTest {};

TEST_F(MeetingCommands, GetSessionsPagesNewestFirstWithTiesByIdBehindAKeyCursor) {
    // b and c share a start time on purpose. The expected listing d, c, b, a sorts by time
    // descending and then by id descending, so c comes before b.
    add_meeting("a", "2026-03-01T10:00:00+00:00");
    add_meeting("b", "2026-03-02T10:00:00+00:00");
    add_meeting("c", "2026-03-02T10:00:00+00:00");
    add_meeting("d", "2026-03-03T10:00:00+00:00");
    // The cursor is the time and id of the last row already seen. The id is needed because of the
    // tie: after c the next page is b, a, while the time alone could not tell whether b had been
    // shown yet.
    const Json before_c = Json::array({"2026-03-02T10:00:00+00:00", "c"});
    struct Case {
        const char* name;
        Json args;
        std::vector<std::string> want;
    };
    // A limit is what turns paging on: without one the cursor has no effect. A limit of 0 is
    // raised to 1 instead of giving an empty page, and a cursor past the oldest meeting gives an
    // empty list, not an error.
    const Case cases[] = {
        {"no limit lists all and ignores the cursor", {{"before", before_c}}, {"d", "c", "b", "a"}},
        {"null limit is no limit", {{"limit", nullptr}}, {"d", "c", "b", "a"}},
        {"limit 0 reads as 1", {{"limit", 0}}, {"d"}},
        {"a page of two", {{"limit", 2}}, {"d", "c"}},
        {"the cursor of the first tie returns the second", {{"limit", 2}, {"before", before_c}}, {"b", "a"}},
        {"a cursor older than every meeting",
         {{"limit", 5}, {"before", Json::array({"2020-01-01T00:00:00+00:00", "z"})}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("get_sessions", c.args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_THAT(ids_of(*answer), ElementsAreArray(c.want));
    }

    // These 101 older meetings bring the total to 105. A limit of 500 is then cut to 100 rows,
    // while a call without a limit still returns the full 105.
    for (int i = 0; i < 101; ++i) add_meeting("more-" + std::to_string(i), "2026-01-01T10:00:00+00:00");
    EXPECT_EQ(call("get_sessions", {{"limit", 500}})->size(), 100u);
    EXPECT_EQ(call("get_sessions")->size(), 105u);
}

TEST_F(MeetingCommands, StoreFailuresKeepTheirPrefixesOrPassBare) {
    add_meeting("m1");
    // A row the store cannot read, and writes the database refuses.
    raw_sql("UPDATE sessions SET title = x'00' WHERE id = 'm1'");
    // Has to come after the raw update above, which itself changes a title and would be refused
    // too.
    refuse_write("BEFORE UPDATE OF title ON sessions", "rename refused");
    refuse_write("BEFORE DELETE ON sessions", "delete refused");
    // Taken from the store itself, so the cases compare how a command passes the error on without
    // fixing the store's wording.
    const std::string unreadable = store().get_session("m1").error();
    // A readable row, so that its delete gets as far as the refused write; on m1 the delete would
    // already fail while reading. Inserting it still works because the refusals cover title
    // updates and deletes.
    add_meeting("m2");

    struct Case {
        const char* command;
        Json args;
        std::string want;
    };
    // One unreadable row fails the whole listing, with a prefix, while opening that same row
    // passes the store's text on bare.
    const Case cases[] = {
        {"get_sessions", Json::object(), "Failed to get sessions: " + store().get_sessions().error()},
        {"get_session", {{"sessionId", "m1"}}, unreadable},
        {"get_session", {{"sessionId", "gone"}}, "Meeting no longer exists"},
        {"rename_session", {{"sessionId", "m2"}, {"newTitle", "x"}}, "Failed to rename session: rename refused"},
        {"delete_session", {{"sessionId", "m2"}}, "Failed to delete session: delete refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.want);
    }
}

TEST_F(MeetingCommands, SearchCoversEveryMeetingAndAnswersNothingForABlankQuery) {
    add_meeting("m1");
    // Not shared with the assistant bridge, which must not matter here.
    ASSERT_TRUE(store().rename_session("m1", "Quarterly budget review"));
    for (const char* query : {"", "   "}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(call("search_sessions", {{"query", query}}).value(), Json::array());
    }
    // "budg" is just the start of the title's word "budget", so the hit also shows that an
    // unfinished word matches.
    auto hits = call("search_sessions", {{"query", "budg"}});
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->at(0).at("session").at("id"), "m1");
    EXPECT_TRUE(hits->at(0).contains("snippet"));
}

TEST_F(MeetingCommands, RenameStoresTheTitleAsSentEvenWhileBusy) {
    add_meeting("m1");
    mark_busy("m1");
    // Three spaces are stored untrimmed, and the busy mark that blocks a delete does not block a
    // rename.
    EXPECT_EQ(call("rename_session", {{"sessionId", "m1"}, {"newTitle", "   "}}).value(), Json(nullptr));
    EXPECT_EQ(store().get_session("m1").value()->title, "   ");
    // Renaming an unknown id answers null like a success, not an error.
    EXPECT_EQ(call("rename_session", {{"sessionId", "nobody"}, {"newTitle", "x"}}).value(), Json(nullptr));
}

// Another program holds the store's write lock and a rename of this program waits for it:
// opening a meeting reads everything the detail shows at once, from the last commit.
TEST_F(MeetingCommands, OpeningAMeetingAnswersWhileARenameWaitsForAnotherProgramsLock) {
    add_meeting("m1");
    // A second connection stands in for the other program, since SQLite's locks work between
    // connections, even within one process.
    auto other =
        data::sqlite::Database::open((state().data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE).value();
    // IMMEDIATE takes the write lock at once instead of at the first write. Other connections can
    // still read, which the reads below depend on.
    ASSERT_TRUE(other.execute("BEGIN IMMEDIATE"));
    // Shared with the reply, which may come after a failed assertion ended the test.
    auto answered = std::make_shared<std::promise<Result<Json>>>();
    auto renamed = answered->get_future();
    auto reply =
        std::make_shared<platform::Reply>([answered](Result<Json> result) { answered->set_value(std::move(result)); });
    // Dispatched directly because call() hands back the finished answer and would hold up the test
    // here until the rename ended.
    ASSERT_TRUE(harness.dispatcher.dispatch({.name = "rename_session",
                                             .args = {{"sessionId", "m1"}, {"newTitle", "Budget"}},
                                             .window = "main",
                                             .reply = std::move(reply)}));
    // Time for the rename to reach the lock; it then waits there for the busy timeout (5 s).
    std::this_thread::sleep_for(300ms);
    // If the rename had already answered, the reads below would prove nothing about running beside
    // a waiting writer.
    ASSERT_EQ(renamed.wait_for(0s), std::future_status::timeout);

    const std::pair<const char*, Json> reads[] = {
        {"get_session", {{"sessionId", "m1"}}},
        {"get_transcript", {{"sessionId", "m1"}}},
        {"get_summary", {{"sessionId", "m1"}}},
        {"get_action_items", {{"sessionId", "m1"}, {"status", nullptr}}},
        {"get_transcript_versions", {{"sessionId", "m1"}}},
        {"get_sessions", Json::object()},
    };
    for (const auto& [name, args] : reads) {
        SCOPED_TRACE(name);
        auto answer = call(name, args);
        EXPECT_TRUE(answer) << answer.error();
    }
    // Still the title from the last commit: the waiting rename must not show through yet.
    EXPECT_EQ(call("get_session", {{"sessionId", "m1"}}).value().at("title"), "Meeting m1");
    EXPECT_EQ(renamed.wait_for(0s), std::future_status::timeout) << "every read answered while the rename waited";
    // Nothing was written under the lock, so the rollback just releases it and lets the rename go
    // on.
    ASSERT_TRUE(other.execute("ROLLBACK"));
    // Ten seconds is longer than the busy timeout, so a rename that gave up on the lock would
    // arrive here as an error rather than as a missing answer.
    ASSERT_EQ(renamed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(renamed.get());
    EXPECT_EQ(store().get_session("m1").value()->title, "Budget");
}

TEST_F(MeetingCommands, DeleteRemovesTheRecordingThenTheMeeting) {
    const fs::path own = recordings() / "m1.wav";
    add_meeting("m1", "2026-03-02T10:00:00+00:00", own.string());
    write_file(own);
    // Its file was removed by hand already.
    add_meeting("m2", "2026-03-02T10:00:00+00:00", (recordings() / "m2.wav").string());

    // The three ids stand for a meeting with its file, one whose file is gone and one that has no
    // row. Each delete answers null, so repeating a delete does no harm.
    for (const char* id : {"m1", "m2", "never-existed"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("delete_session", {{"sessionId", id}}).value(), Json(nullptr));
        EXPECT_FALSE(meeting_exists(id));
    }
    EXPECT_FALSE(fs::exists(own));
}

TEST_F(MeetingCommands, DeleteNeverRemovesAFileOutsideTheRecordingsFolder) {
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);
    for (const char* name : {"m1.wav", "m2.wav", "target.wav"}) write_file(elsewhere / name, "precious");
    // A link planted where the meeting's own recording would be.
    fs::create_symlink(elsewhere / "target.wav", recordings() / "m3.wav");

    struct Case {
        const char* id;
        std::string stored;
    };
    // m1 is stored with a path plainly outside the folder. The path of m2 begins with the
    // recordings folder but climbs out through "..", so comparing the start of the text would
    // accept it. m3 does lie in the folder, but as a link to a file elsewhere.
    const Case cases[] = {
        {"m1", (elsewhere / "m1.wav").string()},
        {"m2", (recordings() / ".." / ".." / "elsewhere" / "m2.wav").string()},
        {"m3", (recordings() / "m3.wav").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        add_meeting(c.id, "2026-03-02T10:00:00+00:00", c.stored);
        // The meeting itself is still deleted; a recording path that leads outside does not turn
        // the command into an error.
        EXPECT_EQ(call("delete_session", {{"sessionId", c.id}}).value(), Json(nullptr));
        EXPECT_FALSE(meeting_exists(c.id));
    }
    // Comparing the content also catches a file that was emptied or overwritten, which a check for
    // existence would miss.
    for (const char* name : {"m1.wav", "m2.wav", "target.wav"}) {
        SCOPED_TRACE(name);
        std::ifstream in(elsewhere / name);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "precious");
    }
}

TEST_F(MeetingCommands, DeleteIsRefusedWhileTheMeetingIsBusyOrSummarized) {
    const fs::path own = recordings() / "m1.wav";
    add_meeting("m1", "2026-03-02T10:00:00+00:00", own.string());
    write_file(own);

    struct Case {
        const char* name;
        std::function<std::function<void()>()> hold;  // holds the meeting; the result lets go
    };
    const Case cases[] = {
        {"recording, processing or re-transcribed",
         [&]() -> std::function<void()> {
             mark_busy("m1");
             return [&] { clear_busy("m1"); };
         }},
        {"a summary run holds it",
         [&]() -> std::function<void()> {
             // std::function needs a callable it can copy, so the run is held through a
             // shared_ptr. The claim lasts until the returned function resets that pointer.
             auto run = std::make_shared<SummaryRun>(state().summary_runs.claim("m1").value());
             return [run]() mutable { run.reset(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = c.hold();
        auto answer = call("delete_session", {{"sessionId", "m1"}});
        // Let go before the assertions, because a failed ASSERT leaves the test at once and would
        // skip the release. The answer is already complete here, so it was decided while the
        // meeting was held.
        release();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kWaitBeforeDeleting);
        EXPECT_TRUE(meeting_exists("m1"));
        EXPECT_TRUE(fs::exists(own));
    }
}

// A delete the store refuses (another program's write lock, a trigger's refusal) leaves the
// meeting with its recording, the file as it was; once the cause goes, both go together.
TEST_F(MeetingCommands, ARefusedDeleteKeepsTheMeetingWithItsRecording) {
    const fs::path own = recordings() / "m1.wav";
    add_meeting("m1", "2026-03-02T10:00:00+00:00", own.string());
    write_file(own, "RIFF audio");
    struct Case {
        const char* name;
        std::function<std::function<void()>()> refuse;  // the result ends the refusal
    };
    const Case cases[] = {
        {"another program's write lock",
         [&]() -> std::function<void()> {
             // The returned function shares ownership of the connection. Without that it would
             // close when this lambda returns, and SQLite would roll back the transaction and drop
             // the lock before the delete is tried.
             auto other = std::make_shared<data::sqlite::Database>(
                 data::sqlite::Database::open((state().data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE)
                     .value());
             EXPECT_TRUE(other->execute("BEGIN IMMEDIATE"));
             return [other] { EXPECT_TRUE(other->execute("COMMIT")); };
         }},
        {"the store refuses the delete",
         [&]() -> std::function<void()> {
             refuse_write("BEFORE DELETE ON sessions", "refused for the test");
             // The delete after the loop can succeed only once this trigger is gone.
             return [&] { raw_sql("DROP TRIGGER IF EXISTS refuse_1"); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto end_refusal = c.refuse();
        auto answer = call("delete_session", {{"sessionId", "m1"}});
        ASSERT_FALSE(answer);
        // Only the prefix is compared, since the rest of the message depends on the cause.
        EXPECT_THAT(answer.error(), ::testing::StartsWith("Failed to delete session: "));
        EXPECT_TRUE(meeting_exists("m1"));
        std::ifstream in(own, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF audio");
        // Exactly one entry means that no renamed or temporary copy of the recording is left
        // beside the original.
        EXPECT_EQ(std::distance(fs::directory_iterator(recordings()), fs::directory_iterator()), 1);
        // Both cases use the same meeting, so each refusal has to end before the next one begins.
        end_refusal();
    }
    EXPECT_EQ(call("delete_session", {{"sessionId", "m1"}}).value(), Json(nullptr));
    EXPECT_FALSE(meeting_exists("m1"));
    EXPECT_TRUE(fs::is_empty(recordings()));
}

TEST_F(MeetingCommands, DeleteKeepsAMeetingThatCannotBeReadWithItsRecording) {
    const fs::path own = recordings() / "m1.wav";
    add_meeting("m1", "2026-03-02T10:00:00+00:00", own.string());
    write_file(own);
    // A blob in place of the title text makes the row unreadable to the store, so the delete fails
    // before the recording is touched.
    raw_sql("UPDATE sessions SET title = x'00' WHERE id = 'm1'");
    const std::string unreadable = store().get_session("m1").error();

    auto answer = call("delete_session", {{"sessionId", "m1"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to delete session: " + unreadable);
    EXPECT_TRUE(fs::exists(own));
    // An UPDATE cannot bring back a deleted row, so finding the meeting afterwards proves that the
    // refused delete had kept it.
    raw_sql("UPDATE sessions SET title = 'readable again' WHERE id = 'm1'");
    EXPECT_TRUE(meeting_exists("m1"));
}

TEST_F(MeetingCommands, DeleteWaitsForARelayDeliveryInProgress) {
    add_meeting("m1");
    // The test holds this lock itself in place of a delivery, and the delete has to wait for it
    // before it changes anything.
    std::unique_lock delivery(state().follow_up_lock);
    std::promise<Result<Json>> answered;
    auto answer = answered.get_future();
    auto reply = std::make_shared<platform::Reply>([&](Result<Json> result) { answered.set_value(std::move(result)); });
    ASSERT_TRUE(harness.dispatcher.dispatch(
        {.name = "delete_session", .args = {{"sessionId", "m1"}}, .window = "main", .reply = std::move(reply)}));
    // No answer within 150 ms, with the meeting still present, shows the delete waiting instead of
    // refusing as it does for a busy meeting.
    EXPECT_EQ(answer.wait_for(150ms), std::future_status::timeout);
    EXPECT_TRUE(meeting_exists("m1"));
    delivery.unlock();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().value(), Json(nullptr));
    EXPECT_FALSE(meeting_exists("m1"));
}

}  // namespace
}  // namespace quorla::app
