// The sidebar in the real window after a meeting was opened: the entry's tooltip, which GTK draws
// in a window of its own below the pointer, lies over the next entry; a click there still
// reaches the page, so one click moves.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "app/desktop_program.h"
#include "app/desktop_seeded_meeting.h"
#include "desktop_support/x_display.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;

struct Entry {
    const char* name;
    Point at;
};

// Dashboard, Meetings, Action items, Outcomes and Connections, one below the other.
constexpr std::array<Entry, 5> kEntries{{{"Dashboard", kDashboardNav},
                                         {"Meetings", kMeetingsNav},
                                         {"Action items", {99, 178}},
                                         {"Outcomes", {99, 217}},
                                         {"Connections", {99, 256}}}};

// A tooltip (drawn black) over the entry at `centre`.
ScreenCheck tooltip_over(const testing::WindowInfo& window, Point centre) {
    return colour_in_box(window, centre, 0x000000, 120, 12, 300);
}

TEST(DesktopSidebar, AClickOnTheEntryUnderAnotherEntrysTooltipMovesAtOnce) {
    SeededMeetingRun desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.seed(
        {.id = "5b0d9c4e-2a61-4f3e-8d7b-00000000a001", .title = "Launch review", .ago = 2h, .length = 35min}));
    ASSERT_NO_FATAL_FAILURE(desktop.open_meetings());
    const testing::XDisplay& screen = desktop.screen();
    const testing::WindowInfo& window = desktop.window();
    click(screen, window, kFirstMeetingRow);

    for (std::size_t i = 0; i + 1 < kEntries.size(); ++i) {
        const Entry& from = kEntries[i];
        const Entry& to = kEntries[i + 1];
        SCOPED_TRACE(std::string(from.name) + " to " + to.name);
        ASSERT_TRUE(click(screen, window, from.at, std::string(from.name) + " open", selected_nav(window, from.at)));
        // The pointer rests on the entry until its tooltip shows over the next one.
        screen.move_pointer(window.x + from.at.x + 3, window.y + from.at.y);
        ASSERT_TRUE(wait_until(screen, std::string(from.name) + " tooltip", tooltip_over(window, to.at),
                               {.limit = 10s, .still = false}));
        screen.click(window.x + to.at.x, window.y + to.at.y);
        EXPECT_TRUE(wait_until(screen, std::string(to.name) + " open after one click", selected_nav(window, to.at),
                               {.limit = 5s, .still = false}));
    }
    desktop.run().quit();
}

}  // namespace
}  // namespace quorla::app
