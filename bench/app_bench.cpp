// The application shell: a command's round trip through the dispatcher and the runtime, the
// same through the real web view (page -> shell -> dispatcher -> page), and the time from
// starting the program to its window being shown and to its page showing the core's answer,
// beside a bare WebKitGTK program's start to its page drawn.
//
// Percentiles are reported as counters (microseconds or milliseconds).
#include <signal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <fmt/core.h>

#include "app/app.h"
#include "app/app_context.h"
#include "app/commands/register_commands.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "platform/linux/gtk/gtk_shell.h"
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

// A shell that only carries events nowhere: the dispatcher is measured, not a window.
class NullShell final : public platform::Shell {
public:
    void emit(std::string_view, const Json&) override {}
    void post_to_main(std::function<void()> task) override { task(); }
    void request_exit(int) override {}
    void quit_from_outside() override {}
    void quit_by_user(std::optional<int>) override {}
    platform::Window* window(std::string_view) override { return nullptr; }
    Status open_url(std::string_view) override { return {}; }
    int run() override { return 0; }
};

void BM_CommandRoundTrip(benchmark::State& state) {
    app::Runtime runtime;
    app::App application(runtime);
    NullShell shell;
    application.attach_shell(shell);
    application.manage(std::make_unique<app::AppState>());
    app::Dispatcher dispatcher(application, app::build_command_registry());
    std::vector<double> micros;
    for (auto _ : state) {
        std::promise<Result<Json>> answered;
        auto start = Clock::now();
        dispatcher.dispatch({.name = "get_recording_state",
                             .window = "main",
                             .reply = std::make_shared<platform::Reply>(
                                 [&](Result<Json> answer) { answered.set_value(std::move(answer)); })});
        auto answer = answered.get_future().get();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The page calls get_recording_state 500 times in a row and reports each round trip.
constexpr unsigned char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<script type="module" src="/bench.js"></script></head><body></body></html>)";
constexpr unsigned char kScript[] = R"js(import { invoke } from "/__quorla/ipc.js";
// The page's clock is coarse, so the mean comes from the whole run.
const times = [];
const first = performance.now();
for (let i = 0; i < 500; ++i) {
  const start = performance.now();
  await invoke("get_recording_state");
  times.push(performance.now() - start);
}
await invoke("report", { times, mean: (performance.now() - first) / 500 });
)js";
const platform::EmbeddedAsset kAssets[] = {
    {"/index.html", "text/html", {kPage, sizeof kPage - 1}, sizeof kPage - 1, false, ""},
    {"/bench.js", "text/javascript", {kScript, sizeof kScript - 1}, sizeof kScript - 1, false, ""},
};

void BM_CommandRoundTripThroughWebView(benchmark::State& state) {
    auto display = testing::XDisplay::start();
    if (!display) return state.SkipWithError(display.error().c_str());
    testing::TempDir temp;
    setenv("DISPLAY", (*display)->name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);

    app::Runtime runtime;
    app::App application(runtime);
    application.manage(std::make_unique<app::AppState>());
    app::Dispatcher dispatcher(application, app::build_command_registry());
    auto context = app::build_app_context(kAssets);
    std::vector<double> millis;
    double mean = 0;
    platform::Shell* shell = nullptr;
    auto built = platform::gtk::build_gtk_shell(
        *context,
        {.setup = [] { return Status{}; },
         .window_event = [](platform::Window&, platform::WindowEvent&) {},
         .run_event = [](platform::RunEvent&) {},
         .command = [&](platform::CommandRequest request) {
             if (request.name != "report") return dispatcher.dispatch(std::move(request));
             for (const auto& time : request.args["times"]) millis.push_back(time.get<double>());
             mean = request.args["mean"].get<double>();
             request.reply->send(nullptr);
             shell->request_exit(0);
             return true;
         }},
        {.application_id = "com.velmoquint.bench", .single_instance = false});
    if (!built) return state.SkipWithError(built.error().c_str());
    shell = built->get();
    application.attach_shell(*shell);
    for (auto _ : state) shell->run();
    state.counters["mean_ms"] = mean;
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
}
BENCHMARK(BM_CommandRoundTripThroughWebView)->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts of a program on one private X display, one data folder, one cache folder and one
// session bus, as a user's second and later starts find them (WebKit's shader and resource
// caches included, and the session's services, such as the accessibility bus, that a first
// start had the bus launch).
class StartBench {
public:
    static Result<std::unique_ptr<StartBench>> open(bool force_dmabuf) {
        auto bench = std::unique_ptr<StartBench>(new StartBench);
        auto display = testing::XDisplay::start();
        if (!display) return std::unexpected(display.error());
        bench->m_display = std::move(*display);
        const auto& temp = bench->m_temp;
        bench->m_environment = {
            {"DISPLAY", bench->m_display->name()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"},
            {"VELMO_QUINT_DATA_DIR", (temp / "data").string()}, {"XDG_DATA_HOME", (temp / "xdg").string()},
            {"XDG_CACHE_HOME", (temp / "cache").string()}};
        if (force_dmabuf) bench->m_environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = "0";
        // The desktop's session bus, which outlives every start of the program.
        const std::string bus_address = "unix:path=" + (temp / "bus").string();
        auto bus = testing::ChildProcess::start(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address});
        if (!bus) return std::unexpected(bus.error());
        bench->m_bus = std::move(*bus);
        for (auto waited = 0ms; !std::filesystem::exists(temp / "bus") && waited < 5s; waited += 10ms)
            std::this_thread::sleep_for(10ms);
        bench->m_environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
        return bench;
    }

