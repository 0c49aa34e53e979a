// Action items: filters, edits and the archive rule (only done items stay archived), bulk
// status changes as one transaction, lenient reads and the due-date query.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests action items on five rows spread over two meetings. The rows are inserted with plain SQL
// so that a4 can hold a priority and a status the typed records cannot express. Changes go through
// the store, and listed and read fetch the results through get_action_items, so a change is judged
// by what a later read returns. SetUp runs before each test, which is why the tests can rely on
// the starting state of a1 to a5.
class ActionItemsTest : public StoreTest {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert_session(make_session("m1", "2026-05-01T09:00:00+00:00"), false));
        ASSERT_TRUE(store->insert_session(make_session("m2", "2026-05-02T09:00:00+00:00"), false));
        // id, meeting, status, archived, due date, created
        raw().exec(R"sql(
INSERT INTO action_items (id, session_id, title, priority, status, archived, due_date, created_at) VALUES
  ('a1', 'm1', 'Open task',     'high',   'pending',     0, '2026-05-10', '2026-05-01T10:00:00+00:00'),
  ('a2', 'm1', 'Started task',  'low',    'in_progress', 0, '2026-05-12', '2026-05-01T11:00:00+00:00'),
  ('a3', 'm1', 'Finished task', 'medium', 'done',        1, '2026-05-01', '2026-05-01T12:00:00+00:00'),
  ('a4', 'm2', 'Other meeting', 'urgent', 'closed',      0, '2026-05-11', '2026-05-02T10:00:00+00:00'),
  ('a5', 'm2', 'No date',       'high',   'pending',     0, NULL,         '2026-05-02T11:00:00+00:00');
)sql");
    }

    // An absent argument switches that filter off. A failed query is recorded as a test failure
    // before the empty list is returned, so it cannot pass for a genuine "no items" result.
    std::vector<std::string> listed(std::optional<std::string_view> session, std::optional<std::string_view> status) {
        auto items = store->get_action_items(session, status);
        EXPECT_TRUE(items) << items.error();
        std::vector<std::string> ids;
        if (items)
            for (const auto& i : *items) ids.push_back(i.id);
        return ids;
    }

    // Searches the unfiltered list, so an item is found whatever its meeting or status. An unknown
    // id fails the test and gives a default item instead of ending the run.
    ActionItem read(const std::string& id) {
        auto items = store->get_action_items(std::nullopt, std::nullopt);
        EXPECT_TRUE(items);
        for (const auto& i : *items)
            if (i.id == id) return i;
        ADD_FAILURE() << "no item " << id;
        return {};
    }

    std::unique_ptr<Repository> store;
};

TEST_F(ActionItemsTest, ListingFiltersByMeetingAndExactStatusNewestFirst) {
    // The order follows the creation time, latest first, and not the due date.
    EXPECT_THAT(listed(std::nullopt, std::nullopt), ElementsAre("a5", "a4", "a3", "a2", "a1"));
    EXPECT_THAT(listed("m1", std::nullopt), ElementsAre("a3", "a2", "a1"));
    // a4 is missing although it reads as Pending: the filter compares the stored text, which is
    // "closed", not the value it is read as.
    EXPECT_THAT(listed(std::nullopt, "pending"), ElementsAre("a5", "a1"));
    EXPECT_THAT(listed("m2", "pending"), ElementsAre("a5"));
    EXPECT_THAT(listed(std::nullopt, "Pending"), IsEmpty());

    // Unknown stored values read as their fallbacks.
    auto odd = read("a4");
    EXPECT_EQ(odd.priority, ActionPriority::Medium);
    EXPECT_EQ(odd.status, ActionItemStatus::Pending);
    auto done = read("a3");
    EXPECT_EQ(done.status, ActionItemStatus::Done);
    EXPECT_TRUE(done.archived);
}

