// The AI summary screens in the real window: the AI connection section set to a custom endpoint
// on a mock provider of this test, and the upload review of a meeting, reached with the pointer
// on a private X display. One screenshot per screen goes to the screenshot folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/desktop_program.h"
#include "core/time.h"
#include "data/repository.h"
#include "desktop_support/x_display.h"
#include "support/mock_provider.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

// Places in the 1120 × 780 window, from its top-left corner.
constexpr Point kSettingsNav{100, 705};
// The settings screen scrolled to its end: a click on the empty margin right of the cards, then
// the End key.
constexpr Point kSettingsMargin{1050, 400};
constexpr Point kAdvancedAiSettings{328, 433};
// The meeting's detail with its one passage: the summary card's heading and its API button.
constexpr Point kMeetingRow{309, 155};
constexpr Point kSummaryHeading{297, 555};
constexpr Point kSummarizeViaApi{314, 593};

constexpr const char* kMeetingId = "6e0d2a41-3333-4c5b-9d8e-000000000001";

// A returning user whose summaries go through a custom endpoint at `base_url`, with one meeting
// and its one-passage final transcript.
void seed(const std::filesystem::path& data, const std::string& base_url) {
    seed_returning_user(data);
    auto store = data::Repository::open(data / "velmo_quint.db");
    ASSERT_TRUE(store) << store.error();
    auto settings = (*store)->get_settings();
    ASSERT_TRUE(settings);
    settings->ai.summary_method = ai::SummaryMethod::ApiKey;
    settings->ai.provider = ai::Provider::Custom;
    settings->ai.custom_base_url = base_url;
    settings->ai.custom_model = "mock-model-a";
    ASSERT_TRUE((*store)->update_settings(*settings));

    const auto start = std::chrono::system_clock::now() - std::chrono::hours(2);
    data::Session session{.id = kMeetingId,
                          .title = "Quarter planning",
                          .started_at = format_rfc3339(start),
                          .ended_at = format_rfc3339(start + std::chrono::minutes(40)),
                          .status = "ready"};
    ASSERT_TRUE((*store)->insert_session(session, false));
    std::vector<data::TranscriptSegment> segments;
    segments.push_back({.id = "6e0d2a41-3333-4c5b-9d8e-000000000100",
                        .session_id = kMeetingId,
                        .start_ms = 0,
                        .end_ms = 5000,
                        .text = "We agreed to ship the launch plan at the end of the quarter.",
                        .is_final = true});
    ASSERT_TRUE((*store)->insert_segments(segments));
}

TEST(DesktopAiScreens, AiConnectionAndUploadReviewDrawInTheWindow) {
    testing::MockProvider mock;
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    const std::filesystem::path data = temp / "data";
    seed(data, mock.base_url());
    auto environment = private_environment(temp, (*display)->name());
    // No assistant tool can be found, so the meeting offers the API route.
    environment["PATH"] = "/usr/bin:/bin";
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, environment));
    const testing::WindowInfo& window = run.window();
    ASSERT_NO_FATAL_FAILURE(run.open_workspace(screen));

    ScreenshotSeries series(screen);
    ASSERT_TRUE(click(screen, window, kSettingsNav, "settings open", selected_nav(window, kSettingsNav)));
    click(screen, window, kSettingsMargin);
    ASSERT_TRUE(press(screen, "End", "settings scrolled to the end"));
    auto closed = screen.screenshot();
    ASSERT_TRUE(closed) << closed.error();
    ASSERT_TRUE(click(screen, window, kAdvancedAiSettings, "advanced AI settings open", differs_from(closed->rgb)));
    // The custom endpoint's fields sit below the fold: the page scrolls from the keyboard.
    ASSERT_TRUE(press(screen, "Page_Down", "custom endpoint in view"));
    series.shoot("ai_connection.png");
    ASSERT_TRUE(click(screen, window, kMeetingsNav, "meetings open", selected_nav(window, kMeetingsNav)));
    // Without an assistant tool the meeting offers its API route as the primary button.
    ASSERT_TRUE(click(screen, window, kMeetingRow, "meeting open", primary_button_at(window, kSummarizeViaApi)));
    click(screen, window, kSummarizeViaApi);
    // The review opens under the button and runs past the fold; its send button is a wide one of
    // the primary colour.
    click(screen, window, kSummaryHeading);
    ASSERT_TRUE(press(screen, "Page_Down", "review scrolled into view"));
    series.shoot("upload_review.png", colour_in_box(window, {660, 390}, 0x234f46, 920, 780, 8000));
    // The review only plans: nothing reached the provider but its model list.
    for (const auto& request : mock.requests()) EXPECT_EQ(request.method, "GET") << request.target;

    run.quit();
}

}  // namespace
}  // namespace quorla::app
