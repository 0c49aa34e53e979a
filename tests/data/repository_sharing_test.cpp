// The assistant bridge's switches under a revision, the shared meetings, the audit trail and
// the set of meetings with a usable summary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant_seed.h"
#include "support/json_text.h"

namespace quorla::data::testing {
namespace {

using quorla::testing::read_json_text;

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Covers what the store keeps for the assistant bridge: two switches guarded by a revision number,
// the set of shared meetings, a capped audit trail, and the list of meetings whose summary has
// content. The fixture opens a store and adds two ready meetings, and the tests then act through
// the store and look at the tables through raw connections. A save of the switches must carry the
// revision last read, and a successful one returns the next revision. The JSON test needs no store
// and checks the text form of the same preferences record.
constexpr const char* kStale = "Connection settings changed. Reload before saving.";

class SharingTest : public StoreTest {
protected:
    // The store is opened first because opening creates the tables that the raw inserts need. A
    // fatal failure here keeps the test body from running with a null store.
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        auto r = raw();
        add_ready_meeting(r, "m1");
        add_ready_meeting(r, "m2");
    }

    std::unique_ptr<Repository> store;
};

TEST_F(SharingTest, PreferencesSaveOnlyOverTheRevisionLastRead) {
    auto fresh = store->assistant_preferences();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, (AssistantPreferences{false, false, 0}));

    // The fields are enabled, allow_drafts and revision. The 0 is the revision just read, and the
    // save answers with 1, which the caller must send with its next save.
    auto saved = store->save_assistant_preferences({true, true, 0});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (AssistantPreferences{true, true, 1}));

    // This caller still holds revision 0 while the row is at 1, so the save is refused and both
    // switches and the revision stay as they were.
    auto stale = store->save_assistant_preferences({false, false, 0});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), kStale);
    EXPECT_EQ(*store->assistant_preferences(), (AssistantPreferences{true, true, 1}));

    // Any non-zero stored switch reads as on.
    raw().exec("UPDATE assistant_preferences SET enabled=7, allow_drafts=0");
    // The revision is still 1: it counts saves made through the store, not changes to the row.
    EXPECT_EQ(*store->assistant_preferences(), (AssistantPreferences{true, false, 1}));
}

TEST(AssistantPreferencesJson, WrittenInFieldOrderAndReadStrictly) {
    EXPECT_EQ(to_compact_json(Json(AssistantPreferences{true, false, 4})),
              R"({"enabled":true,"allow_drafts":false,"revision":4})");
    struct Case {
        const char* json;
        const char* error_part;  // null when it reads as {true, false, 4}
    };
    // Unknown keys are ignored and an array in field order is accepted, but nothing is coerced or
    // filled in: "true" is not a boolean, and a missing field is an error naming the first one
    // absent. A repeated key is refused even with equal values. 9223372036854775808 is 2^63, one
    // more than a signed 64-bit revision can hold.
    const Case cases[] = {
        {R"({"enabled":true,"allow_drafts":false,"revision":4,"extra":[1]})", nullptr},
        {R"([true,false,4])", nullptr},
        {R"({"enabled":true,"allow_drafts":false})", "missing field \"revision\""},
        {R"({"revision":4})", "missing field \"enabled\""},
        {R"({"enabled":"true","allow_drafts":false,"revision":4})", "invalid type for \"enabled\""},
        {R"({"enabled":true,"enabled":true,"allow_drafts":false,"revision":4})", "duplicate key \"enabled\""},
        {R"({"enabled":true,"allow_drafts":false,"revision":9223372036854775808})", "revision"},
        {R"([true,false])", "invalid length 2"},
        {R"("on")", "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_json_text(c.json, assistant_preferences_from_json);
        if (c.error_part) {
            ASSERT_FALSE(read);
            EXPECT_THAT(read.error(), HasSubstr(c.error_part));
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, (AssistantPreferences{true, false, 4}));
        }
    }
}

