/*
 * Runs a small blocking HTTPS server on a thread of its own, one connection at a time. The
 * constructor loads the certificate, binds a port the kernel picks and starts the thread last; a
 * step that fails leaves ok() false and no thread running, so callers check ok() before they use
 * url(). The thread and the test share the stop flag and the request counter, both atomic. The
 * destructor joins the thread before it releases the socket and the context that thread uses.
 */
#pragma once
// A diagnostics collector over TLS on 127.0.0.1, serving the leaf of the tests' throw-away root.
// It answers every request with 204 and counts them.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/test_certificates.h"

namespace quorla::diagnostics {

class TlsCollector {
public:
    TlsCollector() {
        const auto& certificates = quorla::testing::test_certificates();
        m_ok = certificates.has_value();
        if (!m_ok) return;
        m_root_pem = certificates->root_pem;
        const auto& server = certificates->server;

        m_context = SSL_CTX_new(TLS_server_method());
        m_ok = m_context &&
               SSL_CTX_use_certificate_file(m_context, server.certificate_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_use_PrivateKey_file(m_context, server.key_file.c_str(), SSL_FILETYPE_PEM) == 1;
        if (!m_ok) return;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left 0, so bind picks a free one and getsockname reads it back for url().
        m_ok = m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_listen, 8) == 0 &&
               ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (!m_ok) return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~TlsCollector() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
        if (m_context) SSL_CTX_free(m_context);
    }

    bool ok() const { return m_ok; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    const std::string& root_pem() const { return m_root_pem; }
    // Requests read in full so far.
    std::size_t requests() const { return m_requests.load(); }

private:
    void serve() {
        while (!m_stop) {
            pollfd waiting{m_listen, POLLIN, 0};
            // The 20 ms limit is what lets the loop see m_stop while no client connects.
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Each receive gives up after 5 seconds, so a silent client cannot hold the loop, and
            // with it the destructor's join, for good.
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1 && read_request(ssl)) {
                // Counted before the answer goes out, so a client that has seen the 204 finds its
                // request in the count. A failed handshake or a partial request is not counted.
                ++m_requests;
                static constexpr char kAnswer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
                SSL_write(ssl, kAnswer, sizeof kAnswer - 1);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            // The error queue belongs to the thread and outlives the connection; a leftover entry
            // could be taken for an error of the next one.
            ERR_clear_error();
            ::close(fd);
        }
    }
    // The head and a body of its Content-Length.
    static bool read_request(SSL* ssl) {
        std::string text;
        char buffer[4096];
        for (;;) {
            const auto head_end = text.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto at = text.find("Content-Length: ");
                const std::size_t body = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
                // With the blank line at offset 100 and a Content-Length of 50, the request is
                // complete at 154 bytes. Without the header the body counts as empty.
                if (text.size() >= head_end + 4 + body) return true;
            }
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    bool m_ok = false;
    std::string m_root_pem;
    SSL_CTX* m_context = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_requests{0};
    std::thread m_thread;
};

}  // namespace quorla::diagnostics
