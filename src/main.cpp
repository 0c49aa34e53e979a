// Process entry: `--mcp` runs the assistant bridge, anything else the desktop application.
//
// An assistant starts the bridge for every session, so the bridge must not pay for the desktop:
// this executable links only the bridge and the meeting store, and loads in milliseconds. The
// desktop application (GTK, WebKitGTK, the speech and speaker engines and all they load) is the
// executable quorla-desktop beside it, which this one becomes (same process, same arguments)
// when it is not started as the bridge.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/entry.h"
#include "bridge/run_cli.h"
#include "platform/program_files.h"

namespace {

int run_desktop(char** argv) {
    auto desktop = quorla::platform::desktop_executable();
    if (!desktop) {
        std::fputs(("Quorla could not start: " + desktop.error() + "\n").c_str(), stderr);
        return 1;
    }
    ::execv(desktop->c_str(), argv);
    const std::string why = std::strerror(errno);
    std::fputs(("Quorla could not start " + desktop->string() + ": " + why + "\n").c_str(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a closed pipe (the bridge's client gone, a child that closed its input) must
    // fail with an error the caller handles, not end the process. Children restore the default.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return quorla::app::main_entry(
        args, {.bridge = quorla::bridge::run_cli, .desktop = [argv] { return run_desktop(argv); }});
}
