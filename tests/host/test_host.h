#pragma once
// A shell for browser tests: serves the embedded interface and the real command dispatcher over
// HTTP on 127.0.0.1, so that a headless browser can drive the real core. Never part of the
// application.
//
// Every request needs the exact Host 127.0.0.1:<port>, no Origin but the host's own (a POST
// must send it), and the per-run token (cookie or X-Quorla-Token header; GET /?token=<token>
// sets the cookie), all judged from the head: a refused request's body is never read. Nothing
// about a request is logged: API keys travel in command arguments. Idle connections are closed;
// a failed accept (no descriptor left) is retried, so the host keeps serving.
//
// Routes: GET /__quorla/ipc.js (the script interface), GET /__quorla/events (events as
// server-sent events), POST /__quorla/invoke/<command> (JSON arguments, or raw bytes with
// application/octet-stream; answers {"value": ...} or {"error": "..."}), /__quorla/test/... (the
// scripted shell: dialog answers, events to emit, what the opener and the window were asked; see
// test_route), GET anything else (the embedded files). "plugin:" commands go through the same
// grant as in the desktop shell (platform/shell_plugins.h).
//
// Threading: one io thread is the shell's main thread: it runs the handlers, the setup hook
// and every main-thread command. emit, post_to_main and request_exit may be called from any
// thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/app_context.h"
#include "platform/shell.h"

namespace quorla::testhost {

struct TestHostOptions {
    std::uint16_t port = 0;  // 0: any free port
    std::string token;       // empty: a fresh random token
    // A connection that sends (or takes) nothing for this long while the host waits for its
    // request (or for it to read the answer) is closed.
    std::chrono::milliseconds idle_timeout{30'000};
};

class TestHost final : public platform::Shell {
public:
    TestHost(const platform::AppContext& context, platform::ShellHandlers handlers, TestHostOptions options = {});
    ~TestHost() override;

    // Binds 127.0.0.1 and starts listening.
    Status listen();
    std::uint16_t port() const;
    const std::string& token() const;
    // The start URL, token included.
    std::string url() const;

    // Runs the setup handler, then serves until an exit request goes through. Returns 1 when
    // the setup fails.
    int run() override;

protected:
    void deliver(std::string_view event, const Json& payload) override;

public:
    void post_to_main(std::function<void()> task) override;
    void request_exit(int code) override;
    platform::Window* window(std::string_view label) override;
    Status open_url(std::string_view url) override;
    bool may_write_file(std::string_view path) const override;

    // Asks run() to return as if the user quit (an exit request without code).
    void quit_from_outside() override;
    // The same request: the host has no one to ask first.
    void quit_by_user(std::optional<int> code) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A fresh random token: 32 bytes as hex.
std::string random_token();

}  // namespace quorla::testhost
