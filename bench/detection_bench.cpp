// Meeting detection: one window/sound scan over 50 windows on a private X display and 10 streams
// on a private sound server (it blocks get_active_meetings); one calendar pass over 5,000
// events, many of them weekly series, read from a calendar file and from a private desktop
// calendar store; and the passes after the first over a folder of hostile calendar files (300
// rules repeating every second since 2000, a 30 MB line, a 65 MB file, garbage bytes) beside a
// good calendar, whose processor time must stay under 50 ms; the same for two large calendar
// files (100,000 daily series and 100,000 single events), whose resident growth must also stay
// under 64 MB, reported beside the 5,000-event pass (rss_growth_mb), and the same events in a
// private desktop calendar store, under the same bounds; and the passes over a
// private store holding rules that repeat every second and every minute since years beside a
// good meeting, with the store's own processor time between passes (store_cpu_ms).
//
// Percentiles are reported as counters in milliseconds; cpu_ms is the processor time of the
// calling thread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <xcb/xcb.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "bench_support/percentile.h"
#include "desktop_support/x_display.h"
#include "detection/calendar.h"
#include "detection/window_scan.h"
#include "platform/linux/eds_calendar_source.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/ical_series.h"
#include "platform/linux/pulse_app_audio_probe.h"
#include "platform/linux/x11_window_lister.h"
#include "support/calendar_store_session.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace {

using namespace quorla;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using quorla::bench::percentile;

void publish_windows(const std::string& display, int count) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [&](const char* name) {
        auto* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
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
        const std::string title =
            i % 5 == 0 ? "Page " + std::to_string(i) + " - Google Chrome" : "shell " + std::to_string(i);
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
    (void)capture::testing::run_command(
        {"sox", "-n", "-r", "16000", "-c", "1", tone.string(), "synth", "600", "sine", "440"});
    std::vector<capture::testing::ChildProcess> players;
    for (int i = 0; i < 10; ++i) {
        players.push_back(
            capture::testing::ChildProcess::spawn(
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
    state.counters["streams"] =
        static_cast<double>(probe->streams().value_or(std::vector<platform::AudioStream>{}).size());
    for (auto& player : players) player.terminate();
}
BENCHMARK(BM_WindowAndSoundScan)->Iterations(200)->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

constexpr double kNow = 1772632800;  // 2026-03-04T14:00:00Z

double ical_budget_ms() { return platform::ical::kPassBudgetMs; }

// Resident memory of this process, in MB.
double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Processor time (ms) of the processes descending from this one: the private store's.
double descendants_cpu_ms() {
    std::map<int, std::pair<int, double>> processes;  // pid -> (parent, cpu ms)
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field) values.push_back(field);
        if (values.size() < 13) continue;
        const double ticks = std::stod(values[11]) + std::stod(values[12]);  // utime, stime
        processes[pid] = {std::stoi(values[1]), ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK))};
    }
    closedir(proc);
    double total = 0;
    const int self = getpid();
    for (const auto& [pid, info] : processes) {
        for (int up = info.first; up > 1;) {
            if (up == self) {
                total += info.second;
                break;
            }
            auto it = processes.find(up);
            if (it == processes.end()) break;
            up = it->second.first;
        }
    }
    return total;
}

// 4,000 single events over two years and 1,000 weekly series started a year ago.
std::vector<std::string> bench_events() {
    std::vector<std::string> events;
    for (int i = 0; i < 5000; ++i) {
        const bool series = i % 5 == 0;
        const int day = 1 + i % 28;
        const int month = 1 + (i / 28) % 12;
        const int year = series ? 2025 : 2026 + (i % 2);
        char start[32];
        std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d00Z", year, month, day, 8 + i % 10, (i * 7) % 60);
        std::string event = "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "\r\nSUMMARY:Meeting " +
                            std::to_string(i) + "\r\nDTSTART:" + start +
                            "\r\nDURATION:PT30M\r\nLOCATION:https://zoom.us/j/" + std::to_string(i) + "\r\n";
        if (series) event += "RRULE:FREQ=WEEKLY\r\n";
        events.push_back(event + "END:VEVENT\r\n");
    }
    return events;
}

