// usage: cmake --build build --target main_road_bench &&
//        taskset -c 0-3 build/bench/main_road_bench [--benchmark_filter=OpenMeeting/5000]
//
// The waits of the main road in the real program, in its WebKitGTK window on a private X display,
// each beside its floor in the same run, as a ratio of the p50s. The figures are quoted on four
// CPUs (taskset -c 0-3); the counter `cpus` says how many the run had.
// - a returning user's start to a still dashboard, with an empty store, 10,000 and 100,000
//   meetings, beside a bare WebKitGTK program's start to its page still (bare_webkit_window.c);
// - the way back to the meetings list from a meeting of 50, of 5,000 and of 20,000 passages;
// - the meetings list of 10,000 meetings, from the click on "Meetings" until it settles, beside
//   the page's own round trip of get_sessions;
// - opening a meeting of 50 and one of 5,000 passages, from the pointer's click on its row in the
//   meetings list until the page settles, and until its first passages are painted, beside the
//   bare program showing the same passages as plain text, from its navigation until it settles;
// - search across 10,000 meetings, from the word entered until its results settle, beside the
//   page's own round trip of search_sessions;
// - the first find of a word far down the 5,000-passage meeting's transcript, beside the same
//   find in the bare page of its passages;
// - the window's memory over 25 opens of the 5,000-passage meeting and one scroll of its
//   transcript from top to end;
// - one scroll of the 20,000-passage meeting's transcript from top to end, its frames over 50 ms
//   and the window's memory after it, beside the same scroll of the bare page of its passages;
// - the program's own memory over 30 minutes of page rounds (the dashboard, search, a meeting
//   opened, its notes saved and an action item ticked).
// "Settled" is page_probe.js's: the first painted frame after which nothing in the page changes
// for 500 ms. The page times itself with its own clock; page_probe_shim.c, preloaded, gives the
// bench its way into the page without changing the program.
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "bench_support/main_road_store.h"
#include "bench_support/page_probe.h"
#include "bench_support/private_desktop.h"
#include "core/json.h"
#include "data/sqlite.h"

namespace {

using namespace quorla;
using bench::kFourHours;
using bench::kOrdinary;
using bench::LongMeeting;
using bench::PageProbe;
using bench::percentile;
using bench::PrivateDesktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSamples = 10;
// The step after leaving a meeting waits until the page has let go of it, so that every open
// draws a fresh meeting and no step shares its frames with the teardown of the one before.
constexpr auto kLeftMeetingGone = 3s;

int cpu_count() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// A call of the probe's `function` with `argument`, as a script for the page.
std::string call(std::string_view function, const Json& argument) {
    return fmt::format("window.quorlaProbe && quorlaProbe.{}({})", function, to_compact_json(argument));
}

const Json kMeetingsNav = {{"target", "nav[aria-label=\"Main navigation\"] button"}, {"text", "Meetings"}};

// The program's window on the main road's store, its page probed.
class RoadRun {
public:
    static Result<std::unique_ptr<RoadRun>> open() {
        auto run = std::unique_ptr<RoadRun>(new RoadRun);
        auto desktop = PrivateDesktop::open();
        if (!desktop) return std::unexpected(desktop.error());
        run->m_desktop = std::move(*desktop);
        const auto model = std::filesystem::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin";
        if (auto seeded = bench::seed_main_road(run->m_desktop->data(), model); !seeded)
            return std::unexpected(seeded.error());
        run->m_probe = std::make_unique<PageProbe>(run->m_desktop->temp(), PAGE_PROBE_SHIM, PAGE_PROBE_SCRIPT);
        return run;
    }

    PrivateDesktop& desktop() { return *m_desktop; }

    // Starts the program and waits for its meetings list.
    Status start_program() {
        // The program's build that takes the generated model as the published file.
        auto window = m_desktop->start({QUORLA_DESKTOP_FIXTURES}, "Quorla", m_probe->environment());
        if (!window) return std::unexpected(window.error());
        m_window = *window;
        return go(kMeetingsNav, ".meeting-open");
    }

    // Clicks `target` in the page and waits for `ready` to be there and the page to settle.
    Status go(const Json& target, std::string_view ready) {
        Json asked = target;
        asked["ready"] = ready;
        // Repeated until the page has loaded its probe and shows the target.
        for (auto until = Clock::now() + 60s; Clock::now() < until;) {
            asked["name"] = m_probe->fresh("go");
            m_probe->run(call("go", asked));
            if (m_probe->next("result", asked["name"].get<std::string>(), 5s)) return {};
        }
        return fail(fmt::format("{} never showed: {}", ready, m_probe->error()));
    }

    // Arms the probe on `target`, clicks it with the pointer and returns the page's report.
    Result<Json> click_and_watch(std::string_view kind, const Json& target) {
        Json armed = target;
        const std::string name = m_probe->fresh(kind);
        armed["name"] = name;
        m_probe->run(call("arm", armed));
        auto where = m_probe->next("armed", name, 10s);
        if (!where) return fail(m_probe->error());
        m_desktop->display().click(m_window.x + (*where)["x"].get<int>(), m_window.y + (*where)["y"].get<int>());
        auto result = m_probe->next("result", name, 60s);
        if (!result) return fail(m_probe->error());
        return *result;
    }

    // Runs `function` of the probe with `argument` and returns its report.
    Result<Json> ask(std::string_view function, std::string_view kind, Json argument) {
        const std::string name = m_probe->fresh(kind);
        argument["name"] = name;
        m_probe->run(call(function, argument));
        auto result = m_probe->next("result", name, 60s);
        if (!result) return fail(m_probe->error());
        return *result;
    }

    // The bare page of `passages`: its first load untimed, then `samples` reloads, each from
    // its navigation until it settles.
    Result<std::vector<double>> bare_page_times(int passages, int samples) {
        if (auto opened = open_bare_page(passages); !opened) return std::unexpected(opened.error());
        std::vector<double> times;
        for (int i = 0; i <= samples; ++i) {
            if (i > 0) m_probe->run("location.reload()");
            auto result = m_probe->next("result", "bare", 60s);
            if (!result) return fail(m_probe->error());
            if (i > 0) times.push_back((*result)["settled"].get<double>());
        }
        m_desktop->stop();
        return times;
    }

