#pragma once
// The page's web process, which the web engine may lose (killed for memory, crashed): the page
// is reloaded once, and its state comes back from the core and the page's own storage. When it
// ends again within a minute the window asks instead, with a Reload button, so a page that
// cannot stay up is never reloaded in a loop.

#include <chrono>
#include <functional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorla::platform::gtk {

// What the window shows when the web process ended a second time within a minute.
inline constexpr std::string_view kPageStoppedAgain =
    "The window’s page stopped unexpectedly again. Your recordings and notes are safe. Choose Reload to show it "
    "again.";
inline constexpr std::string_view kReloadLabel = "Reload";

// A second end closer than this to the one before is not reloaded by itself.
inline constexpr std::chrono::seconds kReloadAgainAfter{60};

struct WebProcessEnd {
    // "crashed", "memory" (the engine's memory limit) or "ended" (stopped on purpose).
    std::string_view reason;
    bool reloaded = false;  // reloaded by itself; else the sentence and Reload are shown
};

// Watches `view`'s web process for as long as the view lives. `parent` gives the window the
// sentence belongs to (may give null); `ended` hears of every end of the process, on the main
// thread.
void watch_web_process(WebKitWebView* view, std::function<GtkWindow*()> parent,
                       std::function<void(const WebProcessEnd&)> ended);

}  // namespace quorla::platform::gtk
