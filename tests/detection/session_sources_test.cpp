// The detector against a real X display and a real sound server, both private to the test.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "detection/meeting_detector.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_detection_sources.h"
#include "platform/fakes/recording_event_sink.h"
#include "platform/linux/pulse_app_audio_probe.h"
#include "platform/linux/x11_window_lister.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorla::detection {
namespace {

using namespace std::chrono_literals;

// Plays a window manager's part: creates top-level windows and publishes them in
// _NET_CLIENT_LIST on the root (unless a real manager runs and keeps the list itself).
class FakeDesktop {
public:
    // With `publishes` false the object never writes the client list, which leaves that property
    // to a real window manager on the same display.
    explicit FakeDesktop(const std::string& display, bool publishes = true)
        : m_c(xcb_connect(display.c_str(), nullptr)), m_publishes(publishes) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    // The server destroys the windows of a connection that closes, so this object has to outlive
    // the scans that expect them.
    ~FakeDesktop() { xcb_disconnect(m_c); }
    bool ok() const { return xcb_connection_has_error(m_c) == 0; }

    // Returns once the server has applied everything, so another connection can see the window
    // straight away. With `publish` false the window is created and mapped but stays out of the
    // client list.
    xcb_window_t open(const std::string& window_class, const std::string& title, bool publish = true) {
        const xcb_window_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // WM_CLASS holds two strings, instance then class, each ended by a zero byte. The zeros
        // are added as one-character strings because a plain literal would stop at them; for
        // "zoom" the property is 8 + 1 + 4 + 1 = 14 bytes.
        const std::string wm_class = "instance" + std::string(1, '\0') + window_class + std::string(1, '\0');
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(wm_class.size()), wm_class.data());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            static_cast<uint32_t>(title.size()), title.data());
        // Mapped only after class and title are set, so a manager that reacts to the map request
        // finds both in place.
        xcb_map_window(m_c, w);
        if (publish) m_clients.push_back(w);
        // Called for unpublished windows too, since its round trip is what makes the new window
        // visible to others before this returns.
        publish_list();
        return w;
    }
    // Takes the window off the list before destroying it, so the list never names a window this
    // call has removed.
    void close(xcb_window_t w) {
        std::erase(m_clients, w);
        publish_list();
        xcb_destroy_window(m_c, w);
        xcb_flush(m_c);
    }
    // Leaves the id in `m_clients`, so each later publish_list names the dead window again beside
    // the live ones.
    void close_without_unlisting(xcb_window_t w) {
        xcb_destroy_window(m_c, w);
        xcb_flush(m_c);
    }
    // Replaces the whole property with the current ids; the length is counted in 32-bit items, not
    // bytes. The closing round trip runs even when nothing is published, because open relies on
    // it.
    void publish_list() {
        if (m_publishes)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                                static_cast<uint32_t>(m_clients.size()), m_clients.data());
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));  // round trip: all applied
    }

    xcb_connection_t* connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }
    // Creates the atom if the server does not know it yet, and gives XCB_ATOM_NONE when no reply
    // comes. The reply belongs to the caller, hence the free.
    xcb_atom_t atom(const char* name) {
        auto reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

private:
    xcb_connection_t* m_c;
    bool m_publishes;
    xcb_window_t m_root = 0;
    // Kept in opening order, which is the order the first test expects from the scan.
    std::vector<xcb_window_t> m_clients;
};