    // The first find of `text` in the bare page of `passages`, `samples` times, each in a freshly
    // loaded page once it settled: the time until the frame showing the match is painted.
    Result<std::vector<double>> bare_page_finds(int passages, int samples, std::string_view text) {
        if (auto opened = open_bare_page(passages); !opened) return std::unexpected(opened.error());
        std::vector<double> times;
        for (int i = 0; i <= samples; ++i) {
            if (i > 0) m_probe->run("location.reload()");
            if (!m_probe->next("result", "bare", 60s)) return fail(m_probe->error());
            auto found = ask("findText", "find", {{"text", text}});
            if (!found) return std::unexpected(found.error());
            if (!(*found)["found"].is_boolean() || !(*found)["found"].get<bool>())
                return fail(fmt::format("the bare page's find did not find {}", text));
            if (i > 0) times.push_back((*found)["settled"].get<double>());
        }
        m_desktop->stop();
        return times;
    }

    // Shows the bare page of `passages` and waits until it settles; stop() the desktop to close it.
    Status show_bare_page(int passages) {
        if (auto opened = open_bare_page(passages); !opened) return std::unexpected(opened.error());
        if (!m_probe->next("result", "bare", 60s)) return fail(m_probe->error());
        return {};
    }

private:
    RoadRun() = default;

    // Starts the bare program on a page of `passages` as plain text, with the probe.
    Status open_bare_page(int passages) {
        const auto page = m_desktop->temp() / fmt::format("bare-{}.html", passages);
        std::ofstream(page) << bench::bare_page(passages);
        auto window =
            m_desktop->start({BARE_WEBKIT_WINDOW, "Bare WebKit", page.string()}, "Bare WebKit", m_probe->environment());
        if (!window) return std::unexpected(window.error());
        return {};
    }

    std::unique_ptr<PrivateDesktop> m_desktop;
    std::unique_ptr<PageProbe> m_probe;
    testing::WindowInfo m_window;
};

double number(const Json& report, const char* key) { return report[key].is_number() ? report[key].get<double>() : 0; }

// The detail's blocks (its cards, lines and boxes), whose moves on the screen an open counts.
constexpr const char* kDetailCards = ".meeting-detail > *";

// Opening a meeting from the meetings list with the pointer, p50 of 10 after one untimed open,
// until settled and until its first passages are painted, beside the bare page of the same
// passages. range(0) is the number of passages: 50, 5,000 or 20,000. Targets for 5,000: settled
// within 2 times the bare page and under 1,000 ms, first passages under 300 ms; for 20,000:
// within 1.2 times the bare page. Every open, the untimed
// one too, counts the moves of the detail's drawn blocks on the screen (page_probe.js): goal 0,
// `moves_max` the most of one open; the label names the first moves seen.
void BM_OpenMeetingVsBarePage(benchmark::State& state) {
    const LongMeeting& meeting = state.range(0) == kFourHours.passages        ? kFourHours
                                 : state.range(0) == bench::kDayLong.passages ? bench::kDayLong
                                                                              : kOrdinary;
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    std::vector<double> settled;
    std::vector<double> first;
    std::vector<double> frames;
    double rows = 0;
    double moves_max = 0;
    // Only where the page has layout-shift entries.
    std::optional<double> layout_shifts;
    std::string moved;
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        const Json target = {{"target", ".meeting-open"},
                             {"text", meeting.title},
                             {"rows", ".transcript-view .segment"},
                             {"count", 1},
                             {"first", ".transcript-view .segment"},
                             {"keep", kDetailCards}};
        for (int i = 0; i <= kSamples; ++i) {
            auto opened = (*run)->click_and_watch("open", target);
            if (!opened) return state.SkipWithError(opened.error().c_str());
            moves_max = std::max(moves_max, number(*opened, "moves"));
            if (number(*opened, "moves") > 0 && moved.empty()) moved = to_compact_json((*opened)["moved"]);
            if ((*opened)["layout_shifts"].is_number())
                layout_shifts = layout_shifts.value_or(0) + number(*opened, "layout_shifts");
            if (i > 0) {
                settled.push_back(number(*opened, "settled"));
                first.push_back(number(*opened, "first"));
                frames.push_back(number(*opened, "frames"));
                rows = number(*opened, "rows");
            }
            if (auto back = (*run)->go(kMeetingsNav, ".meeting-open"); !back)
                return state.SkipWithError(back.error().c_str());
            std::this_thread::sleep_for(kLeftMeetingGone);
        }
        (*run)->desktop().stop();
    }
    auto bare = (*run)->bare_page_times(meeting.passages, kSamples);
    if (!bare) return state.SkipWithError(bare.error().c_str());
    state.counters["settled_p50_ms"] = percentile(settled, 0.5);
    state.counters["settled_max_ms"] = percentile(settled, 1.0);
    state.counters["first_p50_ms"] = percentile(first, 0.5);
    state.counters["bare_p50_ms"] = percentile(*bare, 0.5);
    state.counters["ratio_p50"] = percentile(settled, 0.5) / percentile(*bare, 0.5);
    state.counters["changed_frames_p50"] = percentile(frames, 0.5);
    state.counters["rows_drawn"] = rows;
    state.counters["moves_max"] = moves_max;
    if (layout_shifts) state.counters["layout_shift_entries"] = *layout_shifts;
    if (!moved.empty()) state.SetLabel("moved: " + moved);
    state.counters["cpus"] = cpu_count();
}
BENCHMARK(BM_OpenMeetingVsBarePage)->Arg(50)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The way back to the list: from a meeting of 50, one of 5,000 and one of 20,000 passages, each
// opened from the list and settled, the pointer's click on "Meetings" in the sidebar until the
// list settles, in turns, p50 of 10 each after one untimed round. Goal: leaving either long
// meeting within 1.1 times leaving the ordinary one (`ratio_*_p50`). Each round waits
// kLeftMeetingGone after a leave, so that the next open does not share the teardown's frames.
void BM_LeaveMeetingToList(benchmark::State& state) {
    const LongMeeting* meetings[] = {&kOrdinary, &kFourHours, &bench::kDayLong};
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    std::map<int, std::vector<double>> left;
    Json back = kMeetingsNav;
    back.update(Json{{"rows", ".meeting-open"}, {"count", 1}});
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        for (int i = 0; i <= kSamples; ++i) {
            for (const LongMeeting* meeting : meetings) {
                const Json target = {{"target", ".meeting-open"},
                                     {"text", meeting->title},
                                     {"rows", ".transcript-view .segment"},
                                     {"count", 1}};
                if (auto opened = (*run)->click_and_watch("open", target); !opened)
                    return state.SkipWithError(opened.error().c_str());
                auto list = (*run)->click_and_watch("leave", back);
                if (!list) return state.SkipWithError(list.error().c_str());
                if (i > 0) left[meeting->passages].push_back(number(*list, "settled"));
                std::this_thread::sleep_for(kLeftMeetingGone);
            }
        }
        (*run)->desktop().stop();
    }
    const double ordinary = percentile(left[kOrdinary.passages], 0.5);
    state.counters["leave_50_p50_ms"] = ordinary;
    state.counters["leave_5000_p50_ms"] = percentile(left[kFourHours.passages], 0.5);
    state.counters["leave_20000_p50_ms"] = percentile(left[bench::kDayLong.passages], 0.5);
    state.counters["ratio_5000_p50"] = percentile(left[kFourHours.passages], 0.5) / ordinary;
    state.counters["ratio_20000_p50"] = percentile(left[bench::kDayLong.passages], 0.5) / ordinary;
    state.counters["cpus"] = cpu_count();
}
BENCHMARK(BM_LeaveMeetingToList)->Iterations(1)->Unit(benchmark::kMillisecond);

