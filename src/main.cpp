// Process entry: `--mcp` runs the assistant bridge, anything else the desktop application.
// The platform's implementations are wired together here.
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/reminders.h"
#include "app/run.h"
#include "app/tray.h"
#include "core/log.h"
#include "core/version.h"
#include "platform/embedded_assets.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/libnotify_notifier.h"

namespace {

quorla::Status run_bridge(const std::vector<std::string>&) {
    return quorla::fail("The assistant bridge is not available in this build.");
}

int run_desktop() {
    quorla::app::DesktopOptions options;
    options.assets = quorla::platform::embedded_assets();
    options.build_shell = [](const quorla::platform::AppContext& context, quorla::platform::ShellHandlers handlers) {
        return quorla::platform::gtk::build_gtk_shell(
            context, std::move(handlers), {.application_id = std::string(quorla::kBundleIdentifier)});
    };
    options.hooks.create_tray = [](quorla::app::App& app) {
        return quorla::app::tray::create_tray(app, quorla::platform::gtk::appindicator_tray_factory());
    };
    options.hooks.reminder_loop = [](quorla::app::App& app) {
        auto notifier = quorla::platform::make_libnotify_notifier("Quorla");
        if (!notifier) {
            quorla::log::error("Due-date reminders are off: " + notifier.error());
            return;
        }
        quorla::app::notifications::start_notification_loop(app, **notifier);
    };
    return quorla::app::run(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quorla::app::main_entry(args, {.bridge = run_bridge, .desktop = run_desktop});
}