TEST(SessionWindows, MeetingWindowsOnARealDisplay) {
    auto display = testing::XDisplay::start(800, 600);
    ASSERT_TRUE(display) << display.error();
    // Set before the lister is made, as its factory takes no display name.
    testing::ScopedEnv env("DISPLAY", (*display)->name());
    FakeDesktop desktop((*display)->name());
    ASSERT_TRUE(desktop.ok());
    auto lister = platform::make_x11_window_lister();

    const auto zoom = desktop.open("zoom", "Zoom Meeting");
    desktop.open("Google-chrome", "Standup - Google Meet - Google Chrome");
    desktop.open("XTerm", "Standup - Google Meet");
    desktop.open("Firefox", "Zoom Meeting", /*publish=*/false);  // not a client: not listed

    auto windows = lister->scan_windows();
    // Four windows are open, but the Firefox one is off the client list. The terminal is listed
    // despite not being a browser: telling meetings apart is left to the detector.
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].owner, "zoom.us");
    EXPECT_EQ(windows[1].owner, "Google Chrome");
    // The browser's own " - Google Chrome" ending is cut from the title.
    EXPECT_EQ(windows[1].title, "Standup - Google Meet");

    // Passes run every 5 ms of real time while absence is measured on this clock, so the 15
    // seconds below cost no waiting.
    auto clock = std::make_shared<platform::FakeClock>();
    auto audio = std::make_shared<platform::FakeAppAudioProbe>();  // no sound information
    auto events = std::make_shared<platform::RecordingEventSink>();
    auto detector = MeetingDetector::create({lister, audio, nullptr, clock});
    detector->start(
        {.repository = nullptr, .events = events, .wall_now = {}, .scan_period = 5ms, .calendar_period = 1h});
    // Waits for two more passes, not one: a pass may already be under way when the count is read
    // and may have scanned before the test's last change. The second one starts after it.
    auto passes = [&] {
        const auto before = detector->window_passes();
        EXPECT_TRUE(
            testing::poll_until([&] { return detector->window_passes() >= before + 2; }, 10s,
                                [&] { return std::to_string(detector->window_passes() - before) + " window passes"; }));
    };
    passes();
    auto detected = events->payloads("meeting-detected");
    std::vector<std::string> names;
    for (const auto& payload : detected) names.push_back(payload["appName"]);
    // Sorted so that the order of the events does not matter. The exact match also shows that
    // repeated passes announce a meeting only once.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Google Meet", "Zoom"}));

    desktop.close(zoom);
    // A pass has to notice the absence before the clock moves. Otherwise Zoom would count as
    // missing only from 14 s on, and the step to 15 s would make it one second, not fifteen.
    passes();
    clock->advance(14s);
    passes();
    EXPECT_TRUE(events->payloads("meeting-ended").empty());
    clock->advance(1s);
    passes();
    EXPECT_EQ(events->payloads("meeting-ended"), std::vector<Json>{Json::parse(R"({"appName":"Zoom"})")});
    detector->stop();
    detector->join();
}

TEST(SessionWindows, WindowsClosingDuringScansNeverEndTheProcess) {
    auto display = testing::XDisplay::start(800, 600);
    ASSERT_TRUE(display) << display.error();
    testing::ScopedEnv env("DISPLAY", (*display)->name());
    auto lister = platform::make_x11_window_lister();
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Made inside the thread, so this connection is used by one thread only while the lister
        // scans over its own.
        FakeDesktop desktop((*display)->name());
        for (int i = 0; i < 300; ++i) {
            const auto w = desktop.open("zoom", "Zoom Meeting");
            desktop.close_without_unlisting(w);  // the list still names a window that is gone
        }
        done = true;
    });
    int scans = 0;
    while (!done) {
        // A window can vanish between being listed and being asked about, and the server then
        // answers with an error. Such a window may be left out of the result, but must not appear
        // with a missing or wrong owner.
        for (const auto& window : lister->scan_windows()) EXPECT_EQ(window.owner, "zoom.us");
        ++scans;
    }
    churn.join();
    // Without at least one scan during the churn the test would have shown nothing.
    EXPECT_GT(scans, 0);
}

// "owner · title" of every window a scan finds, sorted.
std::vector<std::string> seen(const platform::WindowLister& lister) {
    std::vector<std::string> found;
    for (const auto& window : lister.scan_windows()) found.push_back(window.owner + " · " + window.title);
    // The order may differ between reading the client list and searching the frames; sorting lets
    // both be compared with one expected list.
    std::sort(found.begin(), found.end());
    return found;
}