// The page's first find of a word in passage 4,999 of the 5,000-passage meeting, once its open
// settled, until the frame showing the match is painted, p50 of 10 opens after one untimed, beside
// the same find in the bare page of the same passages, freshly loaded and settled. A second find,
// of a word in passage 2,500, gives `later_find_p50_ms`. Goal: the first find within 2 times the
// bare page's.
void BM_FirstFindVsBarePage(benchmark::State& state) {
    constexpr std::string_view kFar = "Passage 4999:";
    constexpr std::string_view kMiddle = "Passage 2500:";
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    std::vector<double> first;
    std::vector<double> later;
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        const Json target = {{"target", ".meeting-open"},
                             {"text", kFourHours.title},
                             {"rows", ".transcript-view .segment"},
                             {"count", 1}};
        for (int i = 0; i <= kSamples; ++i) {
            if (auto opened = (*run)->click_and_watch("open", target); !opened)
                return state.SkipWithError(opened.error().c_str());
            auto far = (*run)->ask("findText", "find", {{"text", kFar}});
            auto middle = (*run)->ask("findText", "find", {{"text", kMiddle}});
            for (const auto* found : {&far, &middle}) {
                if (!*found) return state.SkipWithError(found->error().c_str());
                if (!(**found)["found"].is_boolean() || !(**found)["found"].get<bool>())
                    return state.SkipWithError("the page's find did not find the passage");
            }
            if (i > 0) {
                first.push_back(number(*far, "settled"));
                later.push_back(number(*middle, "settled"));
            }
            if (auto back = (*run)->go(kMeetingsNav, ".meeting-open"); !back)
                return state.SkipWithError(back.error().c_str());
        }
        (*run)->desktop().stop();
    }
    auto bare = (*run)->bare_page_finds(kFourHours.passages, kSamples, kFar);
    if (!bare) return state.SkipWithError(bare.error().c_str());
    state.counters["first_find_p50_ms"] = percentile(first, 0.5);
    state.counters["later_find_p50_ms"] = percentile(later, 0.5);
    state.counters["bare_find_p50_ms"] = percentile(*bare, 0.5);
    state.counters["ratio_p50"] = percentile(first, 0.5) / percentile(*bare, 0.5);
    state.counters["cpus"] = cpu_count();
}
BENCHMARK(BM_FirstFindVsBarePage)->Iterations(1)->Unit(benchmark::kMillisecond);

const Json kDashboardNav = {{"target", "nav[aria-label=\"Main navigation\"] button"}, {"text", "Dashboard"}};

// The meetings list of 10,000 meetings, from the pointer's click on "Meetings" in the sidebar
// (on the dashboard) until the list settles, p50 of 10 after one untimed, beside the page's own
// round trip of the get_sessions command the list waits for.
void BM_MeetingsListVsGetSessions(benchmark::State& state) {
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    std::vector<double> list;
    std::vector<double> floor;
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        Json target = kMeetingsNav;
        target.update(Json{{"rows", ".meeting-open"}, {"count", 1}, {"first", ".meeting-open"}});
        for (int i = 0; i <= kSamples; ++i) {
            if (auto away = (*run)->go(kDashboardNav, "nav"); !away) return state.SkipWithError(away.error().c_str());
            auto shown = (*run)->click_and_watch("list", target);
            auto answered = (*run)->ask("invoke", "floor", {{"command", "get_sessions"}, {"args", {{"limit", 41}}}});
            if (!shown || !answered) return state.SkipWithError((shown ? answered.error() : shown.error()).c_str());
            if (i == 0) continue;
            list.push_back(number(*shown, "settled"));
            floor.push_back(number(*answered, "settled"));
        }
        (*run)->desktop().stop();
    }
    state.counters["list_p50_ms"] = percentile(list, 0.5);
    state.counters["get_sessions_p50_ms"] = percentile(floor, 0.5);
    state.counters["ratio_p50"] = percentile(list, 0.5) / percentile(floor, 0.5);
    state.counters["cpus"] = cpu_count();
}
BENCHMARK(BM_MeetingsListVsGetSessions)->Iterations(1)->Unit(benchmark::kMillisecond);

// The list's search waits for 200 ms of quiet after the last keystroke before it asks.
constexpr double kSearchPauseMs = 200;
// One frame at 60 Hz.
constexpr double kFrameMs = 16;

