#pragma once
// A tray for tests: keeps the menu it was built with, its labels, and lets the test choose
// items as the user would. Main thread only, like the real one.

#include <optional>
#include <string>
#include <string_view>

#include "platform/tray.h"

namespace quorla::platform {

class FakeTray {
public:
    // A factory building icons that report to this object, which must outlive them.
    TrayFactory factory();

    // What the built icon was made from; nullopt before one was built.
    const std::optional<TraySpec>& spec() const { return m_spec; }
    // The current label of the item `id` (empty for an unknown id).
    std::string label(std::string_view id) const;
    // The user chooses the item `id`.
    void choose(std::string_view id);

    // Building fails with this error.
    std::optional<std::string> fail_create;
    // Changing a label fails with this error.
    std::optional<std::string> fail_set_label;
    // Whether a tray host shows the icon.
    bool shown = true;

private:
    friend class FakeTrayIcon;
    std::optional<TraySpec> m_spec;
};

}  // namespace quorla::platform
