// Action item commands through the real dispatcher and a real store: filters, the archive rule
// (archived only while done), completion times, and which failures get which prefix.
#include <gtest/gtest.h>

#include <vector>

#include "app/store_commands_fixture.h"

namespace quorla::app {
namespace {

using data::ActionItemStatus;
using testing::StoreCommands;

// Gives each test five items over two meetings, covering every status these tests use and one
// archived item. Writes in the tests go through the commands, and stored() reads the result back
// the same way, so the checks see the JSON names (such as "InProgress") rather than the stored
// words ("in_progress").
class ActionItems : public StoreCommands {
protected:
    // The creation times lie one minute apart, which makes the newest-first order of the listing
    // tests definite.
    void SetUp() override {
        add_meeting("m2");
        // Created in the order p1, w1, d1, d2 (m1) and o1 (m2); d2 ends up archived.
        add_items("m1", {item("p1", ActionItemStatus::Pending, "2026-05-01T10:00:00+00:00"),
                         item("w1", ActionItemStatus::InProgress, "2026-05-01T10:01:00+00:00"),
                         item("d1", ActionItemStatus::Done, "2026-05-01T10:02:00+00:00"),
                         item("d2", ActionItemStatus::Done, "2026-05-01T10:03:00+00:00")});
        add_items("m2", {item("o1", ActionItemStatus::Pending, "2026-05-01T10:04:00+00:00")});
        // Archiving is a separate step after the save and relies on d2 already being done.
        ASSERT_TRUE(store().set_action_item_archived("d2", true));
    }

    static data::ActionItem item(std::string id, ActionItemStatus status, std::string created_at) {
        data::ActionItem i;
        i.id = std::move(id);
        i.title = "Task " + i.id;
        i.status = status;
        i.created_at = std::move(created_at);
        // A fixed time in the past, so that a test can tell a kept completion time from a newly
        // written one.
        if (status == ActionItemStatus::Done) i.completed_at = "2026-05-02T08:00:00+00:00";
        return i;
    }

    // Takes the items by value because it stamps the meeting's id on each before saving. Items are
    // saved together with a summary, so a minimal one is made up for the meeting.
    void add_items(const std::string& session, std::vector<data::ActionItem> items) {
        for (auto& i : items) i.session_id = session;
        data::AISummary summary{.id = "sum-" + session,
                                .session_id = session,
                                .content = "x",
                                .model_used = "m",
                                .created_at = "2026-05-01T10:00:00+00:00"};
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(store().save_summary_with_items_version(summary, items, data::SummaryExpectation::unchecked()));
    }

    // The stored item as the interface reads it.
    Json stored(const std::string& id) {
        for (const auto& i : ok("get_action_items"))
            if (i["id"] == id) return i;
        // An unknown id gives a JSON null, which tests use to show that an item does not exist.
        return nullptr;
    }