TEST_F(ActionItemsTest, EditsKeepTheArchiveMarkOnlyWhileDone) {
    auto item = read("a3");
    item.title = "Finished, renamed";
    item.session_id = "m2";
    item.created_at = "changed";
    // The mark in the passed item is ignored; the stored one survives as long as the item stays
    // done.
    item.archived = false;
    ASSERT_TRUE(store->update_action_item(item));
    auto kept = read("a3");
    EXPECT_EQ(kept.title, "Finished, renamed");
    EXPECT_TRUE(kept.archived);                               // still done, still archived
    EXPECT_EQ(kept.session_id, "m1");                         // not editable
    EXPECT_EQ(kept.created_at, "2026-05-01T12:00:00+00:00");  // not editable

    // The same edited copy is sent again. Leaving Done is what clears the stored mark, because
    // this copy already said false while the row stayed archived.
    item.status = ActionItemStatus::InProgress;
    item.completed_at = std::nullopt;
    item.description = "details";
    ASSERT_TRUE(store->update_action_item(item));
    auto reopened = read("a3");
    EXPECT_FALSE(reopened.archived);
    EXPECT_EQ(reopened.status, ActionItemStatus::InProgress);
    EXPECT_EQ(reopened.description, "details");

    // Updating or deleting an unknown id succeeds and does nothing. The count of five shows that
    // the update did not insert a row either.
    item.id = "missing";
    EXPECT_TRUE(store->update_action_item(item));
    EXPECT_TRUE(store->delete_action_item("missing"));
    EXPECT_EQ(listed(std::nullopt, std::nullopt).size(), 5u);
}

TEST_F(ActionItemsTest, OnlyDoneItemsCanBeArchived) {
    struct Case {
        const char* id;
        bool archived;
        bool changed;
    };
    // The result tells whether the request applied to a row, not whether the mark moved: archiving
    // a3, which is already archived, gives true, as does unarchiving a1. Archiving a1 gives false
    // because it is pending. The order matters, since a3 must end up unarchived.
    for (auto c : {Case{"a1", true, false}, Case{"a3", true, true}, Case{"a3", false, true}, Case{"a1", false, true},
                   Case{"missing", false, false}}) {
        SCOPED_TRACE(std::string(c.id) + (c.archived ? " archive" : " unarchive"));
        auto changed = store->set_action_item_archived(c.id, c.archived);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, c.changed);
    }
    EXPECT_FALSE(read("a1").archived);
    EXPECT_FALSE(read("a3").archived);
}

TEST_F(ActionItemsTest, BulkStatusChangesTheListedItemsTogether) {
    // The unknown id is passed over without failing the batch. a3 was already done, so it keeps
    // its mark, while a1 becomes done without being archived.
    ASSERT_TRUE(store->bulk_update_action_item_status({"a1", "a3", "missing"}, "done", "2026-05-20T08:00:00+00:00"));
    EXPECT_EQ(read("a1").completed_at, "2026-05-20T08:00:00+00:00");
    EXPECT_EQ(read("a3").completed_at, "2026-05-20T08:00:00+00:00");
    EXPECT_FALSE(read("a1").archived);
    EXPECT_TRUE(read("a3").archived);

    // An absent time clears the stored completion time, and leaving done also removes a3's archive
    // mark.
    ASSERT_TRUE(store->bulk_update_action_item_status({"a3", "a1"}, "pending", std::nullopt));
    for (const char* id : {"a1", "a3"}) {
        EXPECT_EQ(read(id).status, ActionItemStatus::Pending);
        EXPECT_EQ(read(id).completed_at, std::nullopt);
        EXPECT_FALSE(read(id).archived);
    }

    // A failing statement undoes the items changed before it.
    raw().exec(
        "CREATE TRIGGER refuse_a2 BEFORE UPDATE ON action_items WHEN old.id='a2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // a1 comes first, so its update has already run when the trigger rejects a2. Without the
    // shared transaction a1 would stay done.
    auto failed = store->bulk_update_action_item_status({"a1", "a2"}, "done", "2026-05-21T08:00:00+00:00");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
    EXPECT_EQ(read("a1").status, ActionItemStatus::Pending);
}

TEST_F(ActionItemsTest, DueItemsAreOpenOnesUpToTheCutOffEarliestFirst) {
    // The cut-off day itself is included: a4 is due on 2026-05-11 and is returned. a5 has no due
    // date and never counts as due.
    auto due = store->get_due_action_items("2026-05-11");
    ASSERT_TRUE(due) << due.error();
    std::vector<std::string> ids;
    for (const auto& i : *due) ids.push_back(i.id);
    // a3 is done although long due; a4's unknown status reads as pending; a2 is after the cut-off.
    EXPECT_THAT(ids, ElementsAre("a1", "a4"));
}

}  // namespace
}  // namespace quorla::data::testing
