// The application shell: a command's round trip through the dispatcher and the runtime, the
// same through the real web view (page -> shell -> dispatcher -> page), and the time from
// starting the program to its window being shown and to its page showing the core's answer.
// Start to drawn beside a bare WebKitGTK program is main_road_bench's, with the main road's
// other waits.
//
// Percentiles are reported as counters (microseconds or milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>
#include <map>

#include "app/app.h"
#include "app/app_context.h"
#include "app/commands/register_commands.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "bench_support/private_desktop.h"
#include "desktop_support/x_display.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace {

using namespace quorla;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::percentile;

// A shell that only carries events nowhere: the dispatcher is measured, not a window.
class NullShell final : public platform::Shell {
protected:
    void deliver(std::string_view, const Json&) override {}

public:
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
    auto built = platform::gtk::build_gtk_shell(*context,
                                                {.setup = [] { return Status{}; },
                                                 .window_event = [](platform::Window&, platform::WindowEvent&) {},
                                                 .run_event = [](platform::RunEvent&) {},
                                                 .command =
                                                     [&](platform::CommandRequest request) {
                                                         if (request.name != "report")
                                                             return dispatcher.dispatch(std::move(request));
                                                         for (const auto& time : request.args["times"])
                                                             millis.push_back(time.get<double>());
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

// From starting the program to its window being viewable, and to its page showing the answer
// of its first command, after one untimed start. range(0) 1 forces WebKit's DMA-BUF renderer
// (WEBKIT_DISABLE_DMABUF_RENDERER=0) to show what a machine without a GPU paid before the
// program turned it off there.
void BM_StartToWindowShown(benchmark::State& state) {
    std::map<std::string, std::string> environment;
    if (state.range(0) == 1) environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = "0";
    auto desktop = bench::PrivateDesktop::open(std::move(environment));
    if (!desktop) return state.SkipWithError(desktop.error().c_str());
    std::vector<double> shown;
    std::vector<double> ready;
    if (!(*desktop)->start_to_drawn({QUORLA_BINARY}, "Quorla"))
        return state.SkipWithError("the first start drew no interface");
    for (auto _ : state) {
        auto times = (*desktop)->start_to_drawn({QUORLA_BINARY}, "Quorla");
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

}  // namespace
