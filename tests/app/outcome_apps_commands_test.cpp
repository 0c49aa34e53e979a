// Choosing and opening mail and calendar applications through the real dispatcher, a real store
// and the scripted launcher: what reaches the launcher, and the sentence of every way a launch
// can fail. The same commands over GIO with real desktop entries are tests/gio.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/store_commands_fixture.h"
#include "platform/fakes/fake_app_launcher.h"
#include "support/poll.h"

namespace quorla::app {
namespace {

using platform::FakeAppLauncher;
using platform::HandlerKind;

// Lists, chooses and opens mail and calendar applications by command, then compares the answers,
// the refusal sentences and the launches that were recorded. The fixture gives the launcher two
// mail handlers and one calendar handler and shares that one object with the application state, so
// a test can change the handlers or the scripted answer between two commands. A choice made with
// set_outcome_app stays in force for the later commands of the same test, so the order of the
// calls matters.
class OutcomeApps : public testing::StoreCommands {
protected:
    OutcomeApps() {
        launcher->set_handlers(HandlerKind::MailLink, {{"mail.desktop", "Mail"}, {"other-mail.desktop", "Other"}});
        launcher->set_handlers(HandlerKind::CalendarFile, {{"cal.desktop", "Calendar"}});
        state().app_launcher = launcher;
        // Short, because a launch that gets no answer uses up the whole wait. Tests that need
        // another limit overwrite it.
        state().app_launch_wait = std::chrono::milliseconds(50);
    }

    // Only the recipient varies. The fixed subject and body are what the expected link
    // "?subject=Hi&body=Body" comes from. No test here stores a draft "d1" first.
    static Json email_draft(std::string recipient) {
        return {{"id", "d1"},
                {"session_id", "m1"},
                {"action_item_id", nullptr},
                {"channel", "email"},
                {"recipient", std::move(recipient)},
                {"subject", "Hi"},
                {"body", "Body"},
                {"due_date", nullptr},
                {"status", "draft"},
                {"revision", 0},
                {"created_at", "x"},
                {"updated_at", "x"}};
    }

    // Member initialisers run before the constructor's body, which already uses the launcher. This
    // pointer also keeps it alive when a test clears the one in the state.
    std::shared_ptr<FakeAppLauncher> launcher = std::make_shared<FakeAppLauncher>();
};

TEST_F(OutcomeApps, ListsTheCandidatesWithTheStoredChoices) {
    EXPECT_EQ(ok("get_outcome_apps"),
              Json::parse(R"({"email":{"selected":null,"apps":[{"id":"mail.desktop","name":"Mail"},
                 {"id":"other-mail.desktop","name":"Other"}]},
                 "calendar":{"selected":null,"apps":[{"id":"cal.desktop","name":"Calendar"}]}})"));
    ok("set_outcome_app", {{"channel", "email"}, {"appId", "other-mail.desktop"}});
    ok("set_outcome_app", {{"channel", "calendar"}, {"appId", "cal.desktop"}});
    // A stored choice stays reported after its application went away.
    launcher->set_handlers(HandlerKind::CalendarFile, {});
    Json apps = ok("get_outcome_apps");
    EXPECT_EQ(apps["email"]["selected"], "other-mail.desktop");
    EXPECT_EQ(apps["calendar"]["selected"], "cal.desktop");
    EXPECT_EQ(apps["calendar"]["apps"], Json::array());

    // An id must match a candidate of its own channel exactly: the calendar's id and a mail id in
    // other letter case are both refused.
    for (const char* id : {"", "cal.desktop", "MAIL.desktop"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refused("set_outcome_app", {{"channel", "email"}, {"appId", id}}),
                  "Your preferred email app is unavailable. Choose an email app in Settings \u2192 Default apps.");
    }
    // The same call succeeded above; the calendar list has been emptied since, so the choice is
    // checked against the handlers of the moment.
    EXPECT_EQ(refused("set_outcome_app", {{"channel", "calendar"}, {"appId", "cal.desktop"}}),
              "Your preferred calendar app is unavailable. Choose a calendar app in Settings \u2192 Default apps.");
    // The refused attempts left the earlier choice in place.
    EXPECT_EQ(ok("get_outcome_apps")["email"]["selected"], "other-mail.desktop");
    // Leaving out appId clears the choice, which then reads back as null.
    ok("set_outcome_app", {{"channel", "email"}});
    EXPECT_EQ(ok("get_outcome_apps")["email"]["selected"], nullptr);
}