// The first pass over `source`, which reads every calendar: its CPU and the meetings it finds.
void first_pass(benchmark::State& state, const platform::CalendarSource& source) {
    const double first_begin = thread_cpu_ms();
    state.counters["meetings"] = static_cast<double>(detection::calendar::upcoming_meetings(source, 120, kNow).size());
    state.counters["first_pass_cpu_ms"] = thread_cpu_ms() - first_begin;
}

void time_passes(benchmark::State& state, const platform::CalendarSource& source) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const double cpu_begin = thread_cpu_ms();
        benchmark::DoNotOptimize(detection::calendar::upcoming_meetings(source, 120, kNow));
        cpu.push_back(thread_cpu_ms() - cpu_begin);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.50);
    state.counters["cpu_max_ms"] = percentile(cpu, 1.0);
}

// Writes the `count` events `event_of(0..count-1)` as the calendar file of <dir>/<name>.
template <class EventOf>
void write_calendar(const std::filesystem::path& dir, const std::string& name, EventOf&& event_of, std::size_t count) {
    std::filesystem::create_directories(dir / name);
    std::ofstream ics(dir / name / "calendar.ics", std::ios::binary);
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
    for (std::size_t i = 0; i < count; ++i) ics << event_of(i);
    ics << "END:VCALENDAR\r\n";
}

// The passes until every calendar of `source` is read: the processor time of each of the first
// three (pass1_cpu_ms...) and of the costliest (pass_cpu_max_ms), their number and processor
// time in all (passes_to_read, read_cpu_ms), the first that listed a meeting called "Standup"
// (passes_to_standup, when one did), and the meetings the last one found. Returns that number
// of meetings.
std::size_t read_through(benchmark::State& state, const platform::CalendarSource& source) {
    double read_cpu = 0;
    double cpu_max = 0;
    int passes = 0;
    std::size_t meetings = 0;
    for (; passes < 100'000; ++passes) {
        const double begin = thread_cpu_ms();
        const auto listed = detection::calendar::upcoming_meetings(source, 120, kNow);
        const double cpu = thread_cpu_ms() - begin;
        meetings = listed.size();
        if (!state.counters.count("passes_to_standup") &&
            std::any_of(listed.begin(), listed.end(), [](const auto& m) { return m.title == "Standup"; })) {
            state.counters["passes_to_standup"] = passes + 1;
        }
        read_cpu += cpu;
        cpu_max = std::max(cpu_max, cpu);
        if (passes < 3) state.counters["pass" + std::to_string(passes + 1) + "_cpu_ms"] = cpu;
        if (!source.has_more()) break;
    }
    state.counters["passes_to_read"] = passes + 1;
    state.counters["read_cpu_ms"] = read_cpu;
    state.counters["pass_cpu_max_ms"] = cpu_max;
    state.counters["meetings"] = static_cast<double>(meetings);
    return meetings;
}

// The passes over the calendar files of `dir` until they are read, then the timed ones, and
// what reading them adds to the resident size.
void time_file_passes(benchmark::State& state, const std::filesystem::path& dir) {
    const double resident_before = resident_mb();
    auto source = platform::make_ical_calendar_source(dir);
    read_through(state, *source);
    time_passes(state, *source);
    state.counters["rss_growth_mb"] = resident_mb() - resident_before;
}

void BM_CalendarPassFiles(benchmark::State& state) {
    testing::TempDir dir;
    const auto events = bench_events();
    write_calendar(
        dir.path(), "big", [&](std::size_t i) { return events[i]; }, events.size());
    time_file_passes(state, dir.path());
}
BENCHMARK(BM_CalendarPassFiles)->Iterations(20)->Unit(benchmark::kMillisecond);

