#include "core/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/crypto_library.h"
#include "core/guarded.h"
#include "core/shared_library.h"
#include "core/url.h"

namespace quorla {

namespace {

using Clock = std::chrono::steady_clock;

// The functions of libcurl this client calls. The library is opened on first use instead of
// being linked, so that programs start without loading it and the many libraries it pulls in.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_strerror) multi_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

Result<Curl> load_curl() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libcurl.so.4"));
    Curl curl;
    TRY(library.resolve("curl_global_init", curl.global_init));
    TRY(library.resolve("curl_easy_init", curl.easy_init));
    TRY(library.resolve("curl_easy_setopt", curl.easy_setopt));
    TRY(library.resolve("curl_easy_getinfo", curl.easy_getinfo));
    TRY(library.resolve("curl_easy_cleanup", curl.easy_cleanup));
    TRY(library.resolve("curl_easy_strerror", curl.easy_strerror));
    TRY(library.resolve("curl_multi_init", curl.multi_init));
    TRY(library.resolve("curl_multi_add_handle", curl.multi_add_handle));
    TRY(library.resolve("curl_multi_remove_handle", curl.multi_remove_handle));
    TRY(library.resolve("curl_multi_perform", curl.multi_perform));
    TRY(library.resolve("curl_multi_poll", curl.multi_poll));
    TRY(library.resolve("curl_multi_info_read", curl.multi_info_read));
    TRY(library.resolve("curl_multi_wakeup", curl.multi_wakeup));
    TRY(library.resolve("curl_multi_cleanup", curl.multi_cleanup));
    TRY(library.resolve("curl_multi_strerror", curl.multi_strerror));
    TRY(library.resolve("curl_slist_append", curl.slist_append));
    TRY(library.resolve("curl_slist_free_all", curl.slist_free_all));
    // libcurl must be set up once per process before any handle exists.
    if (CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return fail(std::string("could not set up libcurl: ") + curl.easy_strerror(code));
    return curl;
}

// libcurl, loaded and set up by the first caller; every later caller gets the same outcome.
const Result<Curl>& curl_library() { return load_once<load_curl>(); }

struct CurlDeleter {
    const Curl* curl;
    void operator()(CURL* c) const noexcept { curl->easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct CurlMultiDeleter {
    const Curl* curl;
    void operator()(CURLM* m) const noexcept { curl->multi_cleanup(m); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct SlistDeleter {
    const Curl* curl;
    void operator()(curl_slist* l) const noexcept { curl->slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct BioDeleter {
    const CryptoLibrary* crypto;
    void operator()(BIO* b) const noexcept { crypto->bio_free(b); }
};
struct X509Deleter {
    const CryptoLibrary* crypto;
    void operator()(X509* x) const noexcept { crypto->x509_free(x); }
};

constexpr std::string_view kStopped = "the request was stopped";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool is_token(std::string_view text) {
    static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
    });
}

// A header value with a line break would let a caller's data forge further headers.
bool is_safe_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Loopback never goes through a proxy. The user's own exclusions are kept; a lone "*"
// already excludes everything and must stay alone to keep that meaning.
std::string no_proxy_list() {
    std::string loopback = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        if (std::string_view(value) == "*") return "*";
        return std::string(value) + "," + loopback;
    }
    return loopback;
}

std::optional<std::uint64_t> declared_length(const HttpResponseHead& head) {
    if (auto coding = head.header("Transfer-Encoding"); coding && !coding->empty()) return std::nullopt;
    auto value = head.header("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return length;
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " ms";
}

// A host name of this computer: "localhost", an IPv4 address in 127.0.0.0/8 or [::1].
bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// A connected address of this computer: 127.0.0.0/8, ::1 or an IPv4-mapped 127.0.0.0/8.
bool is_loopback_address(const char* address) {
    if (address == nullptr) return false;
    in_addr v4{};
    if (inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address, &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Everything one transfer's callbacks share with the loop that drives it.
struct Transfer {
    const Curl* curl = nullptr;
    CURL* easy = nullptr;
    const HttpClientOptions* options = nullptr;
    const HttpRequest* request = nullptr;
    const HttpStreamHandler* handler = nullptr;
    HttpResponseHead head;
    bool head_delivered = false;
    std::uint64_t received = 0;
    Clock::time_point last_activity = Clock::now();
    std::optional<std::string> aborted;  // a callback's own error
    std::optional<std::string> refused;  // a connection the client does not send on
    bool too_large = false;
};

// Runs a caller's callback; an exception must not unwind through libcurl's C frames.
template <class F>
Status run_callback(F&& call) {
    Status status;
    if (auto thrown = guarded([&] { status = call(); }))
        return fail(thrown->message ? "internal error: " + *thrown->message : std::string("internal error"));
    return status;
}

bool deliver_head(Transfer& t) {
    t.head_delivered = true;
    t.head.content_length = declared_length(t.head);
    if (!t.handler->on_head) return true;
    if (auto r = run_callback([&] { return t.handler->on_head(t.head); }); !r) {
        t.aborted = std::move(r).error();
        return false;
    }
    return true;
}

// Heads of interim (1xx) answers and of redirects that libcurl is about to follow pass
// through here too; only the final answer's head reaches the caller.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_activity = Clock::now();
    std::string_view line(data, length);
    if (t.head_delivered) return length;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
        t.head = {};
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), t.head.status);
        }
        return length;
    }
    if (trim(line).empty()) {
        const int status = t.head.status;
        const bool interim = status >= 100 && status < 200;
        const bool followed =
            t.options->follow_redirects && status >= 300 && status < 400 && t.head.header("Location").has_value();
        if (interim || followed) return length;
        return deliver_head(t) ? length : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
        // A folded continuation of the previous header's value.
        t.head.headers.back().value += ' ';
        t.head.headers.back().value += trim(line);
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    t.head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return length;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_activity = Clock::now();
    if (!t.head_delivered && !deliver_head(t)) return 0;
    if (t.request->max_body_bytes && t.received + length > *t.request->max_body_bytes) {
        t.too_large = true;
        return 0;
    }
    if (t.handler->on_body) {
        if (auto r = run_callback([&] { return t.handler->on_body(std::string_view(data, length)); }); !r) {
            t.aborted = std::move(r).error();
            return 0;
        }
    }
    t.received += length;
    return length;
}

// Runs once a connection stands, before anything is sent on it. Plain http never leaves this
// computer: the URL must name a loopback host (so no proxy is involved) and the connection must
// reach a loopback address, whatever the resolver made of the name.
int on_connected(void* user, char* primary_ip, char* /*local_ip*/, int /*primary_port*/, int /*local_port*/) {
    auto& t = *static_cast<Transfer*>(user);
    char* effective = nullptr;
    std::optional<Url> url;
    // A throw must not unwind through libcurl: the request is refused below.
    if (const auto thrown = guarded([&] {
            if (t.curl->easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                url = parse_url(effective);
        })) {
        log_thrown("Checking the request address", *thrown);
        url.reset();
    }
    if (!url) {
        t.refused = "the request address could not be checked";
        return CURL_PREREQFUNC_ABORT;
    }
    if (url->scheme != "http") return CURL_PREREQFUNC_OK;
    if (!url->host || !is_loopback_host(*url->host) || !is_loopback_address(primary_ip)) {
        t.refused = "plain http is only allowed to this computer";
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

Status validate(const HttpRequest& request) {
    if (!is_token(request.method)) return fail("invalid HTTP method");
    for (const auto& h : request.headers) {
        if (!is_token(h.name) || !is_safe_header_value(h.value)) return fail("invalid HTTP request header");
    }
    return {};
}

// The system's roots followed by the extra ones: libcurl takes one bundle, and the extra
// certificate must add trust, not replace it.
Result<std::shared_ptr<const std::string>> bundle_with_extra_roots(const std::string& pem) {
    const auto& crypto_loaded = crypto_library();
    if (!crypto_loaded) return fail(crypto_loaded.error());
    const CryptoLibrary& crypto = *crypto_loaded;
    int certificates = 0;
    {
        std::unique_ptr<BIO, BioDeleter> bio(crypto.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                             BioDeleter{&crypto});
        if (!bio) return fail("could not read the extra root certificate");
        while (std::unique_ptr<X509, X509Deleter> cert{crypto.pem_read_bio_x509(bio.get(), nullptr, nullptr, nullptr),
                                                       X509Deleter{&crypto}})
            ++certificates;
        crypto.err_clear_error();  // the end of the text is reported as an error; it is not one
    }
    if (certificates == 0) return fail("the extra root certificate is not a PEM certificate");

    const auto& loaded = curl_library();
    if (!loaded) return fail(loaded.error());
    const Curl& curl = *loaded;
    // The bundle replaces the system's roots for the client: without them every other site
    // would fail verification, so a missing or unreadable system file is a failure.
    CurlPtr probe(curl.easy_init(), CurlDeleter{&curl});
    char* system_path = nullptr;
    if (!probe || curl.easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_path) != CURLE_OK || !system_path)
        return fail("libcurl names no system certificate file to add the extra root to");
    std::ifstream in(system_path, std::ios::binary);
    std::string bundle(std::istreambuf_iterator<char>(in), {});
    if (bundle.empty()) return fail(std::string("could not read the system certificates in ") + system_path);
    bundle += '\n';
    bundle += pem;
    return std::make_shared<const std::string>(std::move(bundle));
}

// Appends `lines` to a new list; null after a failed append (libcurl out of memory).
std::optional<SlistPtr> string_list(const Curl& curl, const std::vector<std::string>& lines) {
    SlistPtr list(nullptr, SlistDeleter{&curl});
    for (const auto& line : lines) {
        curl_slist* appended = curl.slist_append(list.get(), line.c_str());
        if (!appended) return std::nullopt;
        list.release();
        list.reset(appended);
    }
    return list;
}

// The request's header lines as libcurl takes them ("Name;" sends an empty value), and an
// empty "Expect:" so that a POST does not wait for "100 Continue" from servers that never send
// it.
std::optional<SlistPtr> header_list(const Curl& curl, const HttpRequest& request) {
    std::vector<std::string> lines;
    lines.reserve(request.headers.size());
    for (const auto& h : request.headers) lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    auto list = string_list(curl, lines);
    if (!list) return std::nullopt;
    if (curl_slist* appended = curl.slist_append(list->get(), "Expect:")) {
        list->release();
        list->reset(appended);
    }
    return list;
}

// What the handle points at; each must outlive the transfer.
struct TransferSetup {
    const char* protocols;
    const std::string& no_proxy;
    std::optional<std::chrono::milliseconds> total;
    const std::string* ca_bundle;  // null: the system's roots
    curl_slist* headers;
    curl_slist* pinned;  // null: the resolver's answers
    char* error_text;    // CURL_ERROR_SIZE bytes
};

// The easy handle's options: the safety rules (protocols, TLS verification, proxies, the
// connection check), the limits, the callbacks into `t` and the request itself.
void set_options(const Curl& curl, CURL* e, const HttpClientOptions& options, const HttpRequest& request,
                 const TransferSetup& setup, Transfer& t) {
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, setup.error_text);
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, setup.protocols);
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, setup.protocols);
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl.easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(e, CURLOPT_NOPROXY, setup.no_proxy.c_str());
    curl.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (setup.total) curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.total->count()));
    if (setup.ca_bundle) {
        curl_blob blob{const_cast<char*>(setup.ca_bundle->data()), setup.ca_bundle->size(), CURL_BLOB_NOCOPY};
        curl.easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl.easy_setopt(e, CURLOPT_HTTPHEADER, setup.headers);
    if (setup.pinned) curl.easy_setopt(e, CURLOPT_RESOLVE, setup.pinned);
    curl.easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
    curl.easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl.easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_piece);
    curl.easy_setopt(e, CURLOPT_WRITEDATA, &t);

