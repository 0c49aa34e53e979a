// Meeting detection: one window/sound scan over 50 windows on a private X display and 10 streams
// on a private sound server (it blocks get_active_meetings), and one calendar pass over a file
// of 5,000 events, many of them weekly series.
//
// Percentiles are reported as counters in milliseconds.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "capture/pulse_server.h"
#include "desktop_support/x_display.h"
#include "detection/calendar.h"
#include "detection/window_scan.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/pulse_app_audio_probe.h"
#include "platform/linux/x11_window_lister.h"
#include "support/temp_dir.h"

namespace {

using namespace quorla;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

void publish_windows(const std::string& display, int count) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                            nullptr);
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    };
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string wm_class = std::string("app\0", 4) + (i % 5 == 0 ? "Google-chrome" : "XTerm") + '\0';
        const std::string title = i % 5 == 0 ? "Page " + std::to_string(i) + " - Google Chrome" : "shell " + std::to_string(i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(wm_class.size()), wm_class.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            static_cast<uint32_t>(title.size()), title.data());
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        static_cast<uint32_t>(windows.size()), windows.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The connection stays open: closing it would destroy the windows.
}

void BM_WindowAndSoundScan(benchmark::State& state) {
    auto display = testing::XDisplay::start(800, 600);
    auto pulse = capture::testing::PulseServer::start();
    if (!display || !pulse) {
        state.SkipWithError("no Xvfb or sound server");
        return;
    }
    setenv("DISPLAY", (*display)->name().c_str(), 1);
    publish_windows((*display)->name(), 50);
    testing::TempDir dir;
    const auto tone = dir.path() / "tone.wav";
    (void)capture::testing::run_command({"sox", "-n", "-r", "16000", "-c", "1", tone.string(), "synth", "600", "sine", "440"});
    std::vector<capture::testing::ChildProcess> players;
    for (int i = 0; i < 10; ++i) {
        players.push_back(capture::testing::ChildProcess::spawn(
                              {"paplay", "--property=application.process.binary=player" + std::to_string(i), tone.string()})
                              .value());
    }
    auto lister = platform::make_x11_window_lister();
    auto probe = platform::make_pulse_app_audio_probe();
    for (int i = 0; i < 200 && probe->streams().value_or(std::vector<platform::AudioStream>{}).size() < 10; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(detection::active_meetings({}, *lister, *probe));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["windows"] = static_cast<double>(lister->scan_windows().size());
    state.counters["streams"] = static_cast<double>(probe->streams().value_or(std::vector<platform::AudioStream>{}).size());
    for (auto& player : players) player.terminate();
}
BENCHMARK(BM_WindowAndSoundScan)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_CalendarPass(benchmark::State& state) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "big");
    std::ofstream ics(dir.path() / "big" / "calendar.ics");
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
    // 4,000 single events over two years and 1,000 weekly series started a year ago.
    for (int i = 0; i < 5000; ++i) {
        const bool series = i % 5 == 0;
        const int day = series ? 1 + i % 28 : 1 + i % 28;
        const int month = series ? 1 + (i / 28) % 12 : 1 + (i / 28) % 12;
        const int year = series ? 2025 : 2026 + (i % 2);
        char start[32];
        std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d00Z", year, month, day, 8 + i % 10, (i * 7) % 60);
        ics << "BEGIN:VEVENT\r\nUID:event-" << i << "\r\nSUMMARY:Meeting " << i << "\r\nDTSTART:" << start
            << "\r\nDURATION:PT30M\r\nLOCATION:https://zoom.us/j/" << i << "\r\n";
        if (series) ics << "RRULE:FREQ=WEEKLY\r\n";
        ics << "END:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    ics.close();
    auto source = platform::make_ical_calendar_source(dir.path());
    const double now = 1772632800;  // 2026-03-04T14:00:00Z
    std::vector<double> ms;
    for (auto _ : state) {
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(detection::calendar::upcoming_meetings(*source, 120, now));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
}
BENCHMARK(BM_CalendarPass)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