// 100,000 daily series begun over 2025 at every minute of the working day, and 100,000 single
// events over two years, beside a good meeting a minute ahead.
std::string large_daily(std::size_t n) {
    // The standup among them, due a minute ahead.
    if (n == 50'000) {
        return "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20250304T140100Z\r\n"
               "DURATION:PT15M\r\nRRULE:FREQ=DAILY\r\nURL:https://zoom.us/j/42\r\nEND:VEVENT\r\n";
    }
    const int i = static_cast<int>(n);
    char start[32];
    std::snprintf(start, sizeof start, "2025%02d%02dT%02d%02d00Z", 1 + i % 12, 1 + i % 28, 8 + (i / 60) % 10, i % 60);
    return "BEGIN:VEVENT\r\nUID:daily-" + std::to_string(i) + "\r\nSUMMARY:Daily " + std::to_string(i) +
           "\r\nDTSTART:" + start + "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\nLOCATION:https://zoom.us/j/" +
           std::to_string(i) + "\r\nEND:VEVENT\r\n";
}

std::string large_single(std::size_t n) {
    const int i = static_cast<int>(n);
    char start[32];
    std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d00Z", 2026 + i % 2, 1 + (i / 28) % 12, 1 + i % 28,
                  8 + i % 10, (i * 7) % 60);
    return "BEGIN:VEVENT\r\nUID:single-" + std::to_string(i) + "\r\nSUMMARY:Single " + std::to_string(i) +
           "\r\nDTSTART:" + start + "\r\nDURATION:PT30M\r\nLOCATION:https://zoom.us/j/" + std::to_string(i) +
           "\r\nEND:VEVENT\r\n";
}

std::string good_meeting(std::size_t = 0) {
    return "BEGIN:VEVENT\r\nUID:good\r\nSUMMARY:Good\r\nDTSTART:20260304T140100Z\r\n"
           "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/42\r\nEND:VEVENT\r\n";
}

