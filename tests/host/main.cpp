// quorla_test_host: the real core and the embedded interface over HTTP on 127.0.0.1, for
// browser tests only. Prints "QUORLA_TEST_HOST_URL=<start URL>" once it listens, then serves
// until SIGTERM or SIGINT.
//
// usage: VELMO_QUINT_DATA_DIR=<test folder> quorla_test_host [--port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/app_context.h"
#include "app/commands/register_commands.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "core/log.h"
#include "host/test_host.h"
#include "platform/embedded_assets.h"

namespace {

int usage(const char* message) {
    std::fprintf(stderr, "quorla_test_host: %s\nusage: VELMO_QUINT_DATA_DIR=<test folder> quorla_test_host [--port N]\n",
                 message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorla;
    testhost::TestHostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        else
            return usage("unknown argument");
    }
    // A test must never touch the user's real data folder.
    const char* data_dir = std::getenv("VELMO_QUINT_DATA_DIR");
    if (!data_dir || !*data_dir) return usage("VELMO_QUINT_DATA_DIR is not set");

    // Signals are taken by a waiting thread, so that they arrive as ordinary quit requests.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    log::install();
    app::Runtime runtime;
    app::App application(runtime);
    app::Dispatcher dispatcher(application, app::build_command_registry());
    auto context = app::build_app_context(platform::embedded_assets());
    if (!context) return usage(context.error().c_str());
    app::StartupHooks hooks = app::default_startup_hooks();

    testhost::TestHost host(*context, {
        .setup = [&] { return app::setup_app(application, hooks); },
        .window_event = app::handle_window_event,
        .run_event = [&](platform::RunEvent& event) { app::handle_run_event(application, event); },
        .command = [&](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
    }, options);
    application.attach_shell(host);
    if (auto listening = host.listen(); !listening) return usage(listening.error().c_str());
    std::printf("QUORLA_TEST_HOST_URL=%s\n", host.url().c_str());
    std::fflush(stdout);

    std::thread([&host, signals] {
        int received = 0;
        sigwait(&signals, &received);
        host.quit_from_outside();
    }).detach();
    int status = host.run();
    std::fflush(nullptr);
    std::_Exit(status);
}
