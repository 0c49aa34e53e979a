#pragma once
// The desktop shell on Linux: a GtkApplication with one window showing the embedded interface
// in WebKitGTK. Assets come from the app's own URI scheme; commands arrive through a script
// message handler with reply; events are pushed as JSON literals; navigation stays on the
// app's scheme and a web link the user clicks goes to the default browser (GIO).

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/app_context.h"
#include "platform/shell.h"

namespace quorla::platform::gtk {

struct GtkShellOptions {
    // The application's identifier; also its D-Bus name.
    std::string application_id;
    // A second launch then shows the running instance's window instead of starting anew.
    bool single_instance = true;
    // The name the desktop knows the program by: its window's class on X and its application id
    // on Wayland, matched against the desktop entry of that name. Empty: the executable's name.
    std::string program_name;
};

// Fails when no display can be opened. `context` must outlive the shell.
Result<std::unique_ptr<Shell>> build_gtk_shell(const AppContext& context, ShellHandlers handlers,
                                               GtkShellOptions options);

}  // namespace quorla::platform::gtk