TEST_F(OutcomeApps, OpensTheLinkWithTheDefaultOrTheChosenApplication) {
    EXPECT_EQ(ok("open_outcome_email", {{"draft", email_draft(" ana@example.com ")}}), nullptr);
    ok("set_outcome_app", {{"channel", "email"}, {"appId", "other-mail.desktop"}});
    EXPECT_EQ(ok("open_outcome_email", {{"draft", email_draft("ana@example.com")}}), nullptr);
    // A copy of the two launches so far; the refusals below are checked against a fresh count.
    const auto launches = launcher->launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].uri, "mailto:ana@example.com?subject=Hi&body=Body");
    // With nothing chosen no application is named, which leaves the pick to the platform's
    // default.
    EXPECT_EQ(launches[0].app_id, std::nullopt);
    EXPECT_EQ(launches[1].app_id, "other-mail.desktop");
    EXPECT_EQ(launches[1].kind, HandlerKind::MailLink);

    // An invalid recipient is refused before any application is asked.
    EXPECT_EQ(refused("open_outcome_email", {{"draft", email_draft("a@b;c@d")}}),
              "Enter one email address before opening a draft.");
    // The chosen application went away: no fall-back to the default.
    launcher->set_handlers(HandlerKind::MailLink, {});
    EXPECT_EQ(refused("open_outcome_email", {{"draft", email_draft("ana@example.com")}}),
              "Your preferred email app is unavailable. Choose an email app in Settings \u2192 Default apps.");
    // Still the two launches from above, so neither refusal got as far as a recorded launch.
    EXPECT_EQ(launcher->launches().size(), 2u);
}

TEST_F(OutcomeApps, EveryLaunchThatIsNotConfirmedInTimeFails) {
    const std::string failed =
        "Could not open the draft in your app. Check your selection in Settings \u2192 Default apps.";
    for (auto answer :
         {FakeAppLauncher::Answer::Failed, FakeAppLauncher::Answer::Silent, FakeAppLauncher::Answer::Dropped}) {
        launcher->answer_with(answer);
        // Only silence waits out the limit; an answer or a dropped confirmation ends the wait at
        // once, well before a limit of seconds.
        const bool silent = answer == FakeAppLauncher::Answer::Silent;
        const auto limit = silent ? std::chrono::milliseconds(50) : std::chrono::milliseconds(5000);
        state().app_launch_wait = limit;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(refused("open_outcome_email", {{"draft", email_draft("ana@example.com")}}), failed);
        // For Silent at least the 50 ms must have passed (true equals true); for Failed and
        // Dropped the call must return before 5000 ms (false equals false).
        EXPECT_EQ(std::chrono::steady_clock::now() - start >= limit, silent);
    }
    // Without a platform launcher nothing can open.
    state().app_launcher = nullptr;
    EXPECT_EQ(refused("open_outcome_email", {{"draft", email_draft("ana@example.com")}}), failed);
    // Listing needs no launcher: it answers with no candidates instead of failing.
    EXPECT_EQ(ok("get_outcome_apps")["email"]["apps"], Json::array());
}

