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
