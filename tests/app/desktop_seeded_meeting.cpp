/*
 * Builds the display, the seeded store and the environment first, then starts the program on them.
 * seed has to come before open_meetings, which dereferences the display and uses the environment
 * that seed fills in. A failed assertion only returns from the method it stands in, so callers
 * wrap both calls in ASSERT_NO_FATAL_FAILURE to stop as well.
 */
#include "app/desktop_seeded_meeting.h"

#include <gtest/gtest.h>

#include "core/time.h"

namespace quorla::app {

void SeededMeetingRun::seed(const ReadyMeeting& meeting, const std::function<void(data::Repository&)>& more,
                            const std::filesystem::path& folder) {
    auto display = testing::XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    m_display = std::move(*display);
    const std::filesystem::path& into = folder.empty() ? m_data : folder;
    ASSERT_NO_FATAL_FAILURE(seed_returning_user(into));
    auto store = data::Repository::open(into / "velmo_quint.db");
    ASSERT_TRUE(store) << store.error();
    // Both times count from here: 2 h ago with a length of 35 min gives an end 85 min before now.
    const auto start = std::chrono::system_clock::now() - meeting.ago;
    data::Session session{.id = meeting.id,
                          .title = meeting.title,
                          .started_at = format_rfc3339(start),
                          .ended_at = format_rfc3339(start + meeting.length),
                          .status = "ready"};
    ASSERT_TRUE((*store)->insert_session(session, false));
    if (more) {
        ASSERT_NO_FATAL_FAILURE(more(**store));
    }
    m_environment = private_environment(m_temp, m_display->name());
}

void SeededMeetingRun::open_meetings() {
    ASSERT_TRUE(m_run.start(*m_display, m_environment));
    ASSERT_NO_FATAL_FAILURE(m_run.open_workspace(*m_display));
    ASSERT_TRUE(click(*m_display, window(), kMeetingsNav, "meetings open", selected_nav(window(), kMeetingsNav)));
}

}  // namespace quorla::app
