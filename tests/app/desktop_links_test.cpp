// What leaves the real window for the desktop's URL handler, on a private X display with a
// stand-in handler that records each address it is given: only a web link the user clicks
// (left or middle button); never a mail or telephone link, nor anything a page script starts by
// itself, through the window or through the shell's opener. And the command handler is out of
// reach of a frame inside the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_context.h"
#include "app/desktop_program.h"
#include "app/url_recorder.h"
#include "desktop_support/x_display.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::XDisplay;

// Four links, each a 400 × 60 block from the window's left edge, 100 pixels apart.
constexpr unsigned char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<style>body { margin: 0 } a { position: absolute; left: 0; width: 400px; height: 60px; background: #ddd }</style>
<script>window.frameSaw = new Promise((resolve) => addEventListener("message", (event) => { if (event.data?.frame) resolve(event.data.frame); }));</script>
<script type="module" src="/links.js"></script></head><body>
<a id="mail" style="top: 0" href="mailto:dana@example.org?attach=/etc/passwd&amp;bcc=evil@example.org">mail</a>
<a id="tel" style="top: 100px" href="tel:+15550100">tel</a>
<a id="web" style="top: 200px" href="https://example.org/clicked">web</a>
<a id="last" style="top: 300px" href="https://example.org/last">last</a>
<a id="synthetic" style="top: 400px" href="https://example.org/synthetic" target="_blank">synthetic</a>
<iframe src="/frame.html" style="position: absolute; top: 500px; width: 100px; height: 40px"></iframe>
</body></html>)";
constexpr unsigned char kScript[] = R"js(import { invoke } from "/__quorla/ipc.js";
// What the page does by itself, with no click of the user's.
window.open("https://example.org/window-open");
window.open("mailto:dana@example.org?attach=/etc/passwd");
document.getElementById("synthetic").click();
document.getElementById("web").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 1 }));
location.href = "https://example.org/assigned";
await new Promise((resolve) => setTimeout(resolve, 300));
location.href = "tel:+15550199";
// The shell's opener, called by the script with no user action: only web links pass.
const opener = [];
for (const url of ["mailto:dana@example.org?attach=/etc/passwd&bcc=evil@example.org", "tel:+15550102",
                   "file:///etc/passwd", "javascript:alert(1)"]) {
  try { await invoke("plugin:opener|open_url", { url }); opener.push("opened " + url); } catch (error) { opener.push(String(error)); }
}
await invoke("ready", {
  opener,
  main: typeof window.webkit?.messageHandlers?.quorla,
  frame: await window.frameSaw,
  location: location.href,
});
)js";

// A page of the application's own inside a frame: what its scripts can reach.
constexpr unsigned char kFrame[] = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
parent.postMessage({ frame: { handler: typeof window.webkit?.messageHandlers?.quorla, shell: typeof window.quorlaShell } }, "*");
</script></body></html>)";

const platform::EmbeddedAsset kAssets[] = {
    {"/frame.html", "text/html", {kFrame, sizeof kFrame - 1}, sizeof kFrame - 1, false, ""},
    {"/index.html", "text/html", {kPage, sizeof kPage - 1}, sizeof kPage - 1, false, ""},
    {"/links.js", "text/javascript", {kScript, sizeof kScript - 1}, sizeof kScript - 1, false, ""},
};

TEST(DesktopLinks, OnlyWebLinksTheUserClicksReachTheUrlHandler) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    const auto environment = private_environment(temp, (*display)->name());
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const fs::path record = temp / "opened.txt";
    install_recording_handler(environment, record);

    auto context = build_app_context(kAssets);
    ASSERT_TRUE(context);
    // The interface's policy allows no frame at all; this page's lets one in, so that what a
    // frame can reach is seen without that guard.
    context->policy_directives = {"default-src 'self' 'unsafe-inline'"};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Json> ready;
    bool finished = false;
    platform::Shell* shell = nullptr;
    platform::ShellHandlers handlers{
        .setup = [] { return Status{}; },
        .window_event = [](platform::Window&, platform::WindowEvent&) {},
        .run_event = [](platform::RunEvent&) {},
        .command =
            [&](platform::CommandRequest request) {
                if (request.name != "ready") return false;
                {
                    std::lock_guard lock(mutex);
                    ready = request.args;
                }
                changed.notify_all();
                request.reply->send(nullptr);
                return true;
            },
    };
    auto built = platform::gtk::build_gtk_shell(
        *context, std::move(handlers), {.application_id = "com.velmoquint.linktest", .single_instance = false});
    ASSERT_TRUE(built) << built.error();
    shell = built->get();

    // The user, once the page has done what it does by itself: a middle click on each link, a
    // left click on the mail and the web link, and last a left click on a second web link,
    // whose address in the record says that every click before it was decided.
    std::string user_failure;
    std::thread user([&] {
        const XDisplay& screen = **display;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, scaled(60s), [&] { return ready.has_value() || finished; })) {
                user_failure = "the page never said it was ready";
                shell->request_exit(3);
                return;
            }
        }
        auto window = screen.wait_for_window("Quorla", scaled(30s));
        if (!window) {
            user_failure = "no window";
            shell->request_exit(3);
            return;
        }
        // The four links drawn (grey blocks): the page takes clicks.
        testing::WindowInfo shown = *window;
        if (!wait_until(screen, "links drawn", colour_in_box(shown, {200, 330}, 0xdddddd, 300, 40, 8000))) {
            user_failure = "the links were never drawn";
            shell->request_exit(3);
            return;
        }
        auto at = [&](int top, unsigned button) { screen.click(window->x + 200, window->y + top + 30, button); };
        at(0, 2);
        at(100, 2);
        at(0, 1);
        at(100, 1);
        at(200, 2);
        at(200, 1);
        at(300, 1);
        // Every web click recorded: two on the first link, one on the last.
        std::vector<std::string> opened;
        const auto decided = quorla::testing::poll_until(
            [&] {
                opened = recorded(record);
                return opened.size() >= 3 &&
                       std::ranges::binary_search(opened, std::string("https://example.org/last"));
            },
            30s, [&] { return std::to_string(opened.size()) + " addresses recorded"; }, 50ms);
        if (!decided) user_failure = std::string("the last web link never reached the handler: ") + decided.message();
        shell->request_exit(user_failure.empty() ? 0 : 3);
    });
    const int status = shell->run();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    changed.notify_all();
    user.join();

    ASSERT_EQ(status, 0) << user_failure;
    EXPECT_EQ(recorded(record), (std::vector<std::string>{"https://example.org/clicked", "https://example.org/clicked",
                                                          "https://example.org/last"}));

    ASSERT_TRUE(ready);
    // The page never left its own address, and the handler is out of a script's reach in the
    // page's own world and in a frame inside it.
    EXPECT_EQ((*ready)["location"], "quorla://localhost/");
    EXPECT_EQ((*ready)["opener"], Json(std::vector<std::string>(4, "Only http and https links can be opened")));
    EXPECT_EQ((*ready)["main"], "undefined");
    EXPECT_EQ((*ready)["frame"], Json({{"handler", "undefined"}, {"shell", "undefined"}}));
}

}  // namespace
}  // namespace quorla::app
