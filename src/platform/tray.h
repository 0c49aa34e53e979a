#pragma once
// The tray (status-area) icon as the core sees it: an icon, a tooltip and a flat menu of items
// with ids and labels, and separators. Choosing an item calls back with its id. The Linux
// implementation (AppIndicator) lives in platform/linux/gtk/, a scripted fake in
// platform/fakes/.
//
// Thread contract: creating the icon, `set_label` and the menu callback all run on the main
// thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla::platform {

struct TrayMenuEntry {
    // Empty for a separator.
    std::string id;
    std::string label;

    bool is_separator() const { return id.empty(); }
};

struct TraySpec {
    // A PNG image, drawn in black on transparent so the desktop may recolour it.
    std::span<const std::uint8_t> icon_png;
    // A private folder of the program's own where the icon may be written as a file (status
    // areas read icons from files). Created when missing.
    std::filesystem::path icon_folder;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    // Called with the id of the chosen item.
    std::function<void(std::string_view id)> on_menu;
};

class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    virtual ~TrayIcon() = default;

    // Changes the label of the item `id`; the error is the shell's text.
    virtual Status set_label(std::string_view id, std::string_view label) = 0;
    // Whether a tray host shows the icon now. Without one, a hidden window could not be brought
    // back: the program would run on out of sight.
    virtual bool is_shown() const = 0;
};

// Builds the icon and its menu. A desktop without a status area is not an error: the icon
// then simply is not shown.
using TrayFactory = std::function<Result<std::unique_ptr<TrayIcon>>(TraySpec spec)>;

}  // namespace quorla::platform