// Search across 10,000 meetings, from a word entered in the list's search field until the
// results with their marked words settle, p50 of 10 after one untimed, beside the page's own
// round trip of search_sessions for the same word. The ratio is given with and without the
// field's typing pause; `after_pause_p50_ms` is the time from the pause's end until settled,
// `drawn_after_pause_p50_ms` until the first marked word is painted. Goal: after the pause
// within 3 times search_sessions plus one frame (`goal_after_pause_ms`).
void BM_SearchVsSearchSessions(benchmark::State& state) {
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    const std::string field = "input[aria-label=\"Search meetings\"]";
    std::vector<double> search;
    std::vector<double> drawn;
    std::vector<double> floor;
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        for (int i = 0; i <= kSamples; ++i) {
            const char* word = i % 2 ? "zephyr" : "quarterly";
            auto found =
                (*run)->ask("search", "search", {{"field", field}, {"query", word}, {"rows", ".meeting-snippet mark"}});
            auto answered =
                (*run)->ask("invoke", "floor", {{"command", "search_sessions"}, {"args", {{"query", word}}}});
            auto cleared = (*run)->ask("search", "clear", {{"field", field}, {"query", ""}, {"rows", ".meeting-open"}});
            for (const auto* step : {&found, &answered, &cleared})
                if (!*step) return state.SkipWithError(step->error().c_str());
            if (i == 0) continue;
            search.push_back(number(*found, "settled"));
            drawn.push_back(number(*found, "first"));
            floor.push_back(number(*answered, "settled"));
        }
        (*run)->desktop().stop();
    }
    const double p50 = percentile(search, 0.5);
    const double floor_p50 = percentile(floor, 0.5);
    state.counters["after_pause_p50_ms"] = p50 - kSearchPauseMs;
    state.counters["drawn_after_pause_p50_ms"] = percentile(drawn, 0.5) - kSearchPauseMs;
    state.counters["goal_after_pause_ms"] = 3 * floor_p50 + kFrameMs;
    state.counters["search_p50_ms"] = p50;
    state.counters["search_sessions_p50_ms"] = floor_p50;
    state.counters["ratio_p50"] = p50 / floor_p50;
    state.counters["ratio_without_pause_p50"] = (p50 - kSearchPauseMs) / floor_p50;
    state.counters["cpus"] = cpu_count();
}
BENCHMARK(BM_SearchVsSearchSessions)->Iterations(1)->Unit(benchmark::kMillisecond);

struct ProcessMemory {
    double private_mb = 0;  // smaps_rollup's Private_Clean and Private_Dirty
    double anon_mb = 0;     // its Anonymous: the process's own heaps, without any page of a file
};

// The memory in MB of `pid`, 0 when gone. The private share counts the pages of a shared library
// that no other process on the machine has in use at the time; the anonymous one does not depend
// on what else runs.
ProcessMemory process_memory(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    ProcessMemory memory;
    for (std::string line; std::getline(in, line);) {
        const bool is_private = line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:");
        const bool is_anon = line.starts_with("Anonymous:");
        if (!is_private && !is_anon) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        double value = 0;
        fields >> value;
        (is_private ? memory.private_mb : memory.anon_mb) += value / 1024.0;
    }
    return memory;
}

// The process `pid` and every process under it, each with its command name.
std::map<pid_t, std::string> process_tree(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the command may hold blanks and parentheses.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        const pid_t child = static_cast<pid_t>(std::stoi(name));
        children.emplace(parent, child);
        names[child] = text.substr(open + 1, close - open - 1);
    }
    std::map<pid_t, std::string> tree;
    std::vector<pid_t> pending = {pid};
    while (!pending.empty()) {
        const pid_t at = pending.back();
        pending.pop_back();
        tree[at] = names[at];
        for (auto [it, end] = children.equal_range(at); it != end; ++it) pending.push_back(it->second);
    }
    return tree;
}

struct WindowMemory {
    double total_mb = 0;         // the program and every process it started
    double web_mb = 0;           // WebKit's web process, which holds the page
    double anon_mb = 0;          // the anonymous share of total_mb
    double program_anon_mb = 0;  // the anonymous memory of the program's own process
};

WindowMemory window_memory(pid_t program) {
    WindowMemory memory;
    for (const auto& [pid, name] : process_tree(program)) {
        const ProcessMemory used = process_memory(pid);
        memory.total_mb += used.private_mb;
        memory.anon_mb += used.anon_mb;
        if (pid == program) memory.program_anon_mb = used.anon_mb;
        if (name.starts_with("WebKitWebProces")) memory.web_mb += used.private_mb;
    }
    return memory;
}

// Each field the median of `readings`.
WindowMemory median_memory(const std::vector<WindowMemory>& readings) {
    const auto median = [&](double WindowMemory::*field) {
        std::vector<double> values;
        for (const auto& reading : readings) values.push_back(reading.*field);
        return percentile(values, 0.5);
    };
    return {median(&WindowMemory::total_mb), median(&WindowMemory::web_mb), median(&WindowMemory::anon_mb),
            median(&WindowMemory::program_anon_mb)};
}

constexpr int kMemoryOpens = 25;
// A settled reading is the median of the readings taken each second from kSettledFrom to
// kSettledUntil after its step.
constexpr auto kSettledFrom = 11s;
constexpr auto kSettledUntil = 15s;

