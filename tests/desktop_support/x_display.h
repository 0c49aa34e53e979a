#pragma once
// A private X display for desktop tests (Xvfb started by the test, on a display number it
// picks), and what tests ask of it: find a top-level window by title, read its geometry, take a
// screenshot, and act as the user with the pointer and the keyboard (XTest).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "desktop_support/child_process.h"

namespace quorla::testing {

struct WindowInfo {
    unsigned long id = 0;
    int x = 0;  // position of the window's contents on the screen
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    int min_width = 0;  // from the window's size hints, 0 when unset
    int min_height = 0;
};

// A screenshot: rows of RGB triples.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // How many pixels inside the rectangle have exactly this colour.
    long count(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x = 0, int y = 0, int width = -1,
               int height = -1) const;
    Status save_png(const std::filesystem::path& path) const;
};

class XDisplay {
public:
    // Starts Xvfb with one 24-bit screen of the given size.
    static Result<std::unique_ptr<XDisplay>> start(int width = 1600, int height = 1000);
    ~XDisplay();

    // ":<number>", for DISPLAY.
    const std::string& name() const { return m_name; }

    // The top-level window with this title (WM_NAME), once it exists.
    std::optional<WindowInfo> find_window(const std::string& title) const;
    // Polls until the titled window is viewable or `timeout` passes.
    std::optional<WindowInfo> wait_for_window(const std::string& title, std::chrono::milliseconds timeout) const;
    Result<Image> screenshot() const;
    // Only the given rectangle of the screen (a window's), as an image of that size.
    Result<Image> screenshot(int x, int y, int width, int height) const;
    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void request_close(unsigned long window) const;
    // How many viewable top-level windows have this title.
    int count_windows(const std::string& title) const;
    // Gives the keyboard focus to the window, or to no window at all with 0, as a window manager
    // does when the user switches windows.
    void focus(unsigned long window) const;

    // The user's hand: pointer moves and clicks at screen coordinates, key presses by X keysym
    // name ("Tab", "Return", "Escape", "a"), with keys held for it before a "+" ("Control_L+q").
    void move_pointer(int x, int y) const;
    // `button` 1 is the primary button, 2 the middle one.
    void click(int x, int y, unsigned button = 1) const;
    void press_key(const std::string& keysym) const;
    // Types letters (capitals with Shift), digits, spaces and the characters of web addresses
    // and tokens (: / . _ -).
    void type_text(const std::string& text) const;

private:
    XDisplay() = default;
    std::unique_ptr<ChildProcess> m_server;
    std::string m_name;
    void* m_display = nullptr;  // Display*
};

}  // namespace quorla::testing
