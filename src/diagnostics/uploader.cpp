// The upload loop: queued reports go to the collector in batches; a consent change starts over.
#include <fstream>

#include "core/guarded.h"
#include "core/http_client.h"
#include "core/regular_file.h"
#include "diagnostics/diagnostics.h"

namespace quorla::diagnostics {

namespace {

constexpr std::size_t kLocalCaLimit = 32'768;

bool is_loopback_name(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// The local root certificate's PEM text; absent when the file cannot be read, is larger than
// the limit or holds no certificate.
std::optional<std::string> read_local_ca(const char* path) {
    auto read = read_regular_file(path, kLocalCaLimit);
    if (!read) return std::nullopt;
    std::string text = std::move(*read);
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return std::nullopt;
    return text;
}

}  // namespace

// Returns false without a valid endpoint, when a thread is already held, or when the client cannot
// be set up. The thread uses `this`, so it must be joined before the object goes, as the
// destructor does.
bool Diagnostics::start_uploader() {
    if (!m_endpoint || m_uploader.joinable()) return false;
    HttpClientOptions options;
    options.total_timeout = m_options.upload_timeout;
    options.connect_timeout = m_options.upload_timeout;
    // valid_endpoint() checked only the configured URL; a redirect could lead the reports to a
    // host it would refuse.
    options.follow_redirects = false;
    // The client leaves the proxy out for loopback hosts by itself.
    if (is_loopback_name(*m_endpoint->host) && m_endpoint->scheme == "https") {
        if (const char* path = std::getenv(kLocalCaVariable)) {
            auto pem = read_local_ca(path);
            // A certificate that was named but cannot be used stops the start, rather than going
            // on without it.
            if (!pem) return false;
            options.extra_root_ca_pem = std::move(*pem);
        }
    }
    auto client = HttpClient::create(std::move(options));
    if (!client) return false;
    auto shared = std::make_shared<const HttpClient>(std::move(*client));
    m_uploader = std::jthread([this, shared](std::stop_token stop) {
        run_guarded("Diagnostics upload", [&] { run_uploader(stop, shared); });
    });
    return true;
}

// Returns on a stop request, once the consent generation differs from `seen`, after `timeout` if
// there is one, or on a wake if `wake_ends` is set.
void Diagnostics::wait(std::uint64_t seen, std::optional<std::chrono::milliseconds> timeout, bool wake_ends,
                       std::stop_token stop) {
    std::unique_lock lock(m_wake_mutex);
    auto done = [&] { return m_consent_generation != seen || (wake_ends && m_woken); };
    if (timeout) {
        m_wake.wait_for(lock, stop, *timeout, done);
    } else {
        m_wake.wait(lock, stop, done);
    }
    // A wake during a backoff keeps its flag, so the next idle wait returns at once and the queue
    // is read again.
    if (wake_ends) m_woken = false;
}

void Diagnostics::run_uploader(std::stop_token stop, std::shared_ptr<const HttpClient> client) {
    const std::string url = m_endpoint->text();
    while (!stop.stop_requested()) {
        // Read before the queue: a consent change during or after that read then shows as a
        // different number.
        const std::uint64_t seen = consent_generation();
        auto batch = pending();
        if (!batch || batch->empty()) {
            wait(seen, std::nullopt, true, stop);
            continue;
        }
        Json reports = Json::array();
        for (const auto& entry : *batch) reports.push_back(entry.second);
        Json body = Json::object();
        body["reports"] = std::move(reports);

        std::stop_source request_stop;
        {
            std::lock_guard lock(m_wake_mutex);
            // The check and the registration share one lock with set_consent(). A change before it
            // is seen here and the batch is dropped; a change after it finds the request and stops
            // it.
            if (m_consent_generation != seen) continue;
            m_request_in_flight = request_stop;
        }
        // Passes a stop of the thread on to the request. If the stop came already, the callback
        // runs right here.
        std::stop_callback stop_request(stop, [&request_stop] { request_stop.request_stop(); });
        HttpRequest request{.method = "POST",
                            .url = url,
                            .headers = {{"Content-Type", "application/json"}},
                            .body = to_compact_json(body),
                            .stop = request_stop.get_token()};
        // The answer's body is never read.
        auto answer = client->send(request, {.on_head = {}, .on_body = [](std::string_view) -> Status { return {}; }});
        {
            std::lock_guard lock(m_wake_mutex);
            m_request_in_flight.reset();
        }
        if (stop.stop_requested() || consent_generation() != seen) continue;
        // Only a 204 takes the batch out of the queue; after any other answer or an error it is
        // read again once the backoff ends.
        if (answer && answer->status == 204) {
            remove_sent(*batch);
            continue;
        }
        // Wakes are ignored here, so newly queued reports cannot shorten the backoff; a consent
        // change or a stop still does.
        wait(seen, m_options.upload_backoff, false, stop);
    }
}

}  // namespace quorla::diagnostics