// The window's memory over 25 opens of the 5,000-passage meeting from the meetings list, with one
// scroll of its transcript from top to end in the last: the private memory of the program and of
// every process it started (WebKit's web and network processes). Goals: after the last open within
// 10% of after the first (`open_growth`), and after the scroll and leaving within 10% of after the
// first leaving (`left_growth`). `web_*` are the web process's share.
// What is read when: the memory is read 1 s after each open settles (the label's figures) and
// 1 s after the scroll. After the first and the last open and after the first and the last
// leaving, the ones the goals compare, it is read again each second until 15 s after the step,
// and the figure compared is the median of the readings from 11 s to 15 s. The page's collector
// gives memory back some seconds after a step (mostly within 10 s of leaving, not always), and
// the private total drops by tens of MB from one second to the next while another program on the
// machine maps the same libraries; the readings from 11 s on are past most of the first, and
// their median is not moved by a second or two of the second.
// `*_1s` are the same counters from the readings 1 s after those steps, as read before the waits
// were added (the waits themselves give the page time to collect before the next step).
// The private memory counts the pages of a shared library that no other process on the machine
// has in use at that moment (WebKit's own libraries, tens of MB, while no other WebKit program
// runs); `anon_*` are the same two growths of the anonymous memory alone, which does not move with
// what else runs, and `program_anon_*` the program's own process's. Each open's transcript view is
// tracked by a weak reference; `views_alive` is how many of them the page still holds after the
// last leaving and enough garbage to make its collector run (goal 0: a view left is let go).
void BM_MemoryOverOpens(benchmark::State& state) {
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    std::vector<WindowMemory> opened_at;
    WindowMemory first_left;
    WindowMemory scrolled;
    WindowMemory last_left;
    // The readings 1 s after the steps compared, and the settled ones.
    WindowMemory first_open_1s, last_open_1s, first_left_1s, last_left_1s;
    WindowMemory first_open, last_open;
    double views_alive = 0;
    const auto now = [&]() {
        const auto pid = (*run)->desktop().program_pid();
        return pid ? window_memory(*pid) : WindowMemory{};
    };
    const auto read = [&]() {
        std::this_thread::sleep_for(1s);
        return now();
    };
    // The settled reading of a step once it has been read 1 s after it.
    const auto settled = [&]() {
        std::vector<WindowMemory> readings;
        for (auto after = 2s; after <= kSettledUntil; after += 1s) {
            std::this_thread::sleep_for(1s);
            if (after >= kSettledFrom) readings.push_back(now());
        }
        return median_memory(readings);
    };
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        const Json target = {{"target", ".meeting-open"},
                             {"text", kFourHours.title},
                             {"rows", ".transcript-view .segment"},
                             {"count", 1}};
        for (int i = 1; i <= kMemoryOpens; ++i) {
            if (i > 1) std::this_thread::sleep_for(kLeftMeetingGone);
            auto opened = (*run)->click_and_watch("open", target);
            if (!opened) return state.SkipWithError(opened.error().c_str());
            opened_at.push_back(read());
            if (i == 1) first_open_1s = opened_at.back(), first_open = settled();
            if (i == kMemoryOpens) last_open_1s = opened_at.back(), last_open = settled();
            if (auto tracked = (*run)->ask("track", "track", {{"target", ".transcript-view"}}); !tracked)
                return state.SkipWithError(tracked.error().c_str());
            if (i == kMemoryOpens) {
                auto end = (*run)->ask("scroll", "scroll", {{"target", ".transcript-scroll"}});
                if (!end) return state.SkipWithError(end.error().c_str());
                scrolled = read();
            }
            if (auto back = (*run)->go(kMeetingsNav, ".meeting-open"); !back)
                return state.SkipWithError(back.error().c_str());
            if (i == 1) first_left_1s = read(), first_left = settled();
            if (i == kMemoryOpens) last_left_1s = read(), last_left = settled();
        }
        auto kept = (*run)->ask("retained", "retained", Json::object());
        if (!kept) return state.SkipWithError(kept.error().c_str());
        views_alive = number(*kept, "alive");
        (*run)->desktop().stop();
    }
    const WindowMemory& first = first_open;
    const WindowMemory& last = last_open;
    state.counters["first_open_mb"] = first.total_mb;
    state.counters["last_open_mb"] = last.total_mb;
    state.counters["open_growth"] = last.total_mb / first.total_mb;
    state.counters["scrolled_mb"] = scrolled.total_mb;
    state.counters["first_left_mb"] = first_left.total_mb;
    state.counters["last_left_mb"] = last_left.total_mb;
    state.counters["left_growth"] = last_left.total_mb / first_left.total_mb;
    state.counters["web_first_open_mb"] = first.web_mb;
    state.counters["web_last_open_mb"] = last.web_mb;
    state.counters["web_last_left_mb"] = last_left.web_mb;
    state.counters["anon_open_growth"] = last.anon_mb / first.anon_mb;
    state.counters["anon_left_growth"] = last_left.anon_mb / first_left.anon_mb;
    state.counters["program_anon_first_open_mb"] = first.program_anon_mb;
    state.counters["program_anon_last_open_mb"] = last.program_anon_mb;
    state.counters["views_alive"] = views_alive;
    state.counters["first_open_1s_mb"] = first_open_1s.total_mb;
    state.counters["last_open_1s_mb"] = last_open_1s.total_mb;
    state.counters["open_growth_1s"] = last_open_1s.total_mb / first_open_1s.total_mb;
    state.counters["first_left_1s_mb"] = first_left_1s.total_mb;
    state.counters["last_left_1s_mb"] = last_left_1s.total_mb;
    state.counters["left_growth_1s"] = last_left_1s.total_mb / first_left_1s.total_mb;
    state.counters["anon_open_growth_1s"] = last_open_1s.anon_mb / first_open_1s.anon_mb;
    state.counters["anon_left_growth_1s"] = last_left_1s.anon_mb / first_left_1s.anon_mb;
    std::string steps;
    for (const auto& memory : opened_at) steps += fmt::format("{}{:.0f}", steps.empty() ? "" : " ", memory.total_mb);
    state.SetLabel("MB after each open: " + steps);
}
BENCHMARK(BM_MemoryOverOpens)->Iterations(1)->Unit(benchmark::kMillisecond);

