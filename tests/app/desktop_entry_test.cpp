// The desktop entry the project ships, installed by its script into a private data folder: the
// launcher's entry starts the built program (quoted as the entry format asks, whatever its path),
// names the icon installed beside it, carries the name the program's window gives the desktop,
// and passes the desktop's own checker.
#include <gio/gdesktopappinfo.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop_support/child_process.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;

TEST(DesktopEntry, InstallScriptWritesAnEntryThatStartsTheBuiltProgramWithItsIcon) {
    testing::TempDir temp;
    // A build folder whose path needs the entry's quoting: a space, a dollar and a quote.
    const std::filesystem::path build = temp / "my build $HOME \"x\"";
    std::filesystem::create_directories(build);
    std::filesystem::create_symlink(QUORLA_BINARY, build / "quorla");
    const std::filesystem::path data = temp / "data";
    auto script = testing::ChildProcess::start(
        {"/bin/bash", std::string(QUORLA_SOURCE_DIR_PATH) + "/scripts/install_desktop_entry", build.string()},
        {{"XDG_DATA_HOME", data.string()}, {"HOME", temp.path().string()}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(script) << script.error();
    ASSERT_EQ((*script)->wait(testing::hang_guard(30s)), 0) << (*script)->err();

    const std::filesystem::path entry = data / "applications" / "quorla.desktop";
    // The desktop's own checker has nothing to say of it: among others, one main category, so
    // that no menu lists the program twice.
    auto validate = testing::ChildProcess::start({"/usr/bin/desktop-file-validate", entry.string()});
    ASSERT_TRUE(validate) << validate.error();
    EXPECT_EQ((*validate)->wait(testing::hang_guard(30s)), 0);
    EXPECT_EQ((*validate)->out() + (*validate)->err(), "");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_TRUE(info) << "GLib does not read " << entry;
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Quorla");
    EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), "quorla");
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
    ASSERT_TRUE(argv && argv[0]);
    EXPECT_EQ(std::filesystem::path(argv[0]), std::filesystem::absolute(build / "quorla"));
    EXPECT_EQ(argv[1], nullptr);
    g_strfreev(argv);
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
    ASSERT_TRUE(icon && G_IS_THEMED_ICON(icon));
    const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
    ASSERT_TRUE(names && names[0]);
    EXPECT_STREQ(names[0], "quorla");
    g_object_unref(info);

    for (const char* icon_file :
         {"32x32/apps/quorla.png", "128x128/apps/quorla.png", "256x256/apps/quorla.png", "scalable/apps/quorla.svg"}) {
        SCOPED_TRACE(icon_file);
        EXPECT_GT(std::filesystem::file_size(data / "icons" / "hicolor" / icon_file), 0u);
    }
}

TEST(DesktopEntry, InstallScriptRefusesAFolderWithoutTheProgram) {
    testing::TempDir temp;
    auto script = testing::ChildProcess::start(
        {"/bin/bash", std::string(QUORLA_SOURCE_DIR_PATH) + "/scripts/install_desktop_entry", temp.path().string()},
        {{"XDG_DATA_HOME", (temp / "data").string()}, {"HOME", temp.path().string()}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(script) << script.error();
    EXPECT_EQ((*script)->wait(testing::hang_guard(30s)), 1);
    EXPECT_NE((*script)->err().find("build it first"), std::string::npos) << (*script)->err();
    EXPECT_FALSE(std::filesystem::exists(temp / "data" / "applications"));
}

}  // namespace
}  // namespace quorla::app
