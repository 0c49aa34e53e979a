#pragma once
// The application's one window as the core sees it: shown, hidden and focused by label.

#include <string>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace quorla::platform::gtk {

class MainWindow final : public Window {
public:
    explicit MainWindow(std::string label) : m_label(std::move(label)) {}

    // The GTK window from here on; null once it is destroyed.
    void attach(GtkWindow* window) { m_window = window; }
    GtkWindow* widget() const { return m_window; }

    std::string_view label() const override { return m_label; }
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;
    bool is_visible() const override { return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window)); }

private:
    std::string m_label;
    GtkWindow* m_window = nullptr;  // owned by the GtkApplication
};

}  // namespace quorla::platform::gtk
