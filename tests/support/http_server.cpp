/*
 * Runs a listening socket on an acceptor thread, which hands each accepted connection to a worker
 * thread. A worker does the TLS handshake if there is one, parses the request, records it, looks
 * up its answer and writes that answer with the scripted framing, delays and stalls. The mutex
 * covers the routes, the recorded requests and the worker list, and it is not held while a handler
 * runs or bytes are sent. Waits are cut into short polls so that the stop flag, set first in the
 * destructor, is soon noticed by the acceptor and by workers reading or pausing.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "support/sanitizer.h"

namespace quorla::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Only a guard against a client that never sends: TLS handshakes under the sanitizers are slow.
std::chrono::seconds read_timeout() { return hang_guard(std::chrono::seconds(10)); }
// Checked before each further read while the blank line is still missing, so the buffer can pass
// it by at most one read.
constexpr std::size_t kMaxHead = 1 << 20;

// The length test comes first because std::equal is given no end for `b` and would run past a
// shorter one.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// An unlisted status still gets a word, so a test may script any number and the status line keeps
// its three parts.
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// One accepted connection: the plain socket, or TLS over it.
class HttpServer::Connection {
public:
    // Takes ownership of `ssl` but not of `fd`, which accept_loop closes after this object is
    // gone. A null `ssl` means plain HTTP.
    Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Connection() {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return m_fd; }
    // Bytes that TLS already decrypted and holds: readable without waiting for the socket.
    bool pending() const { return m_ssl && SSL_pending(m_ssl) > 0; }
    // Returns a positive byte count on success. A plain socket gives 0 at end of stream, while TLS
    // folds its end and its errors into -1; read_request gives up on either.
    ssize_t read(char* buffer, std::size_t size) {
        if (!m_ssl) return ::recv(m_fd, buffer, size, 0);
        int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
        return n > 0 ? n : -1;
    }
    ssize_t write(std::string_view bytes) {
        // MSG_NOSIGNAL turns a write to a departed client into an error return. SSL_write takes no
        // such flag, which is why the TLS constructor ignores SIGPIPE for the whole process.
        if (!m_ssl) return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        int n = SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
        return n > 0 ? n : -1;
    }

private:
    int m_fd;
    SSL* m_ssl;
};

namespace {

// Reads one request; nothing when the client sent no complete request in time.
std::optional<ReceivedRequest> read_request(HttpServer::Connection& connection, const std::atomic<bool>& stopping) {
    std::string data;
    // One deadline covers the head and the body together; a client that trickles bytes does not
    // extend it.
    auto deadline = Clock::now() + read_timeout();
    // Returns true only after appending at least one byte, so the loops below always make progress
    // or stop.
    auto read_more = [&]() {
        while (!stopping && Clock::now() < deadline) {
            // Bytes already decrypted inside the SSL object do not make the socket readable, so
            // polling for them could wait until the deadline.
            if (!connection.pending()) {
                pollfd p{connection.fd(), POLLIN, 0};
                int ready = ::poll(&p, 1, 20);
                if (ready < 0 && errno != EINTR) return false;
                if (ready <= 0) continue;
            }
            char buffer[16 * 1024];
            ssize_t n = connection.read(buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };
    std::size_t head_end;
    // Searches the whole buffer again after each read, so a blank line split across two reads is
    // still found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead || !read_more()) return std::nullopt;
    }
    ReceivedRequest request;
    // These views point into `data`, which may reallocate when the body is read. Everything taken
    // from them is therefore copied into `request` before the next read_more.
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first = request_line.find(' ');
    // For "GET /a?b=1 HTTP/1.1", first is 3 and second is 10, so the target is the 6 characters
    // from 4. With no space at all, first + 1 wraps to 0, the search fails again and the check
    // below rejects the line.
    auto second = request_line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    request.method = request_line.substr(0, first);
    request.target = request_line.substr(first + 1, second - first - 1);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    std::size_t body_length = 0;
    if (auto length = request.header("Content-Length")) body_length = std::strtoull(length->c_str(), nullptr, 10);
    // Skips the four bytes of the blank line: with head_end 30 and a length of 5, the body starts
    // at 34 and the loop waits for 39 bytes. Part of the body may already have arrived with the
    // head.
    const std::size_t body_start = head_end + 4;
    while (data.size() < body_start + body_length) {
        if (!read_more()) return std::nullopt;
    }
    request.body = data.substr(body_start, body_length);
    return request;
}

// Chunk sizes are hexadecimal: 16384 bytes give "4000" and a line end.
std::string chunk_size_line(std::size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx\r\n", size);
    return text;
}

}  // namespace

// A fixed response is shared, so answering with it does not copy its body; a handler builds a new
// response for each request.
struct HttpServer::Route {
    std::variant<std::shared_ptr<const ScriptedResponse>, Handler> answer;
};

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpServer::TlsContext {
    SSL_CTX* ctx = nullptr;
    ~TlsContext() { SSL_CTX_free(ctx); }
};

HttpServer::HttpServer(std::string bind_address) : m_address(std::move(bind_address)) { listen_on_any_port(); }

HttpServer::HttpServer(const TlsIdentity& tls) : m_address("127.0.0.1") {
    // A client that leaves mid-answer must fail the write, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Set before listen_on_any_port starts the acceptor, because the threads read m_tls without a
    // lock.
    m_tls = std::make_shared<TlsContext>();
    m_tls->ctx = SSL_CTX_new(TLS_server_method());
    // The certificate is loaded before the key so that OpenSSL can refuse a key that does not
    // belong to it.
    if (!m_tls->ctx || SSL_CTX_use_certificate_chain_file(m_tls->ctx, tls.certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls->ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        std::abort();
    }
    listen_on_any_port();
}

void HttpServer::listen_on_any_port() {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (::inet_pton(AF_INET, m_address.c_str(), &address.sin_addr) != 1) std::abort();
    socklen_t size = sizeof address;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 64) != 0 ||
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("test HTTP server");
        std::abort();
    }
    m_port = ntohs(address.sin_port);
    // Started last, once the socket listens and m_port is set. Clients may connect as soon as the
    // constructor returns, since the backlog holds them.
    m_acceptor = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so no worker can be added afterwards. The workers are then moved
// out and joined without the mutex, because respond_to locks it and joining under it could
// deadlock. A handler still running is waited for.
HttpServer::~HttpServer() {
    m_stopping = true;
    m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& worker : workers) worker.join();
    ::close(m_listen_fd);
}

std::string HttpServer::url(std::string_view target) const {
    return (m_tls ? "https://" : "http://") + m_address + ":" + std::to_string(m_port) + std::string(target);
}

// Scripting a path again replaces its route; a worker that already fetched the old one keeps it
// alive and finishes with it.
void HttpServer::on(std::string path, ScriptedResponse response) {
    auto route = std::make_shared<Route>();
    route->answer = std::make_shared<const ScriptedResponse>(std::move(response));
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(route);
}

// The handler runs on the connection's worker thread, so simultaneous requests can call it
// concurrently and whatever it captures must allow that.
void HttpServer::on(std::string path, Handler handler) {
    auto route = std::make_shared<Route>();
    route->answer = std::move(handler);
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(route);
}

std::vector<ReceivedRequest> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpServer::accept_loop() {
    while (!m_stopping) {
        pollfd p{m_listen_fd, POLLIN, 0};
        // The short time-out bounds how long the destructor waits for this loop to see m_stopping.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_mutex);
        m_workers.emplace_back([this, fd] {
            SSL* ssl = nullptr;
            if (m_tls) {
                // The handshake blocks: a client that never finishes it gives up the worker
                // after the read time-out.
                timeval limit{static_cast<time_t>(read_timeout().count()), 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                ssl = SSL_new(m_tls->ctx);
                // A failed handshake ends here, so such a connection leaves nothing in requests().
                if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
                    if (ssl) SSL_free(ssl);
                    ::close(fd);
                    return;
                }
            }
            {
                // The inner block destroys the Connection before the descriptor is closed, since
                // SSL_shutdown still writes to the socket.
                Connection connection(fd, ssl);
                serve(connection);
            }
            ::close(fd);
        });
    }
}

// The request is recorded before the lookup and before any answer, so a 404 is recorded too, and a
// client holding its answer can rely on finding the request in requests(). The handler is called
// after the lock is released, which lets it call on() or requests() itself.
std::shared_ptr<const ScriptedResponse> HttpServer::respond_to(const ReceivedRequest& request) {
    std::shared_ptr<Route> route;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (auto it = m_routes.find(request.path()); it != m_routes.end()) route = it->second;
    }
    if (!route) return std::make_shared<const ScriptedResponse>(ScriptedResponse{.status = 404, .body = "not found"});
    if (auto* fixed = std::get_if<std::shared_ptr<const ScriptedResponse>>(&route->answer)) return *fixed;
    return std::make_shared<const ScriptedResponse>(std::get<Handler>(route->answer)(request));
}

// Continues after partial writes. The result is false when the server stopped with bytes left, so
// the caller sends nothing more.
bool HttpServer::write_all(Connection& connection, std::string_view bytes) const {
    while (!bytes.empty() && !m_stopping) {
        ssize_t n = connection.write(bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
}

// Waits `duration`, returning early when the server stops or the client hangs up.
void HttpServer::pause(std::chrono::milliseconds duration, int fd) const {
    const auto until = Clock::now() + duration;
    while (!m_stopping && Clock::now() < until) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 10) > 0) {
            char byte;
            if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                return;
        }
    }
}

void HttpServer::serve(Connection& connection) {
    const int fd = connection.fd();
    auto request = read_request(connection, m_stopping);
    if (!request) return;
    auto response = respond_to(*request);
    const auto& r = *response;

    pause(r.delay_before_head, fd);
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    // CloseDelimited adds neither length header, leaving the close to mark the body's end. A
    // declared_length changes only this header, not the bytes sent.
    if (r.framing == Framing::ContentLength)
        head += "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n";
    if (r.framing == Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    if (!write_all(connection, head)) return;

    std::size_t sent = 0;
    // A piece size of 0 would never advance `sent`, and under chunked framing an empty chunk would
    // end the body early.
    const std::size_t piece_size = std::max<std::size_t>(r.piece_size, 1);
    while (sent < r.body.size()) {
        std::size_t limit = r.body.size();
        if (r.stall_after && sent >= *r.stall_after) {
            pause(r.stall_for, fd);
            return;
        }
        // Cuts the piece at the stall point: a 10-byte body with pieces of 4 and stall_after 6
        // sends 4, then 2, then goes silent.
        if (r.stall_after) limit = std::min(limit, *r.stall_after);
        std::string_view piece = std::string_view(r.body).substr(sent, std::min(piece_size, limit - sent));
        bool written = r.framing == Framing::Chunked ? write_all(connection, chunk_size_line(piece.size())) &&
                                                           write_all(connection, piece) && write_all(connection, "\r\n")
                                                     : write_all(connection, piece);
        if (!written) return;
        sent += piece.size();
        if (sent < r.body.size() && r.delay_between_pieces.count() > 0) pause(r.delay_between_pieces, fd);
    }
    // Reached when the stall point is at or past the body's end, or the body is empty. Returning
    // here leaves out the final zero-size chunk, so a chunked answer stays unfinished.
    if (r.stall_after) {
        pause(r.stall_for, fd);
        return;
    }
    if (r.framing == Framing::Chunked) write_all(connection, "0\r\n\r\n");
}

}  // namespace quorla::testing
