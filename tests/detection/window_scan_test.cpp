// Which windows and sound streams count as a meeting in progress.
#include "detection/window_scan.h"

#include <gtest/gtest.h>

#include "detection/app_audio.h"
#include "platform/fakes/fake_detection_sources.h"
#include "platform/linux/x11_window_lister.h"

namespace quorla::detection {
namespace {

using platform::AudioStream;

// Follows the decision from raw window and sound data to the set of meetings in progress. The
// classify tests turn an owner and title into a meeting name, and the X11 test checks the helpers
// that prepare those two values from a window class and raw title. The audio tests cover which
// processes belong to an app and when its streams amount to a call. The last test joins both sides
// through active_meetings, with fakes supplying the windows and streams.
TEST(Classify, OwnerAndTitleRules) {
    struct Case {
        const char* owner;
        const char* title;
        // Empty means the window is not a meeting, as for a Webex window titled just "Webex".
        std::optional<std::string> expected;
    };
    // Owner and title must both fit: "Standup - Google Meet" counts under Firefox but not under
    // Terminal, and "Meeting" counts for owner "teams" but not for "MS Teams".
    const Case cases[] = {
        {"zoom.us", "Zoom Meeting", "Zoom"},
        {"Zoom", "Zoom Meeting - Daily", "Zoom"},
        {"Zoom", "Zoom Meeting: ID 123", "Zoom"},
        {"Zoom", "Zoom Meeting ", std::nullopt},  // the Zoom rule does not trim
        {"Zoom", "ZOOM MEETING", "Zoom"},
        {"Microsoft Teams", "  Weekly sync | Microsoft Teams  ", std::nullopt},
        {"Microsoft Teams", "Meeting | Microsoft Teams", "Microsoft Teams"},
        {"Microsoft Teams", "Meeting with Ana | Microsoft Teams", "Microsoft Teams"},
        {"Microsoft Teams", "Meeting in  | Microsoft Teams", std::nullopt},
        {"Microsoft Teams", "Call in progress", "Microsoft Teams"},
        {"teams", "Meeting", "Microsoft Teams"},
        {"MS Teams", "Meeting", std::nullopt},
        {"Google Chrome", "Meet - abc-defg-hij", "Google Meet"},
        {"Google Chrome", "Standup - Google Meet", "Google Meet"},
        {"Firefox", "Standup - Google Meet", "Google Meet"},
        {"Search", "Standup - Google Meet", "Google Meet"},  // "arc" inside any owner name
        {"Terminal", "Standup - Google Meet", std::nullopt},
        {"Webex", "Personal Room Meeting", "Webex"},
        {"Webex", "Webex", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.owner, c.title), c.expected) << c.owner << " / " << c.title;
    }
}

TEST(Classify, LowerCasesAllOfUnicode) {
    EXPECT_EQ(lower_case("İSTANBUL ΣΑΣ Zoom"), "i̇stanbul σας zoom");
    EXPECT_EQ(classify("ZOOM", "ZOOM MEETING"), "Zoom");
}

TEST(X11Names, ClassesMapToTheNamesTheRulesKnowAndBrowserSuffixesGo) {
    struct Case {
        const char* window_class;
        const char* title;
        const char* owner;
        const char* page;
    };
    // Browser suffixes are cut after a hyphen or an em dash alike. The class "zoom" maps to
    // "zoom.us", an owner that classify accepts, and an empty class gives an empty owner.
    const Case cases[] = {
        {"Google-chrome", "Standup - Google Meet - Google Chrome", "Google Chrome", "Standup - Google Meet"},
        {"firefox", "Meet - abc-defg-hij \u2014 Mozilla Firefox", "Firefox", "Meet - abc-defg-hij"},
        {"firefox-esr", "Meet - x - Mozilla Firefox", "Firefox", "Meet - x"},
        {"Chromium", "Meet - x - Chromium", "Chromium", "Meet - x"},
        {"zoom", "Zoom Meeting", "zoom.us", "Zoom Meeting"},
        {"teams-for-linux", "Meeting | Microsoft Teams", "Microsoft Teams", "Meeting | Microsoft Teams"},
        {"XTerm", "vim - Google Chrome", "XTerm", "vim - Google Chrome"},  // only browsers lose the suffix
        {"", "untitled", "", "untitled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::window_owner_for_class(c.window_class), c.owner) << c.window_class;
        // page_title takes the raw window class, not the owner name derived from it.
        EXPECT_EQ(platform::page_title(c.window_class, c.title), c.page) << c.window_class;
    }
    // Runs the whole chain: the class becomes "Google Chrome", the title shrinks to "Standup -
    // Google Meet", and classify names the meeting from those two.
    EXPECT_EQ(classify(platform::window_owner_for_class("Google-chrome"),
                       platform::page_title("Google-chrome", "Standup - Google Meet - Google Chrome")),
              "Google Meet");
}

TEST(AppAudio, ProcessNamesMatchExactlyOrWithADottedSuffix) {
    EXPECT_TRUE(is_app_process(AudioApp::Zoom, "zoom"));
    EXPECT_TRUE(is_app_process(AudioApp::Zoom, "zoom.real"));
    EXPECT_FALSE(is_app_process(AudioApp::Zoom, "zoomx"));
    // Case matters here, unlike in classify, which accepts the owner "ZOOM".
    EXPECT_FALSE(is_app_process(AudioApp::Zoom, "Zoom"));
    EXPECT_TRUE(is_app_process(AudioApp::Teams, "teams"));
    EXPECT_TRUE(is_app_process(AudioApp::Teams, "teams-for-linux"));
    EXPECT_TRUE(is_app_process(AudioApp::Teams, "teams.worker"));
    EXPECT_FALSE(is_app_process(AudioApp::Teams, "teamsx"));
    EXPECT_FALSE(is_app_process(AudioApp::Zoom, ""));
}

TEST(AppAudio, CallBeginsWithPlaybackAndCaptureAndLastsWhilePlaying) {
    // The second member tells playback from capture, the third whether the stream is running.
    const AudioStream zoom_out{"zoom", true, true};
    const AudioStream zoom_in{"zoom", false, true};
    const AudioStream zoom_out_paused{"zoom", true, false};
    const AudioStream teams_out{"teams", true, true};
    const AudioStream other_in{"arecord", false, true};
    struct Case {
        AudioApp app;
        // No value means the sound state is unknown, which gives an unknown answer; an empty list
        // means known silence, which gives false.
        std::optional<std::vector<AudioStream>> streams;
        bool was_active;
        bool hint;
        std::optional<bool> expected;
    };
    // With no earlier call and no hint, Zoom needs running playback and capture from its own
    // process, so arecord's capture does not help. Either flag can stand in for capture: playback
    // alone gives true once was_active or hint is set. Neither replaces playback, so zoom_in with
    // both flags set still gives false.
    const Case cases[] = {
        {AudioApp::Zoom, std::nullopt, false, false, std::nullopt},
        {AudioApp::Zoom, std::vector<AudioStream>{}, false, false, false},
        {AudioApp::Zoom, std::vector{zoom_out}, false, false, false},
        {AudioApp::Zoom, std::vector{zoom_out, zoom_in}, false, false, true},
        {AudioApp::Zoom, std::vector{zoom_out, other_in}, false, false, false},
        {AudioApp::Zoom, std::vector{zoom_out}, true, false, true},
        {AudioApp::Zoom, std::vector{zoom_out}, false, true, true},
        {AudioApp::Zoom, std::vector{zoom_out_paused, zoom_in}, false, false, false},
        {AudioApp::Zoom, std::vector{zoom_in}, true, true, false},
        {AudioApp::Teams, std::vector{teams_out}, false, true, false},  // the hint is Zoom's alone
        {AudioApp::Teams, std::vector{teams_out}, true, false, true},
    };
    // Indexed so that a failure can name its row, counted from 0.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(call_active(c.app, c.streams, c.was_active, c.hint), c.expected) << "case " << i;
    }
}

TEST(ActiveMeetings, KnownAudioAnswersOverrideTitlesAndUnknownFallsBackToThem) {
    platform::FakeWindowLister windows;
    platform::FakeAppAudioProbe audio;
    windows.set({{"Microsoft Teams", "Meeting"}, {"zoom.us", "Zoom Meeting"}, {"Firefox", "Meet - abc"}});

    audio.set(std::nullopt);  // no sound information: titles decide
    // The first argument names the meetings already active; none are here, so each of the three
    // windows counts by its title alone.
    EXPECT_EQ(active_meetings({}, windows, audio), (NameSet{"Microsoft Teams", "Zoom", "Google Meet"}));

    audio.set(std::vector<AudioStream>{});  // idle: Teams and Zoom windows no longer count...
    // ...except that a Zoom window titled as a meeting is only a hint, which needs playback.
    EXPECT_EQ(active_meetings({}, windows, audio), (NameSet{"Google Meet"}));

    // Zoom plays without capturing and was not active before, so its window title acts as the hint
    // that completes the call. Teams has no stream and drops out, while Google Meet still rests on
    // its browser title.
    audio.set(std::vector<AudioStream>{{"zoom", true, true}});
    EXPECT_EQ(active_meetings({}, windows, audio), (NameSet{"Zoom", "Google Meet"}));

    // With no windows left, only the streams and the earlier meetings can decide.
    windows.set({});
    audio.set(std::vector<AudioStream>{{"teams", true, true}});
    // The same Teams playback keeps a call going when Teams was already active, but cannot begin
    // one when the earlier set is empty.
    EXPECT_EQ(active_meetings({"Microsoft Teams"}, windows, audio), (NameSet{"Microsoft Teams"}));
    EXPECT_EQ(active_meetings({}, windows, audio), (NameSet{}));
}

}  // namespace
}  // namespace quorla::detection
