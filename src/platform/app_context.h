#pragma once
// The fixed description the desktop shell is built from: the one window, the content security
// policy and the embedded interface files. Pure data, settled when the program is built.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorla::platform {

// One file of the embedded interface, as the build stored it (see scripts/embed_assets.py).
struct EmbeddedAsset {
    std::string_view path;  // the key, beginning with "/"
    std::string_view mime_type;
    std::span<const unsigned char> stored;  // a zlib stream when `compressed`, else the bytes
    std::size_t size = 0;                   // size of the file itself
    bool compressed = false;
    // For an HTML page: the policy tokens ('sha256-...') of its inline scripts, blank-separated.
    std::string_view script_hashes;
};

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Embedded PNG images the window is known by in docks and switchers, smallest first; the
    // first is the default (32 x 32).
    std::vector<std::string_view> icons;
};

struct AppContext {
    WindowConfig window;
    // The policy's directives in order. HTML pages get their script hashes added to the one
    // that begins with "script-src".
    std::vector<std::string> policy_directives;
    std::unordered_map<std::string_view, const EmbeddedAsset*> assets;
};

struct ServedAsset {
    std::string mime_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML pages only
};

// Looks a request path up the way the interface relies on: the path without one trailing "/",
// percent-decoded, an empty path meaning "index.html"; then the key itself, the key with
// ".html", the key with "/index.html", and finally "/index.html". None found, or a stored
// stream that does not decompress: nothing.
std::optional<ServedAsset> serve_asset(const AppContext& context, std::string_view request_path);

// "%41b" -> "Ab"; malformed escapes stay as written; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace quorla::platform