// Under a real window manager every window sits in a frame of the manager's own. Its client list
// names the windows; a manager that keeps no list leaves the scan to find them inside the frames.
TEST(SessionWindows, MeetingWindowsUnderAWindowManager) {
    auto display = testing::XDisplay::start(800, 600);
    ASSERT_TRUE(display) << display.error();
    testing::ScopedEnv env("DISPLAY", (*display)->name());
    // Serves as the manager's home and configuration folder, so the settings of the user running
    // the test play no part.
    testing::TempDir home;
    auto manager = testing::ChildProcess::start({"/usr/bin/openbox", "--sm-disable"},
                                                {{"DISPLAY", (*display)->name()},
                                                 {"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", (home / "config").string()}});
    ASSERT_TRUE(manager) << manager.error();
    FakeDesktop desktop((*display)->name(), /*publishes=*/false);
    ASSERT_TRUE(desktop.ok());
    xcb_connection_t* c = desktop.connection();
    // A manager frames a window by giving it a new parent, so any parent other than the root
    // counts as framed. No reply counts as not framed.
    auto framed = [&](xcb_window_t window) {
        auto tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const bool inside = tree && tree->parent != desktop.root();
        free(tree);
        return inside;
    };
    // The manager drops what it is asked while it starts: a probe window is mapped again until
    // the manager frames it, and only then do the windows the test looks at open.
    const xcb_window_t probe = desktop.open("probe", "probe");
    ASSERT_TRUE(testing::poll_until(
        [&] {
            // Mapping a window that is already mapped does nothing, so repeating the request is
            // harmless.
            xcb_map_window(c, probe);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            return framed(probe);
        },
        20s, [&] { return "the manager framed no window; " + (*manager)->err(); }));
    // Closed so that it cannot turn up among the windows expected below.
    desktop.close(probe);

    const xcb_window_t zoom = desktop.open("zoom", "Zoom Meeting");
    desktop.open("Google-chrome", "Standup - Google Meet - Google Chrome");
    auto lister = platform::make_x11_window_lister();
    const std::vector<std::string> expected{"Google Chrome · Standup - Google Meet", "zoom.us · Zoom Meeting"};
    std::vector<std::string> found;
    // Polled because the manager frames and lists new windows in its own time, after open has
    // returned.
    EXPECT_TRUE(testing::poll_until([&] { return (found = seen(*lister)) == expected; }, 20s,
                                    [&] { return std::to_string(found.size()) + " windows seen"; }));
    // Makes sure the window really sits in a frame, or the search without a list would prove
    // nothing about frames.
    EXPECT_TRUE(framed(zoom));

    xcb_delete_property(c, desktop.root(), desktop.atom("_NET_CLIENT_LIST"));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: applied
    // One scan is enough here: the windows have settled and the deletion is already applied.
    EXPECT_EQ(seen(*lister), expected) << "without the client list";
}

TEST(SessionWindows, NoDisplayMeansNoWindowsSaidOnce) {
    testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    log::install();  // once per process; later calls change nothing
    auto lister = platform::make_x11_window_lister();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(lister->scan_windows().empty());
    // The same lister is asked again, since the message must not repeat from scan to scan.
    EXPECT_TRUE(lister->scan_windows().empty());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line =
        "Meeting windows cannot be seen without an X display; meeting detection uses audio and calendars";
    // Stops the test if the line is absent: npos + 1 wraps to 0, so the search below would start
    // from the beginning and find nothing, passing for the wrong reason.
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "said twice: " << out;
}

// Each case on a private PulseAudio and on a private PipeWire session.
class SessionSound : public ::testing::TestWithParam<capture::testing::SoundServerKind> {
protected:
    // Runs before each case, so every case has a server and a tone of its own. The tone lasts 60
    // s, well beyond the 4 s that streams_once waits, so a player does not run dry in mid-test.
    void SetUp() override {
        auto server = capture::testing::PulseServer::start(GetParam());
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        tone = dir.path() / "tone.wav";
        ASSERT_TRUE(capture::testing::run_command(
            {"sox", "-n", "-r", "16000", "-c", "1", tone.string(), "synth", "60", "sine", "440"}));
    }
    // A client that names itself `binary`, playing into the null sink or recording its monitor.
    capture::testing::ChildProcess play(const std::string& binary) {
        return capture::testing::ChildProcess::spawn(
                   {"paplay", "--property=application.process.binary=" + binary, tone.string()})
            .value();
    }
    // Given the same `binary` as play, the two streams count as one program that both plays and
    // captures.
    capture::testing::ChildProcess record(const std::string& binary) {
        return capture::testing::ChildProcess::spawn({"parecord", "--property=application.process.binary=" + binary,
                                                      "--device=@DEFAULT_MONITOR@",
                                                      (dir.path() / (binary + ".wav")).string()})
            .value();
    }
    // Waits until the server lists `count` streams that run: PipeWire's pulse server lists a
    // recording stream paused until the session manager linked it.
    std::optional<std::vector<platform::AudioStream>> streams_once(std::size_t count) {
        auto probe = platform::make_pulse_app_audio_probe(2000ms);
        std::optional<std::vector<platform::AudioStream>> streams;
        quorla::testing::poll_until(
            [&] {
                streams = probe->streams();
                return streams &&
                       std::ranges::count_if(*streams, [](auto& s) { return s.running; }) >= std::ptrdiff_t(count);
            },
            4s, [] { return std::string("fewer running streams"); }, 20ms);
        return streams;
    }

    testing::TempDir dir;
    std::unique_ptr<capture::testing::PulseServer> pulse;
    std::filesystem::path tone;
};

// The server's name becomes part of each test's name, so a failure tells which server it happened
// on.
INSTANTIATE_TEST_SUITE_P(Servers, SessionSound, ::testing::ValuesIn(capture::testing::kSoundServers),
                         [](const auto& info) { return std::string(capture::testing::name_of(info.param)); });