// One scroll of the 20,000-passage meeting's transcript from top to end (page_probe.js: three of
// its heights a frame), opened from the list and settled 2 s before, beside the same scroll of
// the bare page of its passages, p50 of 3 each, each in a freshly started program: the frames
// that came more than 50 ms after the one before, and the window's private memory (the program
// and every process it started) 1 s after the scroll ends. Goals: both within 1.2 times the bare
// page's (`frames_ratio`, `memory_ratio`); `*_open_mb` is the memory before the scroll, and
// `*web_scrolled_mb` the web process's share of the memory after it.
void BM_ScrollLongMeetingVsBarePage(benchmark::State& state) {
    constexpr int kScrolls = 3;
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    std::vector<double> web_mb, bare_web_mb;
    // The window's memory; `web` gets the web process's share.
    const auto memory = [&](std::vector<double>* web = nullptr) {
        std::this_thread::sleep_for(1s);
        const auto pid = (*run)->desktop().program_pid();
        const WindowMemory used = pid ? window_memory(*pid) : WindowMemory{};
        if (web) web->push_back(used.web_mb);
        return used.total_mb;
    };
    std::vector<double> over, frames, opened_mb, scrolled_mb;
    std::vector<double> bare_over, bare_frames, bare_opened_mb, bare_scrolled_mb;
    const Json target = {{"target", ".meeting-open"},
                         {"text", bench::kDayLong.title},
                         {"rows", ".transcript-view .segment"},
                         {"count", 1}};
    for (auto _ : state) {
        for (int i = 0; i < kScrolls; ++i) {
            if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
            if (auto opened = (*run)->click_and_watch("open", target); !opened)
                return state.SkipWithError(opened.error().c_str());
            std::this_thread::sleep_for(1s);
            opened_mb.push_back(memory());
            auto end = (*run)->ask("scroll", "scroll", {{"target", ".transcript-scroll"}});
            if (!end) return state.SkipWithError(end.error().c_str());
            over.push_back(number(*end, "frames_over_50ms"));
            frames.push_back(number(*end, "scroll_frames"));
            scrolled_mb.push_back(memory(&web_mb));
            (*run)->desktop().stop();

            if (auto shown = (*run)->show_bare_page(bench::kDayLong.passages); !shown)
                return state.SkipWithError(shown.error().c_str());
            std::this_thread::sleep_for(1s);
            bare_opened_mb.push_back(memory());
            auto bare_end = (*run)->ask("scroll", "scroll", {{"target", "html"}});
            if (!bare_end) return state.SkipWithError(bare_end.error().c_str());
            bare_over.push_back(number(*bare_end, "frames_over_50ms"));
            bare_frames.push_back(number(*bare_end, "scroll_frames"));
            bare_scrolled_mb.push_back(memory(&bare_web_mb));
            (*run)->desktop().stop();
        }
    }
    const double bare_over_p50 = percentile(bare_over, 0.5);
    state.counters["frames_over_50ms_p50"] = percentile(over, 0.5);
    state.counters["scroll_frames_p50"] = percentile(frames, 0.5);
    state.counters["bare_frames_over_50ms_p50"] = bare_over_p50;
    state.counters["bare_scroll_frames_p50"] = percentile(bare_frames, 0.5);
    // With none over 50 ms in the bare page, the ratio is of one more each.
    state.counters["frames_ratio"] = (percentile(over, 0.5) + 1) / (bare_over_p50 + 1);
    state.counters["open_mb"] = percentile(opened_mb, 0.5);
    state.counters["scrolled_mb"] = percentile(scrolled_mb, 0.5);
    state.counters["bare_open_mb"] = percentile(bare_opened_mb, 0.5);
    state.counters["bare_scrolled_mb"] = percentile(bare_scrolled_mb, 0.5);
    state.counters["memory_ratio"] = percentile(scrolled_mb, 0.5) / percentile(bare_scrolled_mb, 0.5);
    state.counters["web_scrolled_mb"] = percentile(web_mb, 0.5);
    state.counters["bare_web_scrolled_mb"] = percentile(bare_web_mb, 0.5);
    state.counters["cpus"] = cpu_count();
}
BENCHMARK(BM_ScrollLongMeetingVsBarePage)->Iterations(1)->Unit(benchmark::kMillisecond);

// The resident memory in MB of `pid` (VmRSS), 0 when gone.
double resident_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("VmRSS:")) continue;
        std::istringstream fields(line.substr(6));
        double kb = 0;
        fields >> kb;
        return kb / 1024.0;
    }
    return 0;
}

// How long the page rounds run: QUORLA_PAGE_ROUNDS_MINUTES, 30 unless set.
std::chrono::seconds page_rounds_length() {
    const char* minutes = std::getenv("QUORLA_PAGE_ROUNDS_MINUTES");
    const int value = minutes ? std::atoi(minutes) : 0;
    return std::chrono::minutes(value > 0 ? value : 30);
}