    if (request.method == "HEAD") {
        curl.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl.easy_setopt(e, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const bool sends_body =
        request.method == "POST" || (!request.body.empty() && request.method != "GET" && request.method != "HEAD");
    if (sends_body) {
        curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl.easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    }
}

// How the transfer loop ended, in the order the outcome is decided.
struct LoopEnd {
    bool stopped = false;
    bool stalled = false;
    std::optional<std::string> multi_error;
    bool finished = false;  // libcurl reported the transfer done, with `code`
    CURLcode code = CURLE_OK;
};

// Drives the transfer until it ends, is stopped or stalls. The multi interface lets this loop
// watch the clock between socket events, which a stall limit finer than libcurl's whole-second
// low-speed check needs.
LoopEnd run_transfer(const Curl& curl, CURLM* multi, CURL* e, Transfer& t,
                     std::optional<std::chrono::milliseconds> stall_timeout, const std::stop_token& stop) {
    const auto poll_interval =
        stall_timeout ? std::clamp(*stall_timeout / 10, std::chrono::milliseconds{5}, std::chrono::milliseconds{250})
                      : std::chrono::milliseconds{1000};
    // A stop wakes the poll below at once; the callback is gone before the multi handle.
    std::stop_callback wake_on_stop(stop, [&curl, multi] { curl.multi_wakeup(multi); });
    LoopEnd end;
    curl_off_t uploaded = 0;
    t.last_activity = Clock::now();
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl.multi_perform(multi, &running); mc != CURLM_OK) {
            end.multi_error = curl.multi_strerror(mc);
            break;
        }
        if (running == 0) break;
        if (stop.stop_requested()) {
            end.stopped = true;
            break;
        }
        curl_off_t now_uploaded = 0;
        if (curl.easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &now_uploaded) == CURLE_OK && now_uploaded != uploaded) {
            uploaded = now_uploaded;
            t.last_activity = Clock::now();
        }
        if (stall_timeout && Clock::now() - t.last_activity >= *stall_timeout) {
            end.stalled = true;
            break;
        }
        if (CURLMcode mc = curl.multi_poll(multi, nullptr, 0, static_cast<int>(poll_interval.count()), nullptr);
            mc != CURLM_OK) {
            end.multi_error = curl.multi_strerror(mc);
            break;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
            end.code = message->data.result;
            end.finished = true;
        }
    }
    return end;
}