// Both directions can be repeated: sharing m1 twice leaves one row, and unsharing an id that was
// never shared succeeds. Only sharing an unknown meeting fails, through the foreign key.
TEST_F(SharingTest, SharingIsASetOfExistingMeetings) {
    ASSERT_TRUE(store->share_meeting("m1", true));
    ASSERT_TRUE(store->share_meeting("m1", true));
    ASSERT_TRUE(store->share_meeting("m2", true));
    ASSERT_TRUE(store->share_meeting("never-shared", false));
    EXPECT_EQ(raw().value("SELECT count(*) FROM assistant_meetings"), "2");

    auto unknown = store->share_meeting("nope", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");

    ASSERT_TRUE(store->share_meeting("m2", false));
    ASSERT_TRUE(store->share_meeting("m1", true));
    auto shared = store->shared_meeting_ids();
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_THAT(*shared, UnorderedElementsAre("m1"));

    // Deleting the meeting also removes its share, so the list never names a meeting that is gone.
    ASSERT_TRUE(store->delete_session("m1"));
    EXPECT_TRUE(store->shared_meeting_ids()->empty());
}

TEST_F(SharingTest, AuditTrailKeepsTheNewest500AndListsTen) {
    // One entry more than the cap, so exactly tool1 has to go. Odd numbers are stored as allowed
    // and even ones as denied, which is why tool501 and tool500 differ below.
    for (int i = 1; i <= 501; ++i)
        store->audit_assistant("tool" + std::to_string(i), i % 2 ? "allowed" : "denied or invalid");
    auto r = raw();
    // min(tool) compares text, and with tool1 gone the smallest is "tool10", not "tool2". An id
    // span of 499 over 500 rows shows that the kept entries are consecutive.
    EXPECT_EQ(r.rows("SELECT count(*),min(tool),max(id)-min(id) FROM assistant_audit WHERE tool<>'tool1'"),
              (std::vector<std::vector<std::string>>{{"500", "tool10", "499"}}));
    EXPECT_EQ(r.value("SELECT count(*) FROM assistant_audit WHERE tool='tool1'"), "0");

    auto listed = store->assistant_audit();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 10u);
    EXPECT_EQ((*listed)[0].tool, "tool501");
    EXPECT_EQ((*listed)[0].result, "allowed");
    EXPECT_EQ((*listed)[9].tool, "tool492");
    EXPECT_THAT((*listed)[0].created_at, ::testing::EndsWith("+00:00"));
    // The time comes from the clock, so it is copied from the entry itself; the check is on the
    // key order and on the row id staying out of the JSON.
    EXPECT_EQ(to_compact_json(Json((*listed)[1])),
              R"({"created_at":")" + (*listed)[1].created_at + R"(","tool":"tool500","result":"denied or invalid"})");
}

TEST_F(SharingTest, SummarizedMeetingsHaveContentInEitherLayout) {
    struct Row {
        const char* id;
        const char* content;  // null for NULL
        const char* summary;
        const char* talking_points;
        const char* action_items;
        bool counts;
    };
    // Markdown content counts when it is not empty, even if it is only spaces. With empty or NULL
    // content the older fields decide: any summary text or a non-empty list is enough, while "[]"
    // counts as nothing.
    const Row rows[] = {
        {"markdown", "## Done", "", "[]", "[]", true},       {"blank markdown", "  ", "", "[]", "[]", true},
        {"older text", "", "Overview", "[]", "[]", true},    {"older points", nullptr, "", "[\"a\"]", "[]", true},
        {"older items", nullptr, "", "[]", "[\"b\"]", true}, {"empty", nullptr, "", "[]", "[]", false},
        {"empty content", "", "", "[]", "[]", false},
    };
    auto r = raw();
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        // Each row gets its own meeting because a meeting can hold only one summary.
        add_ready_meeting(r, row.id);
        auto insert = r.db().prepare(
            "INSERT INTO ai_summaries(id,session_id,summary,talking_points,action_items,content,model_used,created_at) "
            "VALUES(?1,?1,?2,?3,?4,?5,'gpt-test','2026-03-02T11:00:00+00:00')");
        ASSERT_TRUE(insert);
        // ?1 fills both the summary id and the session id. A null content pointer is bound as SQL
        // NULL, which keeps it distinct from the empty string of the "empty content" row.
        insert->bind(1, std::string_view(row.id))
            .bind(2, std::string_view(row.summary))
            .bind(3, std::string_view(row.talking_points))
            .bind(4, std::string_view(row.action_items))
            .bind(5, row.content ? std::optional<std::string_view>(row.content) : std::nullopt);
        ASSERT_TRUE(insert->run());
        if (row.counts) expected.push_back(row.id);
    }
    auto ids = store->summarized_ids();
    ASSERT_TRUE(ids) << ids.error();
    // The list must match exactly but in any order; m1 and m2 from the fixture have no summary and
    // so must be absent too.
    EXPECT_THAT(*ids, ::testing::UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace quorla::data::testing