// The program's own memory over page rounds, as a user goes about the window between
// recordings: the dashboard, the meetings list, a search and its clearing, the ordinary
// meeting opened from the list, its notes saved and one of its action items ticked or unticked,
// round after round for page_rounds_length() (30 minutes unless QUORLA_PAGE_ROUNDS_MINUTES says
// otherwise). The program's process alone is read (VmRSS and its anonymous memory); the web
// process is reported beside it. Goal: the program's memory at the end within 10% of after the
// first minute (`rss_growth`). Readings are the median of five, one a second, after a pause of
// 5 s on the dashboard, so an answer still on its way is not counted.
void BM_MemoryOverPageRounds(benchmark::State& state) {
    constexpr std::string_view kOrdinaryId = "6f1c0000-0000-4000-8000-000000000050";
    const std::string field = "input[aria-label=\"Search meetings\"]";
    auto run = RoadRun::open();
    if (!run) return state.SkipWithError(run.error().c_str());
    {
        auto db =
            data::sqlite::Database::open(((*run)->desktop().data() / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
        if (!db) return state.SkipWithError(db.error().c_str());
        if (auto added = db->execute("INSERT INTO action_items (id, session_id, title, created_at) VALUES "
                                     "('6f1c0000-0000-4000-8000-0000000a0001', '6f1c0000-0000-4000-8000-000000000050', "
                                     "'Send the minutes', '2026-01-05T10:00:00Z')");
            !added)
            return state.SkipWithError(added.error().c_str());
    }
    struct Reading {
        double rss_mb = 0;
        double anon_mb = 0;
        double web_mb = 0;
    };
    const auto read = [&]() {
        std::vector<double> rss, anon, web;
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(1s);
            const auto pid = (*run)->desktop().program_pid();
            if (!pid) return Reading{};
            rss.push_back(resident_mb(*pid));
            const WindowMemory memory = window_memory(*pid);
            anon.push_back(memory.program_anon_mb);
            web.push_back(memory.web_mb);
        }
        return Reading{percentile(rss, 0.5), percentile(anon, 0.5), percentile(web, 0.5)};
    };
    const auto answer = [&](std::string_view command, Json args) -> Result<Json> {
        auto reply = (*run)->ask("answer", "answer", {{"command", command}, {"args", std::move(args)}});
        if (!reply) return reply;
        const Json& got = (*reply)["answer"];
        if (!got.contains("value")) return fail(fmt::format("{} failed: {}", command, to_compact_json(got)));
        return got["value"];
    };
    const Json dashboard = {{"target", "nav[aria-label=\"Main navigation\"] button"}, {"text", "Dashboard"}};
    const Json meeting = {{"target", ".meeting-open"}, {"text", kOrdinary.title}};
    Reading first_minute;
    Reading end;
    std::vector<double> minutes;
    int rounds = 0;
    for (auto _ : state) {
        if (auto started = (*run)->start_program(); !started) return state.SkipWithError(started.error().c_str());
        auto session = answer("get_session", {{"sessionId", kOrdinaryId}});
        if (!session) return state.SkipWithError(session.error().c_str());
        if (!(*session)["notes_revision"].is_number_integer())
            return state.SkipWithError(("get_session gave no notes revision: " + to_compact_json(*session)).c_str());
        std::int64_t revision = (*session)["notes_revision"].get<std::int64_t>();
        const auto start = Clock::now();
        auto next_reading = start + 60s;
        for (const auto until = start + page_rounds_length(); Clock::now() < until; ++rounds) {
            if (auto shown = (*run)->go(dashboard, ".dashboard-grid"); !shown)
                return state.SkipWithError(shown.error().c_str());
            if (auto shown = (*run)->go(kMeetingsNav, ".meeting-open"); !shown)
                return state.SkipWithError(shown.error().c_str());
            const char* word = rounds % 2 ? "zephyr" : "quarterly";
            auto found =
                (*run)->ask("search", "search", {{"field", field}, {"query", word}, {"rows", ".meeting-snippet mark"}});
            if (!found) return state.SkipWithError(found.error().c_str());
            auto cleared = (*run)->ask("search", "clear", {{"field", field}, {"query", ""}, {"rows", ".meeting-open"}});
            if (!cleared) return state.SkipWithError(cleared.error().c_str());
            Json opened = meeting;
            if (auto shown = (*run)->go(opened, ".transcript-view .segment"); !shown)
                return state.SkipWithError(shown.error().c_str());
            auto saved = answer("save_meeting_notes", {{"sessionId", kOrdinaryId},
                                                       {"text", fmt::format("Notes of round {}.", rounds)},
                                                       {"revision", revision}});
            if (!saved) return state.SkipWithError(saved.error().c_str());
            if (!(*saved)["notes_revision"].is_number_integer())
                return state.SkipWithError(("the notes' save gave no revision: " + to_compact_json(*saved)).c_str());
            revision = (*saved)["notes_revision"].get<std::int64_t>();
            auto items = answer("get_action_items", {{"sessionId", kOrdinaryId}});
            if (!items || items->empty()) return state.SkipWithError("the meeting's action item is gone");
            Json item = (*items)[0];
            item["status"] = rounds % 2 ? "Pending" : "Done";
            if (auto ticked = answer("update_action_item", {{"item", item}}); !ticked)
                return state.SkipWithError(ticked.error().c_str());
            if (Clock::now() >= next_reading) {
                if (auto shown = (*run)->go(dashboard, ".dashboard-grid"); !shown)
                    return state.SkipWithError(shown.error().c_str());
                const Reading now = read();
                if (minutes.empty()) first_minute = now;
                minutes.push_back(now.rss_mb);
                next_reading = Clock::now() + 60s;
            }
        }
        if (auto shown = (*run)->go(dashboard, ".dashboard-grid"); !shown)
            return state.SkipWithError(shown.error().c_str());
        end = read();
        (*run)->desktop().stop();
    }
    state.counters["rounds"] = rounds;
    state.counters["minutes"] = static_cast<double>(page_rounds_length().count()) / 60.0;
    state.counters["first_minute_rss_mb"] = first_minute.rss_mb;
    state.counters["end_rss_mb"] = end.rss_mb;
    state.counters["rss_growth"] = first_minute.rss_mb > 0 ? end.rss_mb / first_minute.rss_mb : 0;
    state.counters["first_minute_anon_mb"] = first_minute.anon_mb;
    state.counters["end_anon_mb"] = end.anon_mb;
    state.counters["anon_growth"] = first_minute.anon_mb > 0 ? end.anon_mb / first_minute.anon_mb : 0;
    state.counters["web_first_minute_mb"] = first_minute.web_mb;
    state.counters["web_end_mb"] = end.web_mb;
    state.counters["cpus"] = cpu_count();
    std::string steps;
    for (double mb : minutes) steps += fmt::format("{}{:.0f}", steps.empty() ? "" : " ", mb);
    state.SetLabel("program RSS MB each minute: " + steps);
}
BENCHMARK(BM_MemoryOverPageRounds)->Iterations(1)->Unit(benchmark::kMillisecond);

// The JavaScript the first screen loads: the entry script of index.html and every module it
// preloads (the chunks it imports statically), and the first screen's own chunk, which loads
// with the start-up answers (the guide's for a new user, the dashboard's otherwise; the larger
// counts), raw bytes. Screens past the first load later.
std::size_t first_screen_script_bytes(const std::filesystem::path& dist) {
    std::ifstream in(dist / "index.html");
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t bytes = 0;
    std::set<std::string> linked;
    for (const char* attribute : {"src=\"", "href=\""}) {
        for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
            const std::size_t begin = at + std::strlen(attribute);
            const std::string path = html.substr(begin, html.find('"', begin) - begin);
            if (!path.ends_with(".js") || path == "/theme.js" || !linked.insert(path.substr(1)).second) continue;
            bytes += std::filesystem::file_size(dist / path.substr(1));
        }
    }
    std::size_t first_screen_chunk = 0;
    for (const auto& file : std::filesystem::directory_iterator(dist / "assets")) {
        const std::string name = file.path().filename().string();
        if ((name.starts_with("Onboarding-") || name.starts_with("Dashboard-")) && name.ends_with(".js") &&
            !linked.contains("assets/" + name))
            first_screen_chunk = std::max<std::size_t>(first_screen_chunk, file.file_size());
    }
    return bytes + first_screen_chunk;
}

