#include "platform/linux/gtk/start_failure_dialog.h"

#include <memory>
#include <utility>

namespace quorla::platform::gtk {

namespace {

constexpr const char* kTitle = "Quorla could not start";
constexpr int kMaxLineCharacters = 70;
constexpr int kMaxLines = 12;

struct Pending {
    std::function<void()> closed;
    void fire() {
        if (auto done = std::exchange(closed, nullptr)) done();
    }
};

void on_response(GtkDialog* dialog, gint, gpointer pending) {
    static_cast<Pending*>(pending)->fire();
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer pending) {
    // A window closed by the window manager answers too.
    std::unique_ptr<Pending> owned(static_cast<Pending*>(pending));
    owned->fire();
}

}  // namespace

void show_start_failure(GtkApplication* application, const std::string& reason, std::function<void()> closed) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", kTitle);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
    gtk_window_set_application(GTK_WINDOW(dialog), application);
    // The path in the text can be selected and copied. A path is one long word: it wraps
    // between any characters, and one past a dozen lines is cut in its middle, so the box fits
    // the screen whatever the data folder's name.
    if (GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))) {
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* item = labels; item; item = item->next) {
            if (!GTK_IS_LABEL(item->data)) continue;
            GtkLabel* label = GTK_LABEL(item->data);
            gtk_label_set_selectable(label, TRUE);
            gtk_label_set_line_wrap(label, TRUE);
            gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
            gtk_label_set_max_width_chars(label, kMaxLineCharacters);
            gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_MIDDLE);
            gtk_label_set_lines(label, kMaxLines);
        }
        g_list_free(labels);
    }
    auto* pending = new Pending{std::move(closed)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quorla::platform::gtk