    const std::filesystem::path& temp() const { return m_temp.path(); }

    struct Times {
        double shown_ms = 0;
        double drawn_ms = 0;
    };

    // One start of `argv`, whose window is titled `title`, until the page's card colour covers
    // a good part of it: none when it could not be made or measured.
    std::optional<Times> start_once(const std::vector<std::string>& argv, const std::string& title) {
        const auto start = Clock::now();
        auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
        auto program = testing::ChildProcess::start(argv, m_environment);
        if (!program) return std::nullopt;
        std::optional<Times> times;
        if (auto window = m_display->wait_for_window(title, 30s)) {
            const double shown = since();
            while (Clock::now() - start < 30s) {
                auto shot = m_display->screenshot(window->x, window->y, window->width, window->height);
                // The interface's card colour appears once the core has answered its start-up
                // commands (the same sign tests/app/desktop_test.cpp waits for).
                if (shot && shot->count(0xff, 0xfe, 0xfb) > 20000) {
                    times = Times{shown, since()};
                    break;
                }
                // A pause between looks: polling flat out would take a core (and the X server's
                // time) from the program being measured.
                std::this_thread::sleep_for(10ms);
            }
        }
        (*program)->signal(SIGTERM);
        (*program)->wait(10s);
        return times;
    }

private:
    StartBench() = default;

    testing::TempDir m_temp;
    std::unique_ptr<testing::XDisplay> m_display;
    std::unique_ptr<testing::ChildProcess> m_bus;
    std::map<std::string, std::string> m_environment;
};

// From starting the program to its window being viewable, and to its page showing the answer
// of its first command, after one untimed start. range(0) 1 forces WebKit's DMA-BUF renderer
// (WEBKIT_DISABLE_DMABUF_RENDERER=0) to show what a machine without a GPU paid before the
// program turned it off there.
void BM_StartToWindowShown(benchmark::State& state) {
    auto bench = StartBench::open(state.range(0) == 1);
    if (!bench) return state.SkipWithError(bench.error().c_str());
    std::vector<double> shown;
    std::vector<double> ready;
    if (!(*bench)->start_once({QUORLA_BINARY}, "Quorla")) return state.SkipWithError("the first start drew no interface");
    for (auto _ : state) {
        auto times = (*bench)->start_once({QUORLA_BINARY}, "Quorla");
        if (!times) return state.SkipWithError("no interface drawn");
        shown.push_back(times->shown_ms);
        ready.push_back(times->drawn_ms);
        state.SetIterationTime(ready.back() / 1000);
    }
    state.counters["window_p50_ms"] = percentile(shown, 0.50);
    state.counters["interface_drawn_p50_ms"] = percentile(ready, 0.50);
    state.counters["interface_drawn_max_ms"] = *std::max_element(ready.begin(), ready.end());
}
BENCHMARK(BM_StartToWindowShown)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The JavaScript the first screen loads: the entry script of index.html and every module it
// preloads (the chunks it imports statically), and the first screen's own chunk, which loads
// with the start-up answers (the guide's for a new user, the dashboard's otherwise; the larger
// counts), raw bytes. Screens past the first load later.
std::size_t first_screen_script_bytes(const std::filesystem::path& dist) {
    std::ifstream in(dist / "index.html");
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t bytes = 0;
    for (const char* attribute : {"src=\"", "href=\""}) {
        for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
            const std::size_t begin = at + std::strlen(attribute);
            const std::string path = html.substr(begin, html.find('"', begin) - begin);
            if (!path.ends_with(".js") || path == "/theme.js") continue;
            bytes += std::filesystem::file_size(dist / path.substr(1));
        }
    }
    std::size_t first_screen_chunk = 0;
    for (const auto& file : std::filesystem::directory_iterator(dist / "assets")) {
        const std::string name = file.path().filename().string();
        if ((name.starts_with("Onboarding-") || name.starts_with("Dashboard-")) && name.ends_with(".js"))
            first_screen_chunk = std::max<std::size_t>(first_screen_chunk, file.file_size());
    }
    return bytes + first_screen_chunk;
}

