// The GIO launcher against recorder handlers (desktop_env.h), directly and through the outcome
// commands: which applications are listed and in what order, and what URI each launch hands
// over.
#include <gtest/gtest.h>

#include <fstream>

#include "app/store_commands_fixture.h"
#include "gio/desktop_env.h"
#include "platform/linux/gio_app_launcher.h"

namespace quorla {
namespace {

using platform::HandlerKind;
using platform::InstalledApp;

const char* const kUnavailableEmail =
    "Your preferred email app is unavailable. Choose an email app in Settings \u2192 Default apps.";

// GIO's order is the MIME cache's, not the names' and not the default first: never re-sorted.
TEST(GioAppLauncher, ListsTheRegisteredHandlersInGiosOrderByTheirOwnNames) {
    auto launcher = platform::make_gio_app_launcher();
    // Mail Default is the default in mimeapps.list but second in mimeinfo.cache, so this order
    // tells the cache's order from default-first and from sorting by name.
    EXPECT_EQ(
        launcher->handlers(HandlerKind::MailLink),
        (std::vector<InstalledApp>{{"mail-other.desktop", "Mail Other"}, {"mail-default.desktop", "Mail Default"}}));
    EXPECT_EQ(launcher->handlers(HandlerKind::CalendarFile),
              (std::vector<InstalledApp>{{"calendar.desktop", "Calendar Recorder"}}));

    bool called = false;
    EXPECT_EQ(launcher->open_uri("not a uri", HandlerKind::MailLink, std::nullopt, [&](bool) { called = true; }),
              platform::LaunchRefusal::InvalidUri);
    // calendar.desktop is installed but not registered for mailto links, so an id must belong to
    // the requested kind and not merely exist.
    EXPECT_EQ(launcher->open_uri("mailto:a@b", HandlerKind::MailLink, "calendar.desktop", [&](bool) { called = true; }),
              platform::LaunchRefusal::UnknownApp);
    // A refusal is the return value alone; the callback has not run for either call.
    EXPECT_FALSE(called);
}

class GioOutcomeApps : public testing::StoreCommands {
protected:
    GioOutcomeApps() { state().app_launcher = platform::make_gio_app_launcher(); }

    // The subject and body hold a space, a plus sign, a comma and a newline, which all have to be
    // escaped in a mailto link.
    static Json email_draft() {
        return {{"id", "d1"},
                {"session_id", "m1"},
                {"action_item_id", nullptr},
                {"channel", "email"},
                {"recipient", "ana@example.com"},
                {"subject", "Q3 plan + budget"},
                {"body", "Hi Ana,\nSee notes"},
                {"due_date", nullptr},
                {"status", "draft"},
                {"revision", 0},
                {"created_at", "x"},
                {"updated_at", "x"}};
    }

