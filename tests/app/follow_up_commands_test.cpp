// The relay connection's three commands over the three states of the connection: not
// connected, connected but off, and on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/follow_up_fixture.h"
#include "core/log.h"
#include "support/scoped_env.h"

namespace quorla::testing {
namespace {

using Operation = platform::ScriptedSecretStore::Operation;

// The parameter of the suite below: the state of the connection before a test acts.
enum class Start { NotConnected, ConnectedOff, On };

// gtest builds the test names from these words, so they must stay unique and free of spaces and
// punctuation. The return after the switch covers a value outside the enum.
std::string name_of(Start start) {
    switch (start) {
        case Start::NotConnected: return "NotConnected";
        case Start::ConnectedOff: return "ConnectedOff";
        case Start::On: return "On";
    }
    return "";
}

// Runs its tests once for each starting state. The connection is set up first and the snapshots
// are taken afterwards, so "unchanged" means unchanged since that state, with token 'a' as the old
// connection where there is one.
class FollowUpCommands : public FollowUpTest, public ::testing::WithParamInterface<Start> {
protected:
    void SetUp() override {
        if (GetParam() != Start::NotConnected) {
            ASSERT_TRUE(connect(GetParam() == Start::On, 'a'));
        }
        // Settings, keyring items and slot are noted separately, because a half-finished save
        // could alter one and leave the others alone.
        before_settings = settings_now();
        before_items = items();
        before_slot = slot();
    }
    void expect_unchanged() {
        EXPECT_EQ(settings_now(), before_settings);
        EXPECT_EQ(items(), before_items);
        EXPECT_EQ(slot(), before_slot);
    }

    std::string before_settings;
    std::map<std::string, std::string> before_items;
    std::string before_slot;
};

TEST_P(FollowUpCommands, AFailedSaveLeavesTheConfigurationAndItsItem) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* want;
    };
    // The rows fail at successive places: the relay's check, the keyring write and the database
    // write. A refused keyring and a broken one give different texts. The database row stands last
    // because the loop's reset restores just the relay's answer.
    const Case cases[] = {
        {"status check refused", [this] { answer_status({.status = 401}); },
         "The Work relay did not accept the publish token."},
        {"keyring write refused", [this] { secrets->fail_next(Operation::Write, 2); },
         "Unlock your keyring and allow Quorla to save the Work relay connection."},
        {"keyring write broke", [this] { secrets->throw_next(Operation::Write); },
         "Could not save the Work relay connection."},
        {"configuration write refused", [this] { fail_writes("work_follow_up_config", "UPDATE"); }, "injected failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto saved = connect(true, 'b');
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.want);
        // For the failed configuration write this also means that no item for token 'b' is left in
        // the keyring.
        expect_unchanged();
        // Puts back the good relay answer, which the first row had replaced, so that the next row
        // fails for its own reason.
        answer_status({.status = 200, .body = R"({"subscribed":true})"});
    }
}

TEST_P(FollowUpCommands, ANewConnectionReplacesTheOldOneUnderANewSlot) {
    // Two connections in a row, with token 'b' while off and then 'c' while on. This shows that a
    // connection is stored whether or not follow-ups are switched on.
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        auto saved = connect(enabled, enabled ? 'c' : 'b');
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(to_compact_json(*saved), settings(enabled, true));
        EXPECT_NE(slot(), before_slot);
        // The pattern is that of a random UUID, version 4: a 4 opens the third group and 8, 9, a
        // or b the fourth.
        EXPECT_THAT(slot(),
                    ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        // Exactly one item: the new one, under the new slot.
        auto now = items();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(now.begin()->first.ends_with("-" + slot()));
        EXPECT_EQ(now.begin()->second, stored(token(enabled ? 'c' : 'b')));
        // The second round compares with the slot of the first, so reusing a slot between two new
        // connections would fail.
        before_slot = slot();
    }
}

