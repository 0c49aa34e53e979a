#pragma once
// The application's own message boxes: the plugin's message command and the page's alert and
// confirm, under the product's name, with the focus on the safe choice.

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.h"
#include "platform/shell_plugins.h"

namespace quorla::platform::gtk {

// Shows the box modal over `parent` (may be null), titled `request.title` or else
// `default_title`, and calls `done` exactly once: with the user's choice, or with Cancel's
// answer when the box goes without one (its window destroyed). Main thread only.
void run_message_box(GtkWindow* parent, const std::string& default_title, MessageRequest request,
                     std::function<void(MessageAnswer)> done);

// Asks `question` modal over `parent` (may be null), titled as the question says or else `title`, with the focus on
// staying; calls `done` exactly once with whether the user chose to quit. Main thread only.
void ask_before_quit(GtkWindow* parent, const std::string& title, const QuitQuestion& question,
                     std::function<void(bool quit)> done);

// The page's alert and confirm in `view` show through `host`'s message boxes, not as WebKit's,
// which name the page's address and put the focus on OK. `host` must outlive the view.
void show_script_dialogs_as_message_boxes(WebKitWebView* view, PluginHost& host);

}  // namespace quorla::platform::gtk