    // The launches after the first `before` lines, once `count` more have arrived.
    static std::vector<std::string> new_launches(std::size_t before, std::size_t count) {
        // With before = 3 and five lines in the file, this returns the last two. After a timeout
        // there may be fewer lines than before, and the min then gives an empty result instead of
        // a start past the end.
        auto lines = testing::wait_for_launches(before + count);
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end()};
    }
};

// The first launch goes out with nothing selected and so reaches the system default; the second
// follows a stored choice of the other handler. Both must get the identical link.
TEST_F(GioOutcomeApps, HandsTheExactLinkToTheDefaultAndToTheChosenHandler) {
    EXPECT_EQ(ok("get_outcome_apps"), Json::parse(R"({
        "email": {"selected": null, "apps": [{"id": "mail-other.desktop", "name": "Mail Other"},
                                             {"id": "mail-default.desktop", "name": "Mail Default"}]},
        "calendar": {"selected": null, "apps": [{"id": "calendar.desktop", "name": "Calendar Recorder"}]}})"));

    // "Q3 plan + budget" becomes Q3%20plan%20%2B%20budget: the space is not written as "+", which
    // a mail program could show literally, and the real plus is escaped. The newline in the body
    // becomes %0A.
    const std::string link = "mailto:ana@example.com?subject=Q3%20plan%20%2B%20budget&body=Hi%20Ana%2C%0ASee%20notes";
    const std::size_t before = testing::launches().size();
    EXPECT_EQ(ok("open_outcome_email", {{"draft", email_draft()}}), nullptr);
    EXPECT_EQ(new_launches(before, 1), std::vector<std::string>{"mail-default.desktop " + link});

    ok("set_outcome_app", {{"channel", "email"}, {"appId", "mail-other.desktop"}});
    EXPECT_EQ(ok("open_outcome_email", {{"draft", email_draft()}}), nullptr);
    // One line was added by the first launch, so the count starts one later.
    EXPECT_EQ(new_launches(before + 1, 1), std::vector<std::string>{"mail-other.desktop " + link});

    // An empty id, one that is not installed, and one that is installed but handles calendar files
    // and not email.
    for (const char* id : {"", "missing.desktop", "calendar.desktop"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refused("set_outcome_app", {{"channel", "email"}, {"appId", id}}), kUnavailableEmail);
    }
    // The refused choices must leave the earlier selection in place.
    EXPECT_EQ(ok("get_outcome_apps")["email"]["selected"], "mail-other.desktop");
}

TEST_F(GioOutcomeApps, OpensASavedCalendarFileAsTheFileUrlOfItsPath) {
    // The space and the percent sign need escaping in a file URL, where the name reads
    // My%20100%25%20file.ICS, and the capital extension shows that .ics is matched without regard
    // to case.
    const auto saved = m_dir / "My 100% file.ICS";
    std::ofstream(saved) << "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    // The command opens only paths that the shell has allowed, such as a file the user has just
    // saved; outside.ics below is left out on purpose.
    harness.shell.allow_write(saved.string());

    const std::size_t before = testing::launches().size();
    EXPECT_EQ(ok("open_outcome_calendar", {{"path", saved.string()}}), nullptr);
    // The first open used the default application; this selects the same one explicitly, so both
    // routes are covered and give equal lines.
    ok("set_outcome_app", {{"channel", "calendar"}, {"appId", "calendar.desktop"}});
    EXPECT_EQ(ok("open_outcome_calendar", {{"path", saved.string()}}), nullptr);
    // GIO reads the file: URL and hands a local file to "%u" as its path (the desktop entry
    // rules allow either), so each handler got exactly the saved file.
    EXPECT_EQ(new_launches(before, 2),
              (std::vector<std::string>{"calendar.desktop " + saved.string(), "calendar.desktop " + saved.string()}));

    const auto other = m_dir / "event.txt";
    const auto outside = m_dir / "outside.ics";
    // Both files exist, so a missing file cannot be the reason for the refusals.
    std::ofstream(other) << "x";
    std::ofstream(outside) << "x";
    harness.shell.allow_write(other.string());
    // A bare file name instead of the full path, an allowed file with the wrong extension, and an
    // .ics file that was not allowed.
    for (const std::string& path : {std::string("My 100% file.ICS"), other.string(), outside.string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(refused("open_outcome_calendar", {{"path", path}}), "Save an .ics calendar file before opening it.");
    }
}

TEST_F(GioOutcomeApps, ALaunchNotConfirmedWithinTheLimitFails) {
    // With no time to wait, the command gives up before GIO can confirm the launch.
    state().app_launch_wait = std::chrono::milliseconds(0);
    const std::size_t before = testing::launches().size();
    EXPECT_EQ(refused("open_outcome_email", {{"draft", email_draft()}}),
              "Could not open the draft in your app. Check your selection in Settings \u2192 Default apps.");
    // The request is not withdrawn: the handler still starts.
    EXPECT_EQ(new_launches(before, 1).size(), 1u);
}

}  // namespace
}  // namespace quorla