TEST_P(FollowUpCommands, SwitchingOffNeedsNeitherTheKeyringNorTheRelay) {
    // Both the keyring and the relay are set to fail, so a save that depended on either would not
    // succeed. The request count then shows that the relay was not even asked.
    secrets->fail_next(Operation::Read, 2);
    answer_status({.status = 503});
    const std::size_t requests = relay_requests();
    auto saved = save(false, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // Switching off keeps the connection: it still reads as connected unless there was none at the
    // start.
    EXPECT_EQ(to_compact_json(*saved), settings(false, GetParam() != Start::NotConnected));
    EXPECT_EQ(relay_requests(), requests);
    EXPECT_EQ(items(), before_items);
    EXPECT_EQ(slot(), before_slot);
}

TEST_P(FollowUpCommands, ForgettingRemovesTheItemOrKeepsTheSlotToTryAgain) {
    if (GetParam() != Start::NotConnected) {
        // With a connection present, two failed attempts come first. Follow-ups are off after the
        // first, even when they were on before, but the connection still counts as present.
        secrets->fail_next(Operation::Remove, 2);
        auto failed = call("forget_chatgpt_work_follow_ups");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Allow Quorla to remove the Work relay connection from your keyring.");
        EXPECT_EQ(settings_now(), settings(false, true));
        EXPECT_EQ(items(), before_items);

        secrets->throw_next(Operation::Remove);
        EXPECT_EQ(call("forget_chatgpt_work_follow_ups").error(), "Could not remove the Work relay connection.");
    }
    // After the failures this attempt succeeds because the slot was kept and still leads to the
    // item. Without a connection it is the first attempt, and forgetting nothing is a success.
    auto forgotten = call("forget_chatgpt_work_follow_ups");
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_EQ(to_compact_json(*forgotten), settings(false, false));
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(slot(), "");
}

INSTANTIATE_TEST_SUITE_P(States, FollowUpCommands,
                         ::testing::Values(Start::NotConnected, Start::ConnectedOff, Start::On),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(FollowUpTest, SwitchingOnVerifiesTheStoredConnectionAgain) {
    EXPECT_EQ(save(true, std::nullopt, std::nullopt).error(), "Connect the Work relay first.");
    ASSERT_TRUE(connect(false));
    // The single item's name is kept so that the rows below can damage or delete exactly that
    // item.
    const std::string account = items().begin()->first;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* want;
    };
    // Some rows change the stored item through `memory`, others script a failure on `secrets` or
    // the relay. The item holding "short" has the right form but an invalid token, so it gets the
    // token's error and not the request to reconnect.
    const Case cases[] = {
        {"item deleted outside", [&] { (void)memory->remove(kService, account); },
         "Reconnect the Work relay in Connections."},
        {"item not the stored form", [&] { (void)memory->write(kService, account, "{\"token\":\"x\"}"); },
         "Reconnect the Work relay in Connections."},
        {"stored token no longer valid", [&] { (void)memory->write(kService, account, stored("short")); },
         "Enter the publish token issued for this relay."},
        {"keyring locked", [this] { secrets->fail_next(Operation::Read, 2); },
         "Unlock your keyring and allow Quorla to read the Work relay connection."},
        {"keyring broke", [this] { secrets->throw_next(Operation::Read); },
         "Could not read the Work relay connection."},
        {"bytes not UTF-8", [this] { secrets->read_back_next(std::string("\xff\xfe")); },
         "Unlock your keyring and allow Quorla to read the Work relay connection."},
        {"chat unsubscribed", [this] { answer_status({.status = 200, .body = R"({"subscribed":false})"}); },
         "Subscribe a ChatGPT Work chat to Quorla events before turning on follow-ups."},
    };
    // The intact item is kept to be written back after each row, together with the good relay
    // answer, so that no damage carries over.
    const std::string good = items().begin()->second;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(save(true, std::nullopt, std::nullopt).error(), c.want);
        // A failed check leaves follow-ups off and the connection in place, so the user can try
        // again.
        EXPECT_EQ(settings_now(), settings(false, true));
        (void)memory->write(kService, account, good);
        answer_status({.status = 200, .body = R"({"subscribed":true})"});
    }

    // Counted after the failing rows, some of which reach the relay themselves. Switching on must
    // then add exactly one request, and saving again must add none.
    const std::size_t checks = relay_requests();
    auto on = save(true, std::nullopt, std::nullopt);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(to_compact_json(*on), settings(true, true));
    EXPECT_EQ(relay_requests(), checks + 1);
    // Already on: answered at once, nothing checked.
    ASSERT_TRUE(save(true, std::nullopt, std::nullopt));
    EXPECT_EQ(relay_requests(), checks + 1);
}

TEST_F(FollowUpTest, BothAddressAndTokenOrNeither) {
    const char* kBoth = "Enter both the relay address and publish token to connect.";
    // Giving one without the other is refused whether follow-ups are being switched on or off.
    EXPECT_EQ(save(true, relay->url("/"), std::nullopt).error(), kBoth);
    EXPECT_EQ(save(false, std::nullopt, token('a')).error(), kBoth);
    // An empty text is given: it goes on to validation.
    EXPECT_EQ(save(true, "", token('a')).error(), "Enter the HTTPS relay address.");
    EXPECT_EQ(save(true, relay->url("/"), "").error(), "Enter the publish token issued for this relay.");
    // All four refusals come before anything leaves the program: no request to the relay and no
    // write to the keyring.
    EXPECT_EQ(relay_requests(), 0u);
    EXPECT_EQ(secrets->calls(Operation::Write), 0u);
}

TEST_F(FollowUpTest, AReplacedItemThatCannotBeRemovedIsLoggedAndLeftBehind) {
    ASSERT_TRUE(connect(true, 'a'));
    // The failure is armed after the first connection, so it meets the removal of the old item
    // during the second.
    secrets->fail_next(Operation::Remove, 2);
    log::install();  // once per process; later calls change nothing
    // Without colours the line has no escape codes that could break up the text searched for
    // below.
    ScopedEnv plain("NO_COLOR", "1");
    ::testing::internal::CaptureStdout();
    auto saved = connect(true, 'b');
    // The capture ends before the first assertion, since an assertion that left the test early
    // would leave it running.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(to_compact_json(*saved), settings(true, true));
    // The new item and the old one that could not be removed; the save still counts as a success.
    EXPECT_EQ(items().size(), 2u);
    // The line has no fields.
    EXPECT_NE(out.find("WARN ThreadId("), std::string::npos) << out;
    // The search skips the thread's number and ends with the newline, so anything logged after the
    // message would fail it.
    EXPECT_NE(out.find(") Could not remove a replaced Work relay credential from your keyring\n"), std::string::npos)
        << out;
}

}  // namespace
}  // namespace quorla::testing
