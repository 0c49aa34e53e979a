// The real program on a Wayland session with no X display at all: a private, headless weston
// compositor and a private session bus with no tray host. It starts and quits as under X; the
// tray's X-only fallback icon, which cannot show there, is never made (GTK's status icon fails on
// every start where it is), and the window scan says once that meeting windows cannot be seen.
// On a low screen under the compositor's panel, the whole first window is on screen.
#include <signal.h>

#include <zlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/desktop_program.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// How often `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

TEST(DesktopWayland, StartsWithoutAnXDisplayWithoutTheXTrayIconAndSaysWindowsCannotBeSeen) {
    testing::TempDir temp;
    auto environment = private_environment(temp, "");
    const std::filesystem::path runtime = environment["XDG_RUNTIME_DIR"];
    auto compositor = ChildProcess::start(
        {"/usr/bin/weston", "--backend=headless-backend.so", "--socket=wayland-quorla", "--idle-time=0", "--no-config"},
        {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", environment["HOME"]}});
    ASSERT_TRUE(compositor) << compositor.error();
    ASSERT_TRUE(testing::poll_until([&] { return std::filesystem::exists(runtime / "wayland-quorla"); }, 20s,
                                    [&] { return "no socket; the compositor said: " + (*compositor)->err(); }));

    environment["DISPLAY"] = "";  // no X display, not even an empty one to fall back to
    environment["WAYLAND_DISPLAY"] = "wayland-quorla";
    environment["GDK_BACKEND"] = "wayland";
    seed_returning_user(temp / "data");
    auto program = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_DESKTOP_FIXTURES}, environment);
    ASSERT_TRUE(program) << program.error();
    BusSession bus(**program);
    ASSERT_TRUE((*program)->wait_for_output("Quorla v0.1.3 initialized", scaled(60s)))
        << (*program)->out() << (*program)->err();
    // The tray's library falls back 100 ms after it finds no status-notifier watcher; nothing
    // marks that it did not, so the test watches for a while longer.
    std::this_thread::sleep_for(scaled(1500ms));

    pid_t quorla = bus.program();
    ASSERT_GT(quorla, 0);
    ::kill(quorla, SIGTERM);
    auto status = (*program)->wait(scaled(20s));
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0) << (*program)->err();

    const std::string log = (*program)->out() + (*program)->err();
    EXPECT_EQ(occurrences(log, "gtk_widget_get_scale_factor"), 0u) << log;
    EXPECT_EQ(occurrences(log,
                          "Meeting windows cannot be seen without an X display; meeting detection uses audio "
                          "and calendars"),
              1u)
        << log;
}

// weston's desktop as a user has it on a low screen: its 32-pixel panel along the top, a plain
// background, drawn into memory so that it can be photographed.
constexpr int kPanelHeight = 32;
constexpr const char* kWestonConfig = R"INI([shell]
background-color=0xff203040
panel-color=0xff000000
clock-format=none
locking=false
animation=none
startup-animation=none
)INI";

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The pixels of an 8-bit RGB or RGBA PNG file that is not interlaced, as the compositor's
// photographs are.
Result<testing::Image> read_png(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return fail("not a PNG file");
    testing::Image image;
    int channels = 0;
    std::string packed;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = big_endian(bytes, at);
        if (at + 12 + length > bytes.size()) return fail("a cut PNG chunk");
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IHDR") {
            image.width = static_cast<int>(big_endian(bytes, at + 8));
            image.height = static_cast<int>(big_endian(bytes, at + 12));
            const int depth = bytes[at + 16], colour = bytes[at + 17], interlace = bytes[at + 20];
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) return fail("an unexpected PNG layout");
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            packed.append(bytes, at + 8, length);
        }
        at += 12 + length;
    }
    if (channels == 0 || image.width <= 0 || image.height <= 0) return fail("no PNG header");
    const std::size_t row = static_cast<std::size_t>(image.width) * channels;
    std::string raw((row + 1) * image.height, '\0');
    uLongf raw_size = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                   packed.size()) != Z_OK ||
        raw_size != raw.size())
        return fail("PNG data that does not inflate");
    std::vector<std::uint8_t> line(row), above(row, 0);
    image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const auto* source = reinterpret_cast<const std::uint8_t*>(raw.data()) + y * (row + 1);
        const int filter = source[0];
        for (std::size_t i = 0; i < row; ++i) {
            const int a = i >= static_cast<std::size_t>(channels) ? line[i - channels] : 0;
            const int b = above[i];
            const int c = i >= static_cast<std::size_t>(channels) ? above[i - channels] : 0;
            int predicted = 0;
            if (filter == 1) predicted = a;
            else if (filter == 2) predicted = b;
            else if (filter == 3) predicted = (a + b) / 2;
            else if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            line[i] = static_cast<std::uint8_t>(source[1 + i] + predicted);
        }
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &line[static_cast<std::size_t>(x) * channels];
            image.rgb.insert(image.rgb.end(), p, p + 3);
        }
        std::swap(line, above);
    }
    return image;
}

