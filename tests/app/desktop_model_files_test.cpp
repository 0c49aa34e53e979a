// What stands under the speech model's name in the real window: damaged, cut short or no file at
// all. The program keeps answering, the guide's model step names the file and why it is not
// used, and a good file placed afterwards is taken without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/x_display.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::XDisplay;

fs::path fixture() { return fs::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin"; }

// The returning user's model step: its download button, the button that leaves for the
// meetings, and where the workspace's error banner draws.
constexpr Point kDownloadModel{446, 313};
constexpr Point kGoToMeetings{631, 313};
constexpr Point kStartRefusal{660, 100};

void damaged_copy(const fs::path& file, std::uint64_t at, std::size_t length) {
    fs::copy_file(fixture(), file);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>((i * 37 + 11) % 256));
}

// The page looks at the models folder again whenever the window gains the focus: the focus goes
// elsewhere and comes back, as when the user returns from the file manager.
void refocus(const XDisplay& screen, const testing::WindowInfo& window) {
    screen.focus(0);
    std::this_thread::sleep_for(300ms);
    screen.focus(window.id);
}

// `check`, with the page sent to look again every second while it does not hold: the page drops
// a look that comes while its previous one is still running.
ScreenCheck looking_again(const XDisplay& screen, const testing::WindowInfo& window, ScreenCheck check) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    return [&screen, &window, check = std::move(check), last](const testing::Image& shot) {
        Look look = check(shot);
        if (!look.shows && std::chrono::steady_clock::now() - *last > 1s) {
            refocus(screen, window);
            *last = std::chrono::steady_clock::now();
        }
        return look;
    };
}

// One program through every row: each row's file is taken away (its note goes) and then placed
// (its note comes), so every look at the folder is seen to be answered. The page says which file
// is not used and why; the same reason draws the same screen and another reason another one (the
// sentences themselves are the browser tests'). A pipe is looked at many times over, far more
// than the command threads the program has, before the good file is placed and taken.
TEST(DesktopModelFiles, ADamagedOrSpecialModelFileIsNamedAndAGoodOneIsTakenWithoutARestart) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    const fs::path model = temp / "data" / "models" / "ggml-tiny.bin";
    struct Case {
        std::string name;
        std::function<void()> place;
        std::string reason;  // rows of the same reason say the same sentence
        int looks = 1;       // how often the page looks at it
    };
    std::vector<Case> cases = {
        {"header damaged", [&] { damaged_copy(model, 4, 64); }, "damaged"},
        {"body damaged", [&] { damaged_copy(model, (1u << 20) + 3, 4096); }, "damaged"},
        {"truncated",
         [&] {
             fs::copy_file(fixture(), model);
             fs::resize_file(model, 50'000'000);
         },
         "size"},
    };
    for (const auto& special : testing::kSpecialFiles) {
        // A link to nothing is no file at all: the page says nothing of it.
        if (special.kind == testing::SpecialFile::DanglingLink) continue;
        cases.push_back({std::string(special.name),
                         [&model, kind = special.kind] { ASSERT_TRUE(testing::make_special_file(model, kind)); },
                         "not a regular file", special.kind == testing::SpecialFile::Fifo ? 40 : 1});
    }
    fs::remove(model);

    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    ASSERT_TRUE(wait_for_interface(screen, window)) << run.wrapper().err();
    ASSERT_TRUE(wait_until(screen, "guide drawn", primary_button_at(window, kSetUpAudio), {.limit = 30s}))
        << run.wrapper().err();
    ASSERT_TRUE(click(screen, window, kSetUpAudio, "audio choice drawn", audio_choice(window)));
    // With no model the guide's last step is the model's.
    click(screen, window, kMicrophoneOnlyWithoutSound);
    // The step fills in what it asks of the core (the models folder, the files it accepts) as the
    // answers come: its screen without a file is the one a further look leaves as it is.
    testing::Image without_file;
    ASSERT_TRUE(wait_until(screen, "model step drawn", none(audio_choice(window)), {}, &without_file));
    bool settled = false;
    for (int look = 0; look < 10 && !settled; ++look) {
        refocus(screen, window);
        settle(screen, scaled(2s));
        auto again = screen.screenshot();
        ASSERT_TRUE(again) << again.error();
        settled = again->rgb == without_file.rgb;
        without_file = std::move(*again);
    }
    ASSERT_TRUE(settled) << "the model step kept changing without a file";

    std::map<std::string, std::vector<std::uint8_t>> said;  // the screen of each reason
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.place());
        refocus(screen, window);
        testing::Image shot;
        ASSERT_TRUE(wait_until(screen, "the file named", looking_again(screen, window, differs_from(without_file.rgb)),
                               {}, &shot))
            << run.wrapper().err();
        for (const auto& [reason, seen] : said) {
            if (reason == c.reason) EXPECT_TRUE(shot.rgb == seen) << "not the screen of the row before it";
            else EXPECT_FALSE(shot.rgb == seen) << "the screen of " << reason;
        }
        said.emplace(c.reason, shot.rgb);
        for (int look = 1; look < c.looks; ++look) {
            refocus(screen, window);
            std::this_thread::sleep_for(50ms);
        }
        fs::remove_all(model);
        refocus(screen, window);
        testing::Image gone;
        ASSERT_TRUE(
            wait_until(screen, "the note gone", looking_again(screen, window, differs_from(shot.rgb)), {}, &gone))
            << run.wrapper().err();
        EXPECT_TRUE(gone.rgb == without_file.rgb) << "the model step without a file looks otherwise than at first";
    }

    // The good file (the test program takes the generated model as the published one).
    fs::copy_file(fixture(), model);
    refocus(screen, window);
    const ScreenCheck workspace = selected_nav(window, kDashboardNav);
    EXPECT_TRUE(wait_until(screen, "workspace drawn", looking_again(screen, window, workspace))) << run.wrapper().err();
    run.quit();
}