void BM_CalendarPassLargeFiles(benchmark::State& state) {
    testing::TempDir dir;
    write_calendar(dir.path(), "daily", large_daily, 100'000);
    write_calendar(dir.path(), "single", large_single, 100'000);
    write_calendar(dir.path(), "good", good_meeting, 1);
    time_file_passes(state, dir.path());
}
BENCHMARK(BM_CalendarPassLargeFiles)->Iterations(20)->Unit(benchmark::kMillisecond);

// 3,000 series repeating every few seconds in a calendar read before the work calendar, whose
// daily standup is due: the passes after the first stay within their budget, each calendar its
// share.
void BM_CalendarPassBusyCalendarFiles(benchmark::State& state) {
    testing::TempDir dir;
    write_calendar(
        dir.path(), "a-busy",
        [](std::size_t i) {
            return "BEGIN:VEVENT\r\nUID:busy-" + std::to_string(i) +
                   "\r\nSUMMARY:Busy\r\nDTSTART:20260101T090000Z\r\n"
                   "DTEND:20260101T090500Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=" +
                   std::to_string(1 + i % 7) + "\r\nURL:https://zoom.us/j/" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
        },
        3000);
    write_calendar(
        dir.path(), "work",
        [](std::size_t) {
            return std::string(
                "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20250304T140100Z\r\n"
                "DTEND:20250304T141500Z\r\nRRULE:FREQ=DAILY\r\nURL:https://zoom.us/j/42\r\nEND:VEVENT\r\n");
        },
        1);
    time_file_passes(state, dir.path());
}
BENCHMARK(BM_CalendarPassBusyCalendarFiles)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_CalendarPassStore(benchmark::State& state) {
    auto& store = testing::CalendarStoreSession::shared();
    std::string error;
    ECalClient* calendar = store.error().empty() ? store.add_local_calendar("Bench", true, error) : nullptr;
    if (!calendar) {
        state.SkipWithError(("no private calendar store: " + store.error() + error).c_str());
        return;
    }
    GSList* components = nullptr;
    for (const auto& event : bench_events()) {
        components = g_slist_prepend(components, i_cal_component_new_from_string(event.c_str()));
    }
    GError* failure = nullptr;
    GSList* uids = nullptr;
    const bool added =
        e_cal_client_create_objects_sync(calendar, components, E_CAL_OPERATION_FLAG_NONE, &uids, nullptr, &failure);
    g_slist_free_full(components, g_object_unref);
    g_slist_free_full(uids, g_free);
    if (!added) {
        state.SkipWithError(failure ? failure->message : "events not added");
        g_clear_error(&failure);
        g_object_unref(calendar);
        return;
    }
    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path());
    const auto first_begin = Clock::now();
    state.counters["meetings"] = static_cast<double>(detection::calendar::upcoming_meetings(*source, 120, kNow).size());
    state.counters["first_pass_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - first_begin).count();
    time_passes(state, *source);
    g_object_unref(calendar);
}
BENCHMARK(BM_CalendarPassStore)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_CalendarPassStoreEndlessRules(benchmark::State& state) {
    auto& store = testing::CalendarStoreSession::shared();
    std::string error;
    ECalClient* calendar = store.error().empty() ? store.add_local_calendar("Endless", true, error) : nullptr;
    if (!calendar) {
        state.SkipWithError(("no private calendar store: " + store.error() + error).c_str());
        return;
    }
    for (const char* event :
         {"BEGIN:VEVENT\r\nUID:secondly\r\nSUMMARY:Every second\r\nDTSTART:20200101T090000Z\r\n"
          "DTEND:20200101T090500Z\r\nRRULE:FREQ=SECONDLY\r\nURL:https://zoom.us/j/1\r\nEND:VEVENT\r\n",
          "BEGIN:VEVENT\r\nUID:minutely\r\nSUMMARY:Every minute\r\nDTSTART:20210101T090000Z\r\n"
          "DTEND:20210101T090500Z\r\nRRULE:FREQ=MINUTELY\r\nURL:https://zoom.us/j/2\r\nEND:VEVENT\r\n",
          "BEGIN:VEVENT\r\nUID:good\r\nSUMMARY:Good\r\nDTSTART:20260304T140100Z\r\n"
          "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/42\r\nEND:VEVENT\r\n"}) {
        const std::string failure = testing::CalendarStoreSession::add_event(calendar, event);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            g_object_unref(calendar);
            return;
        }
    }
    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path());
    first_pass(state, *source);
    const double store_before = descendants_cpu_ms();
    time_passes(state, *source);
    state.counters["store_cpu_ms"] = descendants_cpu_ms() - store_before;
    g_object_unref(calendar);
}
BENCHMARK(BM_CalendarPassStoreEndlessRules)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_CalendarPassHostileFiles(benchmark::State& state) {
    testing::TempDir dir;
    auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir.path() / name);
        std::ofstream(dir.path() / name / "calendar.ics", std::ios::binary) << text;
    };
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
    const std::string tail = "END:VCALENDAR\r\n";
    write("good",
          head +
              "BEGIN:VEVENT\r\nUID:good\r\nSUMMARY:Good\r\nDTSTART:20260304T140100Z\r\nDTEND:20260304T143000Z\r\n"
              "URL:https://zoom.us/j/42\r\nEND:VEVENT\r\n" +
              tail);
    std::string secondly = head;
    for (int i = 0; i < 300; ++i) {
        secondly += "BEGIN:VEVENT\r\nUID:secondly-" + std::to_string(i) +
                    "\r\nSUMMARY:Every second\r\nDTSTART:20000101T090000Z\r\nDTEND:20000101T093000Z\r\n"
                    "RRULE:FREQ=SECONDLY\r\nLOCATION:https://zoom.us/j/" +
                    std::to_string(i) + "\r\nEND:VEVENT\r\n";
    }
    write("secondly", secondly + tail);
    write("long-line", head + "X-LONG:" + std::string(30'000'000, 'x') + "\r\n" + tail);
    write("large", head + std::string(65'000'000, 'y') + tail);
    std::mt19937 random(7);
    std::string garbage(2'000'000, '\0');
    for (auto& byte : garbage) byte = static_cast<char>(1 + random() % 255);
    write("garbage", garbage);
    auto source = platform::make_ical_calendar_source(dir.path());
    first_pass(state, *source);
    time_passes(state, *source);
}
BENCHMARK(BM_CalendarPassHostileFiles)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