// Opens waiting for a system that has not answered yet hold no worker of the runtime (the test
// runtime has two): other commands answer meanwhile.
TEST_F(OutcomeApps, UnconfirmedOpensDoNotStallOtherCommands) {
    launcher->answer_with(FakeAppLauncher::Answer::Silent);
    // Longer than everything below that may wait first (10 s for the launches, then 2 s for each
    // of two commands), so the opens cannot time out before they are answered.
    state().app_launch_wait = std::chrono::seconds(20);
    std::ofstream(m_dir.path() / "plan.ics") << "BEGIN:VCALENDAR\r\n";
    harness.shell.allow_write((m_dir.path() / "plan.ics").string());
    // Each thread writes its own element and the vector is not resized, so no lock is needed; the
    // results are read only after both joins.
    std::vector<Result<Json>> opened(2, fail("not answered"));
    std::thread email([&] { opened[0] = call("open_outcome_email", {{"draft", email_draft("ana@example.com")}}); });
    std::thread calendar([&] {
        opened[1] = call("open_outcome_calendar", {{"path", (m_dir.path() / "plan.ics").string()}});
    });
    // Both opens must be waiting before the other commands are tried, or the test would prove
    // nothing. A fatal assertion here would return with joinable threads, and destroying those
    // ends the process.
    EXPECT_TRUE(testing::poll_until([&] { return launcher->launches().size() >= 2; }, std::chrono::seconds(10),
                                    [&] { return std::to_string(launcher->launches().size()) + " launches"; }));

    // Checked without ending the test early: the opens must still be answered and joined.
    auto answer = harness.shell.call("get_outcome_apps", Json::object(), false, std::chrono::seconds(2));
    EXPECT_TRUE(answer) << answer.error();
    if (answer) {
        EXPECT_TRUE(harness.shell.call("get_outcomes", Json::object(), false, std::chrono::seconds(2)));
    }

    // The system answers late; both opens then succeed.
    launcher->answer_silent_launches(true);
    email.join();
    calendar.join();
    EXPECT_TRUE(opened[0]) << opened[0].error();
    EXPECT_TRUE(opened[1]) << opened[1].error();
}

TEST_F(OutcomeApps, OpensOnlyASavedIcsFileInsideTheScope) {
    const auto folder = m_dir / "saved";
    std::filesystem::create_directories(folder);
    // Creates the file but grants no access to it; each path needs its own allow_write, and
    // outside.ics goes without.
    const auto touch = [&](const std::string& name) {
        std::ofstream(folder / name) << "BEGIN:VCALENDAR\r\n";
        return (folder / name).string();
    };
    // The name holds characters a file URI must escape (space to %20, % to %25, # to %23, ? to
    // %3F), and its capital .ICS is accepted too.
    const std::string saved = touch("My 100% file #1?.ICS");
    harness.shell.allow_write(saved);
    EXPECT_EQ(ok("open_outcome_calendar", {{"path", saved}}), nullptr);
    ASSERT_EQ(launcher->launches().size(), 1u);
    // The folder is inserted unescaped, so this holds only while the temporary directory's path
    // needs no escaping.
    EXPECT_EQ(launcher->launches()[0].uri, "file://" + folder.string() + "/My%20100%25%20file%20%231%3F.ICS");
    EXPECT_EQ(launcher->launches()[0].kind, HandlerKind::CalendarFile);

    const std::string other = touch("event.ics.txt");
    const std::string hidden = touch(".ics");
    const std::string outside = touch("outside.ics");
    // Access is granted to every refused path except outside.ics, so the others are refused for
    // their own fault: a last extension of .txt, a name that is only ".ics", a missing file, a
    // relative path or a folder.
    for (const auto& path : {other, hidden}) harness.shell.allow_write(path);
    harness.shell.allow_write((folder / "missing.ICS").string());
    harness.shell.allow_write("relative.ics");
    harness.shell.allow_write(folder.string() + "/");
    for (const std::string& path : {std::string("relative.ics"), other, hidden, outside,
                                    (folder / "missing.ICS").string(), folder.string() + "/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(refused("open_outcome_calendar", {{"path", path}}), "Save an .ics calendar file before opening it.");
    }
    EXPECT_EQ(launcher->launches().size(), 1u);
}

}  // namespace
}  // namespace quorla::app
