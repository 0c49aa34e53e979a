#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of code that talks to remote services.
// It listens on an ephemeral port from construction to destruction, answers each request
// on its own thread with the response scripted for the request's path, closes every
// connection after one answer, and records every request it read.
//
//   HttpServer server;
//   server.on("/v1/models", {.status = 200, .headers = {{"Content-Type", "application/json"}},
//                            .body = R"({"data":[]})"});
//   client.fetch({.url = server.url("/v1/models")});
//   EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer k");
//
// Request bodies are read by Content-Length only (chunked uploads are not understood).
//
// Given a certificate and its key, the server speaks HTTPS instead (url() then starts with
// "https://"): each connection does the TLS handshake first, then the same exchange.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorla::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string path() const { return target.substr(0, target.find('?')); }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class Framing {
    ContentLength,   // Content-Length: the body's size, or `declared_length`
    Chunked,         // Transfer-Encoding: chunked, one chunk per piece
    CloseDelimited,  // no length at all: the body ends when the connection closes
};

struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing = Framing::ContentLength;
    // Announces this length instead of the body's real size (a lying server).
    std::optional<std::uint64_t> declared_length;
    // The body goes out in writes of this many bytes.
    std::size_t piece_size = 16 * 1024;
    std::chrono::milliseconds delay_before_head{0};
    std::chrono::milliseconds delay_between_pieces{0};
    // After this many body bytes the server goes silent, holding the connection open for
    // `stall_for` (or until the client leaves or the server stops), then closes it.
    std::optional<std::size_t> stall_after;
    std::chrono::milliseconds stall_for{30'000};
};

// The server's certificate chain and private key, as PEM files.
struct TlsIdentity {
    std::string certificate_file;
    std::string key_file;
};

class HttpServer {
public:
    using Handler = std::function<ScriptedResponse(const ReceivedRequest&)>;

    // Listens on `address` (an IPv4 address of this computer).
    explicit HttpServer(std::string address = "127.0.0.1");
    // Listens on 127.0.0.1 and speaks HTTPS with `tls`; aborts when the identity is unusable.
    explicit HttpServer(const TlsIdentity& tls);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://<address>:<port>" (https in TLS mode) followed by `target`.
    std::string url(std::string_view target = "/") const;

    // Answers every request whose path (query left out) is `path`. Unscripted paths get 404.
    void on(std::string path, ScriptedResponse response);
    void on(std::string path, Handler handler);

    // The requests read so far, in arrival order.
    std::vector<ReceivedRequest> requests() const;

    class Connection;

private:
    struct Route;
    struct TlsContext;
    void listen_on_any_port();
    void accept_loop();
    void serve(Connection& connection);
    std::shared_ptr<const ScriptedResponse> respond_to(const ReceivedRequest& request);
    bool write_all(Connection& connection, std::string_view bytes) const;
    void pause(std::chrono::milliseconds duration, int fd) const;

    std::shared_ptr<TlsContext> m_tls;  // set in TLS mode

    std::string m_address;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;  // guards m_routes, m_requests, m_workers
    std::map<std::string, std::shared_ptr<Route>> m_routes;
    std::vector<ReceivedRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

}  // namespace quorla::testing