// The process entry (QUORLA_BINARY) in a folder of its own beside the build of the desktop that
// takes the generated model as the published file, under the name the entry runs: a start timed
// through the entry as a user's is, which finds the seeded model verified. Linked where the
// folders share a file system, copied otherwise.
std::expected<std::filesystem::path, std::string> entry_beside_fixture_desktop(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const auto& [from, name] : {std::pair<std::filesystem::path, const char*>{QUORLA_BINARY, "quorla"},
                                     {QUORLA_DESKTOP_FIXTURES, "quorla-desktop"}}) {
        std::error_code error;
        std::filesystem::create_hard_link(from, folder / name, error);
        if (error) std::filesystem::copy_file(from, folder / name, error);
        if (error) return std::unexpected("could not place " + from.string() + ": " + error.message());
    }
    return folder / "quorla";
}

// A returning user's start to a still dashboard beside a bare WebKitGTK program's start to its
// one local page still (bench/bare_webkit_window.c: same window size, a page of the same card
// colour), in turns on the same display after one untimed start of each, p50 of 20. The data
// folder is a returning user's as the desktop tests make it (the store with range(0) meetings:
// 0, 10,000 or 100,000; the settings; the speech model verified at an earlier start), and the
// guide is over (the probe, preloaded into both programs, marks it so, as the guide's end does).
// Still: the window drawn and then unchanged for 500 ms; the time is when it last changed. Every
// timed start of ours must show the dashboard: the label names the screen and whether the
// diagnostics question was up, and a start on another screen is an error. Goal: ratio at most
// 1.25. Also reports the first screen's JavaScript (goal: under 150 KB) and when each window was
// mapped (p50), which parts the process's start from its page's.
void BM_StartToStillDashboardVsBareWebKit(benchmark::State& state) {
    constexpr auto kQuiet = 500ms;
    auto desktop = PrivateDesktop::open();
    if (!desktop) return state.SkipWithError(desktop.error().c_str());
    const auto model = std::filesystem::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin";
    if (auto seeded = bench::seed_returning_user((*desktop)->data(), model, static_cast<int>(state.range(0))); !seeded)
        return state.SkipWithError(seeded.error().c_str());
    PageProbe probe((*desktop)->temp(), PAGE_PROBE_SHIM, PAGE_PROBE_SCRIPT);
    const auto page = (*desktop)->temp() / "page.html";
    std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
                           "<body style=\"margin:0;background:#fffefb\"><h1>Meetings</h1></body></html>";
    const std::vector<std::string> bare = {BARE_WEBKIT_WINDOW, "Bare WebKit", page.string()};
    const auto entry = entry_beside_fixture_desktop((*desktop)->temp() / "program");
    if (!entry) return state.SkipWithError(entry.error().c_str());
    const std::vector<std::string> ours = {entry->string()};
    std::string shown;
    std::string wrong;
    std::vector<double> activity_ms;
    const auto ask_screen = [&]() {
        const std::string name = probe.fresh("screen");
        probe.run(call("screen", Json{{"name", name}}));
        auto report = probe.next("result", name, 10s);
        const std::string screen = report ? (*report)["screen"].get<std::string>() : "unknown: " + probe.error();
        shown = fmt::format("screen: {}{}", screen,
                            report && (*report)["question"].get<bool>() ? ", diagnostics question up" : "");
        if (screen != "Dashboard" && wrong.empty()) wrong = shown;
        // The dashboard's own question, as the page asks it (mean of 10 round trips).
        const std::string asked = probe.fresh("activity");
        probe.run(call("invoke", Json{{"name", asked}, {"command", "get_activity"}, {"args", {{"days", 30}}}}));
        if (auto answered = probe.next("result", asked, 30s)) activity_ms.push_back(number(*answered, "settled"));
    };
    if (!(*desktop)->start_to_still(ours, "Quorla", probe.environment(), kQuiet) ||
        !(*desktop)->start_to_still(bare, "Bare WebKit", probe.environment(), kQuiet))
        return state.SkipWithError("a first start never settled");
    std::vector<double> our_ms;
    std::vector<double> bare_ms;
    std::vector<double> our_shown_ms;
    std::vector<double> bare_shown_ms;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool our_turn = (round + turn) % 2 == 0;
            auto times = our_turn ? (*desktop)->start_to_still(ours, "Quorla", probe.environment(), kQuiet, ask_screen)
                                  : (*desktop)->start_to_still(bare, "Bare WebKit", probe.environment(), kQuiet);
            if (!times) return state.SkipWithError("a start never settled");
            (our_turn ? our_ms : bare_ms).push_back(times->still_ms);
            (our_turn ? our_shown_ms : bare_shown_ms).push_back(times->shown_ms);
        }
        ++round;
    }
    if (!wrong.empty()) return state.SkipWithError(("a start showed another screen: " + wrong).c_str());
    state.counters["ours_p50_ms"] = percentile(our_ms, 0.50);
    state.counters["bare_p50_ms"] = percentile(bare_ms, 0.50);
    state.counters["ratio_p50"] = percentile(our_ms, 0.50) / percentile(bare_ms, 0.50);
    // When each window was mapped: what the process's own start costs, apart from its page's.
    state.counters["ours_shown_p50_ms"] = percentile(our_shown_ms, 0.50);
    state.counters["bare_shown_p50_ms"] = percentile(bare_shown_ms, 0.50);
    state.counters["first_screen_js_kb"] = static_cast<double>(first_screen_script_bytes(QUORLA_UI_DIST)) / 1000.0;
    state.counters["get_activity_p50_ms"] = percentile(activity_ms, 0.50);
    state.counters["cpus"] = cpu_count();
    state.SetLabel(shown);
}
BENCHMARK(BM_StartToStillDashboardVsBareWebKit)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