TEST_P(SessionSound, ZoomInACallOnlyWhenItPlaysAndCaptures) {
    platform::FakeWindowLister no_windows;
    auto player = play("zoom");
    // Waits for the stream to run; otherwise the check for no meeting could pass merely because
    // nothing was playing yet.
    auto streams = streams_once(1);
    ASSERT_TRUE(streams);
    EXPECT_EQ(active_meetings({}, no_windows, *platform::make_pulse_app_audio_probe()), NameSet{});

    platform::FakeWindowLister zoom_window;
    zoom_window.set({{"zoom.us", "Zoom Meeting"}});
    // Playing alone was not enough above; together with a meeting window's title it is.
    EXPECT_EQ(active_meetings({}, zoom_window, *platform::make_pulse_app_audio_probe()), NameSet{"Zoom"});

    auto recorder = record("zoom");
    // The player still runs, so two running streams mean the recorder has joined it.
    streams = streams_once(2);
    ASSERT_TRUE(streams);
    // No window is needed once the same program plays and captures.
    EXPECT_EQ(active_meetings({}, no_windows, *platform::make_pulse_app_audio_probe()), NameSet{"Zoom"});
    player.terminate();
    recorder.terminate();
}

// A program that talks to PipeWire directly, not through its pulse server, names itself only
// on its PipeWire client: the probe finds it there. PipeWire's own player and recorder stand in
// for a meeting application of that name.
TEST(SessionPipeWireSound, AProgramSpeakingPipeWireItselfIsFound) {
    auto server = capture::testing::PulseServer::start(capture::testing::SoundServerKind::PipeWire);
    ASSERT_TRUE(server) << server.error();
    const auto folder = (*server)->folder();
    const auto zoom = folder / "zoom";
    // The copy's file name is what makes the program appear as "zoom"; unlike the paplay clients,
    // it is given no property that says so.
    std::filesystem::copy_file("/usr/bin/pw-cat", zoom);
    const auto tone = folder / "tone.wav";
    ASSERT_TRUE(capture::testing::run_command(
        {"sox", "-n", "-r", "16000", "-c", "1", tone.string(), "synth", "60", "sine", "440"}));
    auto player = capture::testing::ChildProcess::spawn({zoom.string(), "--playback", tone.string()});
    ASSERT_TRUE(player) << player.error();
    auto recorder = capture::testing::ChildProcess::spawn({zoom.string(), "--record", (folder / "heard.wav").string()});
    ASSERT_TRUE(recorder) << recorder.error();

    auto probe = platform::make_pulse_app_audio_probe(2000ms);
    std::optional<std::vector<platform::AudioStream>> streams;
    // Stricter than streams_once: exactly two streams, both running, so a stray third or a paused
    // one keeps the wait going.
    auto both_run = [&] {
        streams = probe->streams();
        return streams && streams->size() == 2 && std::ranges::all_of(*streams, [](auto& s) { return s.running; });
    };
    // On a timeout the message lists what was seen, for example "zoom plays; zoom records
    // (paused); ", or nothing if the probe gave no answer.
    EXPECT_TRUE(testing::poll_until(both_run, 5s, [&] {
        std::string seen;
        for (const auto& s : streams.value_or(std::vector<platform::AudioStream>{}))
            seen += s.process_binary + (s.output ? " plays" : " records") + (s.running ? "; " : " (paused); ");
        return seen;
    }));
    ASSERT_TRUE(streams);
    for (const auto& stream : *streams) EXPECT_EQ(stream.process_binary, "zoom");
    platform::FakeWindowLister no_windows;
    EXPECT_EQ(active_meetings({}, no_windows, *probe), NameSet{"Zoom"});
    player->terminate();
    recorder->terminate();
}

TEST(SessionNoSound, WithoutAServerTheAnswerIsUnknownAndTitlesDecide) {
    testing::TempDir dir;
    // Points the client at a socket that does not exist, so a sound server running on the machine
    // cannot answer instead.
    testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string());
    testing::ScopedEnv cookie("PULSE_COOKIE", (dir.path() / "cookie").string());
    auto probe = platform::make_pulse_app_audio_probe(500ms);
    // No value means unknown, which differs from an empty list, where a server answered that
    // nothing plays or records.
    EXPECT_FALSE(probe->streams().has_value());
    platform::FakeWindowLister zoom_window;
    zoom_window.set({{"zoom.us", "Zoom Meeting"}});
    // With sound unknown, the window title alone is enough to report the meeting.
    EXPECT_EQ(active_meetings({}, zoom_window, *probe), NameSet{"Zoom"});
}

}  // namespace
}  // namespace quorla::detection