// A returning user whose model file was damaged since the last start: the guide says so and can
// be left for the meetings; recording from there is refused with its sentence (the error banner
// in the danger colour), and nothing is recorded.
TEST(DesktopModelFiles, AReturningUserWithADamagedModelReachesTheMeetingsAndIsToldWhyRecordingIsRefused) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    const XDisplay& screen = **display;
    testing::TempDir temp;
    seed_returning_user(temp / "data");
    {
        // The guide finished once: the window's storage keeps it, as for every returning user.
        DesktopRun first;
        ASSERT_TRUE(first.start(screen, private_environment(temp, screen.name())));
        ASSERT_NO_FATAL_FAILURE(first.open_workspace(screen));
        first.quit();
    }
    const fs::path model = temp / "data" / "models" / "ggml-tiny.bin";
    {
        std::fstream out(model, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(4);
        for (int i = 0; i < 64; ++i) out.put(static_cast<char>((i * 37 + 11) % 256));
    }

    DesktopRun run;
    ASSERT_TRUE(run.start(screen, private_environment(temp, screen.name())));
    const testing::WindowInfo& window = run.window();
    ASSERT_TRUE(wait_for_interface(screen, window)) << run.wrapper().err();
    ASSERT_TRUE(wait_until(screen, "model step drawn", primary_button_at(window, kDownloadModel), {.limit = 30s}))
        << run.wrapper().err();
    save_screenshot(screen, "returning_user_damaged_model.png");
    ASSERT_TRUE(click(screen, window, kGoToMeetings, "workspace drawn", selected_nav(window, kDashboardNav)))
        << run.wrapper().err();
    ASSERT_TRUE(click(screen, window, kMeetingsNav, "meetings list drawn", selected_nav(window, kMeetingsNav)));
    ASSERT_TRUE(click(screen, window, kRecordMeeting, "refusal shown",
                      colour_in_box(window, kStartRefusal, 0xb63c38, 800, 60, 300)))
        << run.wrapper().err();
    save_screenshot(screen, "returning_user_start_refused.png");
    auto store = data::Repository::open(temp / "data" / "velmo_quint.db");
    ASSERT_TRUE(store) << store.error();
    auto meetings = (*store)->get_sessions();
    ASSERT_TRUE(meetings);
    EXPECT_TRUE(meetings->empty()) << "a meeting was recorded";
    run.quit();
}

}  // namespace
}  // namespace quorla::app