// The caller's answer: the first of the callbacks' own verdicts, the loop's end and libcurl's
// result that applies, else the final head.
HttpResult<HttpResponseHead> outcome(const Curl& curl, Transfer& t, LoopEnd end, const char* error_text,
                                     std::optional<std::chrono::milliseconds> stall_timeout) {
    const HttpErrorKind broken = t.head_delivered ? HttpErrorKind::BodyFailed : HttpErrorKind::NoResponse;
    if (t.refused) return std::unexpected(HttpError{HttpErrorKind::NoResponse, std::move(*t.refused)});
    if (t.aborted) return std::unexpected(HttpError{HttpErrorKind::Aborted, std::move(*t.aborted)});
    if (end.stopped) return std::unexpected(HttpError{HttpErrorKind::Aborted, std::string(kStopped)});
    if (t.too_large) {
        return std::unexpected(
            HttpError{HttpErrorKind::TooLarge,
                      "the response body exceeds " + std::to_string(*t.request->max_body_bytes) + " bytes"});
    }
    if (end.stalled) {
        return std::unexpected(
            HttpError{HttpErrorKind::Stalled, "the transfer stalled: no data for " + duration_text(*stall_timeout)});
    }
    if (end.multi_error) return std::unexpected(HttpError{broken, std::move(*end.multi_error)});
    if (!end.finished) return std::unexpected(HttpError{broken, "the HTTP transfer did not finish"});
    if (end.code != CURLE_OK) {
        std::string text = error_text[0] != '\0' ? std::string(error_text) : curl.easy_strerror(end.code);
        return std::unexpected(HttpError{broken, std::move(text)});
    }
    if (!t.head_delivered && !deliver_head(t)) {
        // A head that never reached its closing blank line in the callback: hand it over now.
        return std::unexpected(HttpError{HttpErrorKind::Aborted, std::move(*t.aborted)});
    }
    return std::move(t.head);
}

}  // namespace

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_case(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::string http_status_text(int status) { return "HTTP status " + std::to_string(status); }

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<const std::string> ca_bundle)
    : m_options(std::move(options)), m_ca_bundle(std::move(ca_bundle)) {}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    std::shared_ptr<const std::string> bundle;
    if (options.extra_root_ca_pem) {
        TRY_ASSIGN(bundle, bundle_with_extra_roots(*options.extra_root_ca_pem));
    }
    return HttpClient(std::move(options), std::move(bundle));
}

