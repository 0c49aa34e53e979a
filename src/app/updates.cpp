/*
 * Runs an update check in one pass: the remembered address is cleared, the manifest's location is
 * vetted, the body is fetched under a size cap, the JSON is validated into a Release and its
 * version is compared with the running one. Only a newer version stores its link in the shared
 * UpdateDownload, and the opening step accepts nothing but that stored text, so a check has to
 * find an update before a link can be opened.
 */
#include "app/updates.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "core/http_client.h"
#include "core/semver.h"

namespace quorla::app::updates {

namespace {

std::unexpected<Error> fail_with(std::string_view text) { return fail(std::string(text)); }

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Hosts are optional, so two URLs without one could compare equal here; parse_release runs
// allowed_url on the link first, which demands a host.
bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

// Fetches the manifest body, never holding more than kMaxManifestBytes.
Result<std::string> fetch_release(const Url& manifest, const UpdateCheckConfig& config) {
    // Redirects are not followed: a 3xx answer fails below like any other status.
    auto client = HttpClient::create({.connect_timeout = config.timeout, .total_timeout = config.timeout});
    if (!client) return fail_with(kCheckFailed);

    std::string body;
    HttpStreamHandler handler{
        .on_head = [](const HttpResponseHead& head) -> Status {
            if (!head.success()) return fail_with(kCheckFailed);
            // A declared length over the cap ends the exchange before any of the body is kept;
            // without a declared length the count in on_body has to catch it.
            if (head.content_length && *head.content_length > kMaxManifestBytes) return fail_with(kInvalidRelease);
            return {};
        },
        .on_body = [&body](std::string_view piece) -> Status {
            // Written as a subtraction so that no sum can overflow; body never passes the cap, so
            // the difference cannot wrap. With 16,000 bytes held, a piece of 384 still fits and
            // one of 385 is refused.
            if (piece.size() > kMaxManifestBytes - body.size()) return fail_with(kInvalidRelease);
            body.append(piece);
            return {};
        },
    };
    auto head =
        client->send({.method = "GET", .url = manifest.text(), .headers = {{"Accept", "application/json"}}}, handler);
    if (!head) {
        // A refusal of our own callbacks carries its exact text; everything else is the network.
        if (head.error().kind == HttpErrorKind::Aborted) return fail(head.error().message);
        return fail_with(kCheckFailed);
    }
    return body;
}

Json up_to_date(const UpdateCheckConfig& config) {
    return Json{{"status", "up_to_date"}, {"current_version", config.current_version}};
}

}  // namespace

bool is_loopback(std::string_view host) {
    if (!host.empty() && host.front() == '[') host.remove_prefix(1);
    if (!host.empty() && host.back() == ']') host.remove_suffix(1);
    std::string text(host);
    in_addr v4{};
    // ntohl puts the first octet on top, so 0x7F000001 shifted right by 24 leaves 127.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool allowed_url(const Url& url) {
    if (!url.host || url.host->empty()) return false;
    if (url.scheme != "https" && !(url.scheme == "http" && is_loopback(*url.host))) return false;
    if (!url.username.empty() || url.password) return false;
    return !url.query && !url.fragment;
}

Result<Release> parse_release(const Url& manifest, std::string_view body) {
    auto json = parse_json(body);
    if (!json || !json->is_object()) return fail_with(kInvalidRelease);
    auto version = json->find("version");
    auto link = json->find("download_url");
    if (version == json->end() || link == json->end() || !version->is_string() || !link->is_string())
        return fail_with(kInvalidRelease);
    const auto& version_text = version->get_ref<const std::string&>();
    const auto& link_text = link->get_ref<const std::string&>();

    if (!parse_semver(version_text)) return fail_with(kInvalidRelease);
    // A relative link is resolved against the manifest: with a manifest path of
    // /v1/updates/latest.json, "../get" becomes /v1/get. The origin and URL rules below therefore
    // look at the resolved address, not at the text as sent.
    auto resolved = parse_url(link_text, &manifest);
    if (!resolved || is_blank(link_text) || !allowed_url(*resolved) || !same_origin(*resolved, manifest))
        return fail_with(kInvalidRelease);
    std::string address = resolved->text();
    // A link such as "latest.json" would resolve to the manifest itself, which is no download
    // page.
    if (address == manifest.text()) return fail_with(kInvalidRelease);
    return Release{version_text, std::move(address)};
}

Result<Json> check_for_updates(UpdateDownload& download, const UpdateCheckConfig& config) {
    {
        // Whatever this check finds, the address of an earlier one is no longer offered.
        std::lock_guard lock(download.mutex);
        download.url.reset();
    }
    auto manifest = parse_url(config.manifest_url);
    if (!manifest || !allowed_url(*manifest)) return fail_with(kNotConfigured);

    TRY_ASSIGN(std::string body, fetch_release(*manifest, config));
    TRY_ASSIGN(Release release, parse_release(*manifest, body));

    auto current = parse_semver(config.current_version);
    auto available = parse_semver(release.version);
    // The built-in version is always valid; a build with a broken one offers nothing.
    if (!current || !available) return up_to_date(config);
    // A stable installation is never offered a pre-release.
    if (!current->is_pre_release() && available->is_pre_release()) return up_to_date(config);
    // An equal or older release counts as up to date. 1.10.0 ranks above 1.9.0, because semantic
    // versions compare their parts as numbers, not as text.
    if (compare_precedence(*available, *current) <= 0) return up_to_date(config);

    {
        std::lock_guard lock(download.mutex);
        download.url = release.download_url;
    }
    return Json{{"status", "update_available"},
                {"current_version", config.current_version},
                {"available_version", release.version},
                {"download_url", release.download_url}};
}

Status open_update_download(UpdateDownload& download, std::string_view url,
                            const std::function<Status(std::string_view)>& opener) {
    std::string address;
    {
        std::lock_guard lock(download.mutex);
        if (!download.url || *download.url != url) return fail_with(kCheckAgain);
        // Copied so that the opener runs after the lock is released and a check on another thread
        // need not wait for it.
        address = *download.url;
    }
    if (!opener(address)) return fail_with(kOpenFailed);
    return {};
}

}  // namespace quorla::app::updates
