#include "platform/linux/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "core/guarded.h"

namespace quorla::platform {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by install_quit_signals before any handler can run; read by handlers and the reader.
int g_pipe[2] = {-1, -1};

std::string errno_text() { return std::system_category().message(errno); }

extern "C" void on_signal(int signal_number) {
    const int saved = errno;
    const char byte = static_cast<char>(signal_number);
    // A full pipe drops the byte: a hundred quit requests waiting already say enough.
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

Status install_quit_signals() {
    if (g_pipe[0] >= 0) return {};
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return fail(errno_text());
    // Never block inside a handler.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : kQuitSignals)
        if (::sigaction(signal_number, &action, nullptr) != 0) return fail(errno_text());
    // A mask inherited from whoever started us must not hide the signals from every thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : kQuitSignals) sigaddset(&signals, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return {};
}

void on_quit_signal(std::function<void()> on_quit) {
    std::thread([read_end = g_pipe[0], on_quit = std::move(on_quit)] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(read_end, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            run_guarded("Quitting", [&] { on_quit(); });
        }
    }).detach();
}

}  // namespace quorla::platform
