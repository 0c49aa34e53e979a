/*
 * Reacts to the end of a view's web process by reloading the page, or by asking in a dialog when
 * the previous end was too recent. One heap-allocated Watch per call of watch_web_process carries
 * the callbacks, the time of the last end and the open dialog; the signal connection owns it and
 * releases it with the view. on_terminated picks between the two paths, and the dialog's response
 * handler does the reload the user chose.
 */
#include "platform/linux/gtk/web_process_watch.h"

#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/log.h"

namespace quorla::platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    std::function<GtkWindow*()> parent;
    std::function<void(const WebProcessEnd&)> ended;
    std::optional<Clock::time_point> last_end;
    GtkWidget* question = nullptr;  // the sentence with Reload, while it is shown
};

std::string_view reason_name(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "memory";
        default: return "ended";
    }
}

struct Question {
    Watch* watch;
    WebKitWebView* view;
};

void on_question_response(GtkDialog* dialog, gint response, gpointer pointer) {
    auto* question = static_cast<Question*>(pointer);
    // Cleared before the dialog is destroyed, so that on_view_gone does not destroy it a second
    // time and a later end can ask again.
    question->watch->question = nullptr;
    // Closing the box without the button also arrives here, with another response, and leaves the
    // page as it is.
    if (response == GTK_RESPONSE_ACCEPT) {
        log::info("Reloading the page at the user's request");
        webkit_web_view_reload(question->view);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask_to_reload(Watch& watch, WebKitWebView* view) {
    if (watch.question) return;
    GtkWindow* parent = watch.parent ? watch.parent() : nullptr;
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               std::string(kPageStoppedAgain).c_str());
    // Named as the window it speaks for, as every message box of the application is.
    if (parent && gtk_window_get_title(parent)) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(kReloadLabel).c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // The closure owns the Question and deletes it when the dialog's signal handler is released,
    // so on_question_response must not free it.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_question_response), new Question{&watch, view},
        [](gpointer pointer, GClosure*) { delete static_cast<Question*>(pointer); }, GConnectFlags{});
    watch.question = dialog;
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer pointer) {
    auto& watch = *static_cast<Watch*>(pointer);
    run_guarded("Handling the end of the page's web process", [&] {
        const auto now = Clock::now();
        // The gap is measured from the previous end, however that one was handled: ends at 0, 50
        // and 100 seconds give false, true, true, and a gap of exactly 60 seconds gives false.
        const bool again = watch.last_end && now - *watch.last_end < kReloadAgainAfter;
        watch.last_end = now;
        const WebProcessEnd end{reason_name(reason), !again};
        log::warn(again ? "The page's web process ended again within a minute; asking before reloading"
                        : "The page's web process ended; reloading the page",
                  {{"reason", std::string(end.reason)}});
        if (watch.ended) watch.ended(end);
        if (again) ask_to_reload(watch, view);
        else webkit_web_view_reload(view);
    });
}

// Runs when the view's signal connection is released. The dialog goes first, because its handler
// holds pointers to both this watch and the view.
void on_view_gone(gpointer pointer, GClosure*) {
    auto* watch = static_cast<Watch*>(pointer);
    if (watch->question) gtk_widget_destroy(watch->question);
    delete watch;
}

}  // namespace

void watch_web_process(WebKitWebView* view, std::function<GtkWindow*()> parent,
                       std::function<void(const WebProcessEnd&)> ended) {
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_terminated),
                          new Watch{std::move(parent), std::move(ended), std::nullopt, nullptr}, on_view_gone,
                          GConnectFlags{});
}

}  // namespace quorla::platform::gtk
