// Where the desktop shell puts its first window and starts its save dialogs.
#include <gtest/gtest.h>

#include "platform/linux/gtk/save_dialog_folder.h"
#include "platform/linux/gtk/window_fit.h"
#include "support/temp_dir.h"

namespace quorla::platform::gtk {
namespace {

namespace fs = std::filesystem;

TEST(WindowFit, KeepsTheAskedSizeWhereItFitsAndOtherwiseTheWorkAreaLessTheFrame) {
    const WindowSize wanted{1120, 780};
    const WindowSize minimum{600, 500};
    struct Case {
        const char* screen;
        WindowSize work_area;
        WindowSize want;
    };
    const Case cases[] = {
        {"1600 x 1000", {1600, 1000}, {1120, 780}},
        {"1366 x 768 less a 32-pixel panel", {1366, 736}, {1120, 688}},
        {"1024 x 640", {1024, 640}, {1008, 592}},
        {"800 x 600 less a panel", {800, 568}, {784, 520}},
        {"smaller than the minimum", {640, 480}, {624, 500}},
        {"exactly the size and its frame", {1136, 828}, {1120, 780}},
        {"unknown", {0, 0}, {1120, 780}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(fitted_window_size(wanted, minimum, c.work_area), c.want);
    }
}

// Where the desktop does not name a work area (Wayland), a panel may still take the top or the
// bottom: the window leaves room for one, and its bottom stays on a 1366 x 768 or 1280 x 720
// screen under a 32-pixel panel with the shadow it draws.
TEST(WindowFit, WithoutAWorkAreaLeavesRoomForAPanel) {
    const WindowSize wanted{1120, 780};
    const WindowSize minimum{600, 500};
    struct Case {
        const char* screen;
        WindowSize monitor;
        std::optional<WindowSize> work_area;
        WindowSize want;
    };
    const Case cases[] = {
        {"X: the work area named", {1366, 768}, WindowSize{1366, 736}, {1120, 688}},
        {"X: no panel", {1366, 768}, WindowSize{1366, 768}, {1120, 720}},
        {"Wayland 1366 x 768", {1366, 768}, std::nullopt, {1120, 656}},
        {"Wayland 1280 x 720", {1280, 720}, std::nullopt, {1120, 608}},
        {"Wayland 1920 x 1080", {1920, 1080}, std::nullopt, {1120, 780}},
        {"Wayland 800 x 600", {800, 600}, std::nullopt, {784, 500}},
        {"no monitor", {0, 0}, std::nullopt, {1120, 780}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const WindowSize size = fitted_window_size(wanted, minimum, usable_area(c.monitor, c.work_area));
        EXPECT_EQ(size, c.want);
        // A 32-pixel panel above, a 37-pixel title bar and a 23-pixel shadow above the window.
        if (!c.work_area && c.monitor.height > 0 && c.monitor.height <= 768) {
            EXPECT_LE(32 + 23 + 37 + size.height, c.monitor.height);
        }
    }
}

TEST(SaveDialogFolder, ABareNameStartsInTheLastFolderThenDocumentsThenHome) {
    testing::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path documents = home / "Papers";
    const fs::path exports = dir / "exports";
    fs::create_directories(documents);
    fs::create_directories(exports);
    const fs::path gone = dir / "gone";

    EXPECT_EQ(save_dialog_folder("meeting-notes.md", std::nullopt, documents, home), documents);
    EXPECT_EQ(save_dialog_folder("meeting-notes.md", exports, documents, home), exports);
    EXPECT_EQ(save_dialog_folder("meeting-notes.md", gone, documents, home), documents);
    EXPECT_EQ(save_dialog_folder("meeting-notes.md", gone, gone, home), home);
    EXPECT_EQ(save_dialog_folder("meeting-notes.md", std::nullopt, std::nullopt, home), home);
    // A path names its own folder.
    EXPECT_EQ(save_dialog_folder("/srv/notes/plan.md", exports, documents, home), fs::path("/srv/notes"));
}

}  // namespace
}  // namespace quorla::platform::gtk
