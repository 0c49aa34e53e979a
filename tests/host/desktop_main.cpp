// quorla_desktop_test_program: the desktop window (GTK shell, embedded interface, real core) with
// the update check asking a release server on 127.0.0.1, for desktop tests that need an update
// to be available. Everything else keeps the start-up defaults; nothing of the machine's sound,
// tray or calendars is touched.
//
// usage: VELMO_QUINT_DATA_DIR=<test folder> quorla_desktop_test_program --update-url http://127.0.0.1:<port>/<path>
#include <cstdio>
#include <string>

#include "app/run.h"
#include "core/version.h"
#include "platform/embedded_assets.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/quit_signals.h"

int main(int argc, char** argv) {
    using namespace quorla;
    app::DesktopOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--update-url" && i + 1 < argc && std::string(argv[i + 1]).starts_with("http://127.0.0.1:")) {
            options.commands.update_manifest_url = argv[++i];
        } else {
            std::fprintf(stderr, "usage: quorla_desktop_test_program --update-url http://127.0.0.1:<port>/<path>\n");
            return 2;
        }
    }
    if (auto installed = platform::install_quit_signals(); !installed) {
        std::fprintf(stderr, "quorla_desktop_test_program: %s\n", installed.error().c_str());
        return 2;
    }
    options.watch_quit_signals = [](platform::Shell& shell) { platform::on_quit_signal([&shell] { shell.quit_from_outside(); }); };
    options.assets = platform::embedded_assets();
    options.build_shell = [](const platform::AppContext& context, platform::ShellHandlers handlers) {
        return platform::gtk::build_gtk_shell(context, std::move(handlers), {.application_id = std::string(kBundleIdentifier)});
    };
    return app::run(std::move(options));
}