HttpResult<HttpResponseHead> HttpClient::send(const HttpRequest& request, const HttpStreamHandler& handler) const {
    auto no_response = [](std::string message) {
        return std::unexpected(HttpError{HttpErrorKind::NoResponse, std::move(message)});
    };
    if (auto valid = validate(request); !valid) return no_response(valid.error());
    if (request.stop.stop_requested()) return std::unexpected(HttpError{HttpErrorKind::Aborted, std::string(kStopped)});
    const auto& loaded = curl_library();
    if (!loaded) return no_response(loaded.error());
    const Curl& curl = *loaded;

    // Everything the handles point at is declared before them, so it outlives them.
    Transfer t;
    t.curl = &curl;
    t.options = &m_options;
    t.request = &request;
    t.handler = &handler;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    auto headers = header_list(curl, request);
    auto pinned = string_list(curl, m_options.pinned_addresses);
    if (!headers || !pinned) return no_response("could not start an HTTP transfer");
    const std::string no_proxy = no_proxy_list();
    const TransferSetup setup{.protocols = m_options.https_only ? "https" : "http,https",
                              .no_proxy = no_proxy,
                              .total = request.total_timeout ? request.total_timeout : m_options.total_timeout,
                              .ca_bundle = m_ca_bundle.get(),
                              .headers = headers->get(),
                              .pinned = pinned->get(),
                              .error_text = error_text.data()};

    CurlPtr easy(curl.easy_init(), CurlDeleter{&curl});
    CurlMultiPtr multi(curl.multi_init(), CurlMultiDeleter{&curl});
    if (!easy || !multi) return no_response("could not start an HTTP transfer");
    t.easy = easy.get();
    set_options(curl, easy.get(), m_options, request, setup, t);
    if (curl.multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return no_response("could not start an HTTP transfer");
    const LoopEnd end = run_transfer(curl, multi.get(), easy.get(), t, m_options.stall_timeout, request.stop);
    curl.multi_remove_handle(multi.get(), easy.get());
    return outcome(curl, t, end, error_text.data(), m_options.stall_timeout);
}

HttpResult<HttpResponse> HttpClient::fetch(const HttpRequest& request) const {
    HttpResponse response;
    HttpStreamHandler handler;
    handler.on_body = [&](std::string_view piece) -> Status {
        response.body.append(piece);
        return {};
    };
    auto head = send(request, handler);
    if (!head) return std::unexpected(std::move(head).error());
    response.head = std::move(*head);
    return response;
}

}  // namespace quorla
