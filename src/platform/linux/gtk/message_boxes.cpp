#include "platform/linux/gtk/message_boxes.h"

#include <utility>

#include "core/guarded.h"

namespace quorla::platform::gtk {

namespace {

// A message box's pending answer, held by its response handler: GLib frees it when the handler
// goes with the box, answered or not.
struct PendingMessage {
    std::function<void(MessageAnswer)> done;  // empty once answered
};

void answer(std::function<void(MessageAnswer)> done, bool ok) {
    if (done) run_guarded("Answering a message box", [&] { done(ok); });
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto done = std::exchange(static_cast<PendingMessage*>(data)->done, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees the pending answer
    // Escape and the close button answer as Cancel does.
    answer(std::move(done), response == GTK_RESPONSE_OK);
}

// The box is gone: destroyed after its answer, or with its window before one.
void free_pending_message(gpointer data, GClosure*) {
    auto* pending = static_cast<PendingMessage*>(data);
    answer(std::exchange(pending->done, nullptr), false);
    delete pending;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer host_pointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    webkit_script_dialog_ref(dialog);  // until the box answers
    const bool shown = run_guarded("Showing the page's dialog", [&] {
        const char* text = webkit_script_dialog_get_message(dialog);
        MessageRequest request{.message = text ? text : "", .cancellable = type == WEBKIT_SCRIPT_DIALOG_CONFIRM};
        static_cast<PluginHost*>(host_pointer)->run_message(std::move(request), [dialog, type](MessageAnswer answer) {
            if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(dialog, answer && *answer);
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
    });
    if (!shown) webkit_script_dialog_unref(dialog);  // WebKit shows its own instead
    return shown ? TRUE : FALSE;
}

// Keeps an open quit question true: a timer of the dialog asks `current` again and updates the
// message, or answers as staying once there is nothing to ask about. The timer goes with the
// dialog.
struct FollowedQuestion {
    GtkWidget* dialog;
    std::string message;
    std::function<std::optional<std::string>()> current;
};

constexpr guint kQuestionRefreshMs = 500;

gboolean refresh_question(gpointer data) {
    auto* followed = static_cast<FollowedQuestion*>(data);
    std::optional<std::string> now;
    run_guarded("Updating the quit question", [&] { now = followed->current(); });
    if (!now) {
        gtk_dialog_response(GTK_DIALOG(followed->dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    if (*now != followed->message) {
        followed->message = *now;
        g_object_set(followed->dialog, "text", followed->message.c_str(), nullptr);
    }
    return G_SOURCE_CONTINUE;
}

void follow_question(GtkWidget* dialog, const QuitQuestion& question) {
    auto* followed = new FollowedQuestion{dialog, question.message, question.current};
    const guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, kQuestionRefreshMs, refresh_question, followed,
                                            [](gpointer data) { delete static_cast<FollowedQuestion*>(data); });
    // The timer stops when the dialog is destroyed, answered or not.
    g_signal_connect_data(dialog, "destroy",
                          G_CALLBACK(+[](GtkWidget*, gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); }),
                          GUINT_TO_POINTER(source), nullptr, GConnectFlags{});
}

}  // namespace

void run_message_box(GtkWindow* parent, const std::string& default_title, MessageRequest request,
                     std::function<void(MessageAnswer)> done) {
    const std::string& title = request.title.empty() ? default_title : request.title;
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, request.cancellable ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    const gint safe = request.cancellable ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
    if (request.cancellable) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    // Enter answers with the safe choice: a question that deletes something is never
    // confirmed by a key pressed out of habit.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), safe);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), safe)) gtk_widget_grab_focus(button);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new PendingMessage{std::move(done)},
                          free_pending_message, GConnectFlags{});
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void ask_before_quit(GtkWindow* parent, const std::string& title, const QuitQuestion& question,
                     std::function<void(bool quit)> done) {
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), (question.title.empty() ? title : question.title).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.stay_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.quit_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))
        gtk_widget_grab_focus(button);
    // The same answer path as every message box: Escape, the close button or the box going with
    // its window answer as staying does.
    auto on_answer = [done = std::move(done)](MessageAnswer answer) { done(answer && *answer); };
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new PendingMessage{std::move(on_answer)},
                          free_pending_message, GConnectFlags{});
    if (question.current) follow_question(dialog, question);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void show_script_dialogs_as_message_boxes(WebKitWebView* view, PluginHost& host) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &host);
}

}  // namespace quorla::platform::gtk