// The screen as the compositor draws it: the newest photograph weston-screenshooter leaves in
// `folder` (it names its files by the second), read and removed.
Result<testing::Image> photograph(const std::filesystem::path& folder, const std::filesystem::path& runtime,
                                  const std::string& socket) {
    auto shooter =
        ChildProcess::start({"/bin/sh", "-c", "cd '" + folder.string() + "' && exec /usr/bin/weston-screenshooter"},
                            {{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", socket}});
    if (!shooter) return fail(shooter.error());
    if ((*shooter)->wait(scaled(std::chrono::seconds(20))) != 0)
        return fail("weston-screenshooter: " + (*shooter)->err());
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png" && (newest.empty() || entry.path() > newest)) newest = entry.path();
    }
    if (newest.empty()) return fail("weston-screenshooter wrote no picture");
    auto image = read_png(newest);
    std::filesystem::remove(newest);
    return image;
}

// Where the window is on the photograph, below the panel: the rows and columns of its light
// title bar and page (the background and the window's shadow are dark). Rows with fewer light
// pixels than a line of text are not the window's.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool found() const { return bottom >= top && right >= left; }
    bool operator==(const Box&) const = default;
    std::string text() const {
        return "x " + std::to_string(left) + " to " + std::to_string(right) + ", y " + std::to_string(top) + " to " +
               std::to_string(bottom);
    }
};

Box window_box(const testing::Image& image) {
    Box box{image.width, image.height, -1, -1};
    for (int y = kPanelHeight; y < image.height; ++y) {
        int light = 0, first = -1, last = -1;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            if (std::min({p[0], p[1], p[2]}) >= 160) {
                ++light;
                if (first < 0) first = x;
                last = x;
            }
        }
        if (light < 200) continue;
        box.top = std::min(box.top, y);
        box.bottom = y;
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, last);
    }
    return box;
}

// On a screen lower than the window would like, under weston's panel, the first window is
// placed and sized so that all of it shows: its title bar below the panel, its bottom (the
// sidebar's last entries) above the screen's bottom edge.
TEST(DesktopWayland, TheFirstWindowIsWhollyOnALowScreenUnderThePanel) {
    for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1280, 720}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        testing::TempDir temp;
        auto environment = private_environment(temp, "");
        const std::filesystem::path runtime = environment["XDG_RUNTIME_DIR"];
        std::ofstream(temp / "weston.ini") << kWestonConfig;
        std::filesystem::create_directories(temp / "shots");
        auto compositor = ChildProcess::start(
            {"/usr/bin/weston", "--backend=headless-backend.so", "--use-pixman", "--width=" + std::to_string(width),
             "--height=" + std::to_string(height), "--socket=wayland-quorla", "--idle-time=0", "--debug",
             "--config=" + (temp / "weston.ini").string()},
            {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", environment["HOME"]}});
        ASSERT_TRUE(compositor) << compositor.error();
        ASSERT_TRUE(testing::poll_until([&] { return std::filesystem::exists(runtime / "wayland-quorla"); }, 20s,
                                        [&] { return "no socket; the compositor said: " + (*compositor)->err(); }));

        environment["DISPLAY"] = "";
        environment["WAYLAND_DISPLAY"] = "wayland-quorla";
        environment["GDK_BACKEND"] = "wayland";
        seed_returning_user(temp / "data");
        auto program = ChildProcess::start({"/usr/bin/dbus-run-session", "--", QUORLA_DESKTOP_FIXTURES}, environment);
        ASSERT_TRUE(program) << program.error();
        BusSession bus(**program);

        // The window has come and holds still: the same place on two photographs in a row.
        Box seen, before;
        testing::Image shot;
        std::string trouble;
        const bool settled = testing::poll_until(
            [&] {
                auto image = photograph(temp / "shots", runtime, "wayland-quorla");
                if (!image) {
                    trouble = image.error();
                    return false;
                }
                shot = std::move(*image);
                before = seen;
                seen = window_box(shot);
                return seen.found() && seen == before;
            },
            90s, [&] { return "the window never held still (" + seen.text() + ") " + trouble; }, 500ms);
        if (!shot.rgb.empty()) {
            std::filesystem::create_directories(QUORLA_SCREENSHOT_DIR);
            (void)shot.save_png(std::filesystem::path(QUORLA_SCREENSHOT_DIR) / ("wayland_weston_" + size + ".png"));
        }
        ASSERT_TRUE(settled) << (*program)->err();
        EXPECT_GT(seen.top, kPanelHeight) << seen.text();
        EXPECT_LT(seen.bottom, height - 1) << seen.text();
        EXPECT_GT(seen.left, 0) << seen.text();
        EXPECT_LT(seen.right, width - 1) << seen.text();

        pid_t quorla = bus.program();
        ASSERT_GT(quorla, 0);
        ::kill(quorla, SIGTERM);
        EXPECT_TRUE((*program)->wait(scaled(20s))) << "the program did not quit";
    }
}

}  // namespace
}  // namespace quorla::app
