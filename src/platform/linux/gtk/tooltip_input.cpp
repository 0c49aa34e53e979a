#include "platform/linux/gtk/tooltip_input.h"

#include <cairo.h>

namespace quorla::platform::gtk {

namespace {

constexpr const char* kClickThrough = "quorla-tooltip-click-through";

// An empty input region: the pointer's buttons reach the window under the tooltip.
void pass_clicks(GtkWidget* window, gpointer = nullptr) {
    GdkWindow* surface = gtk_widget_get_window(window);
    if (!surface) return;
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(surface, nothing, 0, 0);
    cairo_region_destroy(nothing);
}

// GTK keeps one tooltip window per display and has made it by the time it asks the view for
// the tooltip's text. Its region is set again each time it is realized and mapped, since GDK
// may make a new surface for it.
gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_TOOLTIP ||
            g_object_get_data(G_OBJECT(window), kClickThrough))
            continue;
        g_object_set_data(G_OBJECT(window), kClickThrough, GINT_TO_POINTER(1));
        g_signal_connect(window, "realize", G_CALLBACK(pass_clicks), nullptr);
        g_signal_connect(window, "map", G_CALLBACK(pass_clicks), nullptr);
        pass_clicks(GTK_WIDGET(window));
    }
    g_list_free(windows);
    return FALSE;  // the view's own handler gives the text
}

}  // namespace

void let_clicks_through_tooltips(WebKitWebView* view) {
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
}

}  // namespace quorla::platform::gtk