// The same 200,001 events in three calendars of the private store (beside the calendars of the
// store cases before, which it runs after so as not to weigh on them). As the program's calendar
// loop does, the passes run on a thread of their own (whose memory the C library keeps apart):
// the processor time of each of the first three passes (each within the pass budget,
// pass_budget_ms), the passes and their processor time until every calendar is read
// (passes_to_read, read_cpu_ms), the timed passes after it, and what following the calendars
// adds to the resident size; then a meeting added to one of them, the time until a pass finds it
// (changed_read_ms) and the resident growth after reading that calendar again.
void BM_CalendarPassLargeStore(benchmark::State& state) {
    auto& store = testing::CalendarStoreSession::shared();
    std::string error;
    std::vector<ECalClient*> calendars;
    const std::pair<const char*, std::string (*)(std::size_t)> contents[] = {
        {"Daily", large_daily}, {"Single", large_single}, {"Good", good_meeting}};
    for (const auto& [name, event_of] : contents) {
        ECalClient* calendar = store.error().empty() ? store.add_local_calendar(name, true, error) : nullptr;
        if (!calendar) {
            state.SkipWithError(("no private calendar store: " + store.error() + error).c_str());
            return;
        }
        calendars.push_back(calendar);
        const std::size_t count = event_of == good_meeting ? 1 : 100'000;
        for (std::size_t begin = 0; begin < count; begin += 10'000) {
            std::vector<std::string> batch;
            for (std::size_t i = begin; i < std::min(count, begin + 10'000); ++i) batch.push_back(event_of(i));
            if (auto failure = testing::CalendarStoreSession::add_events(calendar, batch); !failure.empty()) {
                state.SkipWithError(failure.c_str());
                for (ECalClient* c : calendars) g_object_unref(c);
                return;
            }
        }
    }
    malloc_trim(0);
    const double resident_before = resident_mb();
    testing::TempDir dir;
    auto source = platform::make_desktop_calendar_source(dir.path());
    // Everything the source does runs on one thread, as the calendar loop's passes do.
    std::thread([&] {
        state.counters["pass_budget_ms"] = ical_budget_ms();
        const std::size_t meetings = read_through(state, *source);
        time_passes(state, *source);
        state.counters["rss_growth_mb"] = resident_mb() - resident_before;
        // A meeting added to the calendar of single events: the calendar is listed again, and
        // what that leaves behind is counted too.
        const std::string added =
            "BEGIN:VEVENT\r\nUID:added\r\nSUMMARY:Added\r\nDTSTART:20260304T140100Z\r\n"
            "DTEND:20260304T143000Z\r\nURL:https://zoom.us/j/43\r\nEND:VEVENT\r\n";
        if (testing::CalendarStoreSession::add_event(calendars[1], added).empty()) {
            const auto changed_begin = Clock::now();
            bool found = false;
            for (int pass = 0; pass < 5000; ++pass) {
                const bool more_before = source->has_more();
                found = detection::calendar::upcoming_meetings(*source, 120, kNow).size() > meetings;
                if (found) break;
                if (!more_before && !source->has_more()) std::this_thread::sleep_for(100ms);
            }
            state.counters["changed_read_ms"] =
                std::chrono::duration<double, std::milli>(Clock::now() - changed_begin).count();
            // The calendar read to its end before its memory is counted.
            for (int pass = 0; found && pass < 5000 && source->has_more(); ++pass) {
                benchmark::DoNotOptimize(detection::calendar::upcoming_meetings(*source, 120, kNow));
            }
            state.counters["rss_growth_after_change_mb"] = resident_mb() - resident_before;
        }
    }).join();
    for (ECalClient* c : calendars) g_object_unref(c);
}
BENCHMARK(BM_CalendarPassLargeStore)->Iterations(20)->Unit(benchmark::kMillisecond);
