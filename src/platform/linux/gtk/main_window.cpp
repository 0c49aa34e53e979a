/*
 * Passes the core's window requests to the attached GTK window; each one fails while that pointer
 * is null.
 */
#include "platform/linux/gtk/main_window.h"

namespace quorla::platform::gtk {

Status MainWindow::show() {
    if (!m_window) return fail("the window is gone");
    gtk_widget_show_all(GTK_WIDGET(m_window));
    return {};
}

Status MainWindow::hide() {
    if (!m_window) return fail("the window is gone");
    gtk_widget_hide(GTK_WIDGET(m_window));
    return {};
}

Status MainWindow::unminimize() {
    if (!m_window) return fail("the window is gone");
    gtk_window_deiconify(m_window);
    return {};
}

Status MainWindow::set_focus() {
    if (!m_window) return fail("the window is gone");
    // Presenting also shows a hidden window, so focusing needs no show() first.
    gtk_window_present(m_window);
    return {};
}

}  // namespace quorla::platform::gtk