// `count` meetings in the store of `data_dir`, each with notes and every third with a summary.
bool seed_meetings(const std::filesystem::path& data_dir, int count) {
    std::filesystem::create_directories(data_dir);
    const auto path = data_dir / "velmo_quint.db";
    if (!data::Repository::open(path)) return false;
    auto db = data::sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db || !db->execute("BEGIN")) return false;
    auto meeting = db->prepare(
        "INSERT INTO sessions (id, title, started_at, ended_at, status, notes, audio_mode) "
        "VALUES (?1, ?2, ?3, ?3, 'ready', 'Agenda and decisions', 'both')");
    auto summary = db->prepare(
        "INSERT INTO ai_summaries (id, session_id, summary, model_used, created_at) VALUES (?1, ?2, ?3, 'bench', ?4)");
    if (!meeting || !summary) return false;
    for (int i = 0; i < count; ++i) {
        const auto id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
        const auto at = fmt::format("2026-{:02}-{:02}T{:02}:00:00+00:00", 1 + i / 28 % 12, 1 + i % 28, i % 24);
        meeting->reset();
        meeting->bind(1, std::string_view(id)).bind(2, std::string_view(fmt::format("Meeting {}", i))).bind(3, std::string_view(at));
        if (!meeting->run()) return false;
        if (i % 3 != 0) continue;
        summary->reset();
        summary->bind(1, std::string_view(id + "-s")).bind(2, std::string_view(id)).bind(3, std::string_view("Decisions and next steps.")).bind(4, std::string_view(at));
        if (!summary->run()) return false;
    }
    return static_cast<bool>(db->execute("COMMIT"));
}

// Our start to the interface drawn beside a bare WebKitGTK program's start to its one local page
// drawn (bench/bare_webkit_window.c: same window size, a page of the same card colour), in
// turns on the same display after one untimed start of each, on an empty store (range(0) 0) and
// on one of 10,000 meetings (1). Goal: ratio at most 1.25. Also reports the first screen's
// JavaScript (goal: under 150 KB).
void BM_StartToDrawnVsBareWebKit(benchmark::State& state) {
    auto bench = StartBench::open(false);
    if (!bench) return state.SkipWithError(bench.error().c_str());
    if (state.range(0) == 1 && !seed_meetings((*bench)->temp() / "data", 10'000))
        return state.SkipWithError("the store could not be filled");
    const auto page = (*bench)->temp() / "page.html";
    std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
                           "<body style=\"margin:0;background:#fffefb\"><h1>Meetings</h1></body></html>";
    const std::vector<std::string> bare = {BARE_WEBKIT_WINDOW, "Bare WebKit", page.string()};
    const std::vector<std::string> ours = {QUORLA_BINARY};
    if (!(*bench)->start_once(ours, "Quorla") || !(*bench)->start_once(bare, "Bare WebKit"))
        return state.SkipWithError("a first start drew nothing");
    std::vector<double> our_ms;
    std::vector<double> bare_ms;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool our_turn = (round + turn) % 2 == 0;
            auto times = our_turn ? (*bench)->start_once(ours, "Quorla") : (*bench)->start_once(bare, "Bare WebKit");
            if (!times) return state.SkipWithError("nothing drawn");
            (our_turn ? our_ms : bare_ms).push_back(times->drawn_ms);
        }
        ++round;
    }
    state.counters["ours_p50_ms"] = percentile(our_ms, 0.50);
    state.counters["bare_p50_ms"] = percentile(bare_ms, 0.50);
    state.counters["ratio_p50"] = percentile(our_ms, 0.50) / percentile(bare_ms, 0.50);
    state.counters["first_screen_js_kb"] =
        static_cast<double>(first_screen_script_bytes(QUORLA_UI_DIST)) / 1000.0;
}
BENCHMARK(BM_StartToDrawnVsBareWebKit)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