    // Keeps the order of the listing, so comparing the result checks sorting as well as filtering.
    static std::vector<std::string> ids(const Json& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i["id"]);
        return out;
    }
};

TEST_F(ActionItems, ListingFiltersByMeetingAndStoredStatusNewestFirst) {
    struct Case {
        Json args;
        std::vector<std::string> want;
    };
    // A null filter acts like a missing one. A filter that matches nothing, whether an unknown
    // meeting or a word in the wrong case, gives an empty list rather than an error.
    const Case cases[] = {
        {Json::object(), {"o1", "d2", "d1", "w1", "p1"}},  // archived d2 included
        {{{"sessionId", nullptr}, {"status", nullptr}}, {"o1", "d2", "d1", "w1", "p1"}},
        {{{"sessionId", "m2"}}, {"o1"}},
        {{{"status", "in_progress"}}, {"w1"}},
        {{{"sessionId", "m1"}, {"status", "done"}}, {"d2", "d1"}},
        {{{"status", "Done"}}, {}},  // compared with the stored word
        {{{"sessionId", "nope"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(ids(ok("get_action_items", c.args)), c.want);
    }
}

TEST_F(ActionItems, AnUpdateWritesTheEditableFieldsAsSent) {
    // Starts from the item as the interface reads it, so the update carries every key, including
    // those that must be ignored.
    Json edited = stored("p1");
    edited["session_id"] = "m2";          // not written
    edited["created_at"] = "2030-01-01";  // not written
    edited["title"] = "Send the deck";
    edited["description"] = "With the numbers";
    edited["assigned_to"] = "Ana";
    edited["due_date"] = "2026-06-01";
    edited["priority"] = "High";
    edited["status"] = "Done";
    edited["completed_at"] = "2026-05-03T09:00:00+00:00";  // the interface's time, kept as sent
    edited["archived"] = true;                             // not written
    EXPECT_TRUE(ok("update_action_item", {{"item", edited}}).is_null());

    // The expected item is what was sent, with the three unwritable fields set back to their
    // stored values. Comparing whole objects also catches a change to a field not named here.
    Json want = edited;
    want["session_id"] = "m1";
    want["created_at"] = "2026-05-01T10:00:00+00:00";
    want["archived"] = false;
    EXPECT_EQ(stored("p1"), want);

    // Optional keys may be left out and then clear the field.
    Json reopened = {{"id", "p1"},        {"session_id", "m1"},  {"title", "Send the deck"},
                     {"priority", "Low"}, {"status", "Pending"}, {"created_at", "2026-05-01T10:00:00+00:00"}};
    ok("update_action_item", {{"item", reopened}});
    Json after = stored("p1");
    EXPECT_TRUE(after["description"].is_null());
    EXPECT_TRUE(after["completed_at"].is_null());
    EXPECT_EQ(after["priority"], "Low");
}

// The item sent still says archived: true both times. The first update clears the flag because the
// status is no longer done; the second shows that returning to done does not bring the flag back,
// since an update does not take it from the item.
TEST_F(ActionItems, ReopeningAnArchivedItemTakesItOutOfTheArchiveForGood) {
    Json item = stored("d2");
    ASSERT_EQ(item["archived"], true);
    item["status"] = "InProgress";
    ok("update_action_item", {{"item", item}});
    EXPECT_EQ(stored("d2")["archived"], false);
    item["status"] = "Done";
    item["archived"] = true;
    ok("update_action_item", {{"item", item}});
    EXPECT_EQ(stored("d2")["archived"], false);
}

// The command answers null just as it does for a real update, so only the listing shows that no
// row was created. The count of 5 includes the archived d2.
TEST_F(ActionItems, UpdatingAnUnknownItemStoresNothing) {
    Json ghost = stored("p1");
    ghost["id"] = "ghost";
    EXPECT_TRUE(ok("update_action_item", {{"item", ghost}}).is_null());
    EXPECT_TRUE(stored("ghost").is_null());
    EXPECT_EQ(ok("get_action_items").size(), 5u);
}

TEST_F(ActionItems, AnUpdateWithAnUnreadableItemIsAnArgumentError) {
    Json item = stored("p1");
    item["status"] = "in_progress";  // the stored word, not the JSON name
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after the
    // colon free to change.
    EXPECT_EQ(refused("update_action_item", {{"item", item}})
                  .rfind("invalid args `item` for command `update_action_item`: ", 0),
              0u);
    EXPECT_EQ(stored("p1")["status"], "Pending");
}

TEST_F(ActionItems, OnlyCompletedItemsCanBeArchived) {
    struct Case {
        const char* id;
        bool archived;
        const char* error;  // null: accepted
        bool archived_after;
    };
    // The rows run in order on one store, so each sees the changes of those before it. Archiving
    // an unknown id gives the same refusal as archiving an unfinished item; only unarchiving
    // reports that the item was not found.
    const Case cases[] = {
        {"p1", true, "Only completed action items can be archived. Refresh the list and try again.", false},
        {"w1", true, "Only completed action items can be archived. Refresh the list and try again.", false},
        {"ghost", true, "Only completed action items can be archived. Refresh the list and try again.", false},
        {"ghost", false, "This action item could not be found.", false},
        {"d1", true, nullptr, true},
        {"d2", false, nullptr, false},
        {"p1", false, nullptr, false},  // unarchiving an unarchived item is no error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.archived ? " archive" : " unarchive"));
        Json args = {{"id", c.id}, {"archived", c.archived}};
        if (c.error) {
            EXPECT_EQ(refused("set_action_item_archived", args), c.error);
        } else {
            EXPECT_TRUE(ok("set_action_item_archived", args).is_null());
        }
        // There is no stored item for ghost, so there is no flag to compare.
        if (std::string(c.id) != "ghost") {
            EXPECT_EQ(stored(c.id)["archived"], c.archived_after);
        }
    }
}

TEST_F(ActionItems, DeletingRemovesTheItemAndAcceptsUnknownIds) {
    EXPECT_TRUE(ok("delete_action_item", {{"id", "w1"}}).is_null());
    // The second deletion finds nothing and must still succeed.
    EXPECT_TRUE(ok("delete_action_item", {{"id", "w1"}}).is_null());
    EXPECT_EQ(ids(ok("get_action_items", {{"sessionId", "m1"}})), (std::vector<std::string>{"d2", "d1", "p1"}));
}

// Mixes a pending, a running, an already done and archived, and an unknown item. The unknown id is
// passed over without failing the others.
TEST_F(ActionItems, BulkDoneGivesOneCompletionTimeAndKeepsTheArchive) {
    EXPECT_TRUE(
        ok("bulk_update_action_item_status", {{"ids", {"p1", "w1", "d2", "ghost"}}, {"status", "done"}}).is_null());
    const Json p1 = stored("p1");
    EXPECT_EQ(p1["status"], "Done");
    ASSERT_TRUE(p1["completed_at"].is_string());
    // p1 had no completion time before. Together with the d2 check below, this shows that d2's
    // earlier time of 08:00 was replaced and not kept.
    EXPECT_NE(p1["completed_at"], "2026-05-02T08:00:00+00:00");
    EXPECT_EQ(stored("w1")["completed_at"], p1["completed_at"]);
    EXPECT_EQ(stored("d2")["completed_at"], p1["completed_at"]);
    EXPECT_EQ(stored("d2")["archived"], true);
    EXPECT_EQ(stored("o1")["status"], "Pending");  // not listed
}

// d1 is done but not archived and d2 is both, so the two start from different states and must end
// alike.
TEST_F(ActionItems, BulkReopeningClearsCompletionAndArchive) {
    ok("bulk_update_action_item_status", {{"ids", {"d1", "d2"}}, {"status", "pending"}});
    for (const char* id : {"d1", "d2"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(stored(id)["status"], "Pending");
        EXPECT_TRUE(stored(id)["completed_at"].is_null());
        EXPECT_EQ(stored(id)["archived"], false);
    }
}

TEST_F(ActionItems, BulkStoresAnyWordAndAnEmptyListChangesNothing) {
    const Json before = ok("get_action_items");
    EXPECT_TRUE(ok("bulk_update_action_item_status", {{"ids", Json::array()}, {"status", "done"}}).is_null());
    EXPECT_EQ(ok("get_action_items"), before);

    // The bulk command does not check the word. It is stored as sent and reads back as "Pending",
    // yet the filter still finds it because filtering compares the stored word.
    ok("bulk_update_action_item_status", {{"ids", {"d1"}}, {"status", "someday"}});
    EXPECT_EQ(stored("d1")["status"], "Pending");
    EXPECT_EQ(ids(ok("get_action_items", {{"status", "someday"}})), (std::vector<std::string>{"d1"}));
}

TEST_F(ActionItems, ABulkUpdateThatFailsOnOneItemChangesNone) {
    // The refused item stands between two others in the list, so in either direction another row
    // would be written first. The unchanged listing then shows that such a write was undone.
    refuse_write("BEFORE UPDATE ON action_items WHEN OLD.id = 'w1'", "injected failure");
    const Json before = ok("get_action_items");
    EXPECT_EQ(refused("bulk_update_action_item_status", {{"ids", {"p1", "w1", "o1"}}, {"status", "done"}}),
              "Failed to bulk update action items: injected failure");
    EXPECT_EQ(ok("get_action_items"), before);
}

TEST_F(ActionItems, StoreFailuresCarryEachCommandsPrefix) {
    fail_writes("action_items", "UPDATE");
    fail_writes("action_items", "DELETE");
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // The arguments must get past each command's own rules to reach the failing write: d1 is done,
    // whereas archiving p1 would be refused with the completed-only message. stored("p1") still
    // works because only updates and deletions are made to fail.
    const Case cases[] = {
        {"update_action_item", {{"item", stored("p1")}}, "Failed to update action item: injected failure"},
        {"set_action_item_archived",
         {{"id", "d1"}, {"archived", true}},
         "Could not update the action item archive: injected failure"},
        {"delete_action_item", {{"id", "p1"}}, "Failed to delete action item: injected failure"},
        {"bulk_update_action_item_status",
         {{"ids", {"p1"}}, {"status", "done"}},
         "Failed to bulk update action items: injected failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(refused(c.command, c.args), c.error);
    }
    // Reads are not covered by the failures set up above, so the listing is made to fail by
    // removing its table. This has to come last, as nothing can use the table afterwards.
    raw_sql("DROP TABLE action_items;");
    EXPECT_EQ(refused("get_action_items"), "Failed to get action items: no such table: action_items");
}

}  // namespace
}  // namespace quorla::app
