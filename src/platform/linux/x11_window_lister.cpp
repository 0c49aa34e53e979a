#include "platform/linux/x11_window_lister.h"

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/log.h"

namespace quorla::platform {

namespace {

struct ClassEntry {
    std::string_view window_class;  // compared without regard to ASCII case
    std::string_view owner;
    // Endings browsers add to the page title, tried in order.
    std::array<std::string_view, 2> title_suffixes;
};

// Window classes of the meeting applications and browsers the detector's rules name.
constexpr std::array<ClassEntry, 12> kClasses{{
    {"google-chrome", "Google Chrome", {" - Google Chrome", ""}},
    {"chromium", "Chromium", {" - Chromium", ""}},
    {"chromium-browser", "Chromium", {" - Chromium", ""}},
    {"firefox", "Firefox", {" \u2014 Mozilla Firefox", " - Mozilla Firefox"}},
    {"firefox-esr", "Firefox", {" \u2014 Mozilla Firefox", " - Mozilla Firefox"}},
    {"brave-browser", "Brave Browser", {" - Brave", ""}},
    {"microsoft-edge", "Microsoft Edge", {" - Microsoft\u200b Edge", " - Microsoft Edge"}},
    {"zoom", "zoom.us", {"", ""}},
    {"teams-for-linux", "Microsoft Teams", {"", ""}},
    {"microsoft teams - preview", "Microsoft Teams", {"", ""}},
    {"webex", "Webex", {"", ""}},
    {"ciscocollabhost", "Webex", {"", ""}},
}};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const ClassEntry* find_class(std::string_view window_class) {
    for (const auto& entry : kClasses) {
        if (equal_ignoring_ascii_case(entry.window_class, window_class)) return &entry;
    }
    return nullptr;
}

struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

class Connection {
public:
    Connection() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(m_connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_connection_t* get() const { return m_connection; }

private:
    xcb_connection_t* m_connection;
};

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property's bytes, or nothing when the window is gone or lacks it.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    auto cookie = xcb_get_property(c, 0, window, name, type, 0, 1 << 16);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

std::vector<xcb_window_t> windows_of(const std::optional<std::string>& bytes) {
    std::vector<xcb_window_t> windows;
    if (!bytes) return windows;
    windows.resize(bytes->size() / sizeof(xcb_window_t));
    // An empty list has no storage to copy into.
    if (!windows.empty()) std::memcpy(windows.data(), bytes->data(), windows.size() * sizeof(xcb_window_t));
    return windows;
}

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

bool has_wm_state(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wm_state) {
    return property(c, window, wm_state, XCB_ATOM_ANY).has_value();
}

// The application's window inside a window manager's frame: the first window below it that
// carries WM_STATE, which the manager puts on the windows it manages. Frames nest only a few
// levels deep.
std::optional<xcb_window_t> client_below(xcb_connection_t* c, xcb_window_t frame, xcb_atom_t wm_state, int depth) {
    if (depth == 0) return std::nullopt;
    const auto children = children_of(c, frame);
    for (xcb_window_t child : children)
        if (has_wm_state(c, child, wm_state)) return child;
    for (xcb_window_t child : children)
        if (auto found = client_below(c, child, wm_state, depth - 1)) return found;
    return std::nullopt;
}

// The application windows among the root's children when no client list names them. A window
// manager that keeps no _NET_CLIENT_LIST still marks the windows it manages with WM_STATE, on
// the top-level window itself or inside the frame it put around it; its own windows (frames
// without a client, its check window, its menus) carry none. Without any manager no window is
// marked, and every top-level window is an application's.
std::vector<xcb_window_t> top_level_clients(xcb_connection_t* c, xcb_window_t root) {
    const std::vector<xcb_window_t> top_level = children_of(c, root);
    const xcb_atom_t wm_state = atom(c, "WM_STATE");
    if (wm_state == XCB_ATOM_NONE) return top_level;  // no manager has ever run on this display
    std::vector<xcb_window_t> clients;
    for (xcb_window_t window : top_level) {
        if (has_wm_state(c, window, wm_state)) clients.push_back(window);
        else if (auto client = client_below(c, window, wm_state, 4)) clients.push_back(*client);
    }
    return clients.empty() ? top_level : clients;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

class X11WindowLister final : public WindowLister {
public:
    std::vector<WindowRecord> scan_windows() const override {
        std::vector<WindowRecord> records;
        Connection connection;
        if (!connection.ok()) {
            // A Wayland session without X (or none at all): said once, then scanned quietly.
            if (!m_told_no_display.exchange(true))
                log::warn(
                    "Meeting windows cannot be seen without an X display; meeting detection uses audio and "
                    "calendars");
            return records;
        }
        xcb_connection_t* c = connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        auto screens = xcb_setup_roots_iterator(setup);
        if (!screens.rem) return records;
        const xcb_window_t root = screens.data->root;

        const xcb_atom_t client_list = atom(c, "_NET_CLIENT_LIST");
        const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
        const xcb_atom_t utf8_string = atom(c, "UTF8_STRING");
        const xcb_atom_t window_type = atom(c, "_NET_WM_WINDOW_TYPE");
        const xcb_atom_t type_desktop = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
        const xcb_atom_t type_dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");

        std::vector<xcb_window_t> windows;
        if (auto list = property(c, root, client_list, XCB_ATOM_WINDOW)) windows = windows_of(list);
        else windows = top_level_clients(c, root);

        for (xcb_window_t window : windows) {
            // A window that closes during the scan answers errors, which only skip it.
            if (!viewable(c, window)) continue;
            bool skip = false;
            for (xcb_window_t type : windows_of(property(c, window, window_type, XCB_ATOM_ATOM))) {
                if (type == type_desktop || type == type_dock) skip = true;
            }
            if (skip) continue;
            std::optional<std::string> title = property(c, window, net_wm_name, utf8_string);
            if (!title) title = property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
            std::string window_class;
            if (auto wm_class = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
                // Two NUL-terminated strings: the instance, then the class.
                const std::size_t end_of_instance = wm_class->find('\0');
                if (end_of_instance != std::string::npos) {
                    std::string rest = wm_class->substr(end_of_instance + 1);
                    window_class = rest.substr(0, rest.find('\0'));
                }
            }
            // Gone while its properties were read: what was read may be half of it (a title
            // without its class), so the window is skipped like one that closed earlier.
            if (!viewable(c, window)) continue;
            WindowRecord record{window_owner_for_class(window_class), page_title(window_class, title.value_or(""))};
            if (record.owner.empty() && record.title.empty()) continue;
            records.push_back(std::move(record));
        }
        return records;
    }

private:
    mutable std::atomic<bool> m_told_no_display{false};
};

}  // namespace

std::string window_owner_for_class(std::string_view window_class) {
    if (const ClassEntry* entry = find_class(window_class)) return std::string(entry->owner);
    return std::string(window_class);
}

std::string page_title(std::string_view window_class, std::string_view title) {
    if (const ClassEntry* entry = find_class(window_class)) {
        for (std::string_view suffix : entry->title_suffixes) {
            if (!suffix.empty() && title.size() > suffix.size() && title.ends_with(suffix)) {
                return std::string(title.substr(0, title.size() - suffix.size()));
            }
        }
    }
    return std::string(title);
}

std::shared_ptr<const WindowLister> make_x11_window_lister() { return std::make_shared<X11WindowLister>(); }

}  // namespace quorla::platform
