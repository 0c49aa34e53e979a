/*
 * Answers requests for interface files from the assets embedded in the program. serve_asset turns
 * the request path into a key, tries a short list of candidates, unpacks the match and, for HTML
 * pages, attaches a content security policy carrying that page's script hashes. The context is
 * only read, and each answer owns its own copy of the body.
 */
#include "platform/app_context.h"

#include <zlib.h>

namespace quorla::platform {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && length > 1) {
            // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for
            // lengths 2, 3 and 4.
            std::uint32_t cp = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms, surrogates and values past the Unicode range. C0 AF decodes
            // to 0x2F, below the two-byte minimum of 0x80, so it is refused.
            ok = cp >= kMin[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Only one byte is skipped, so a valid character right after a broken lead byte
            // survives; C0 AF therefore yields two U+FFFD.
            ++i;
        }
    }
    return out;
}

std::optional<std::string> contents(const EmbeddedAsset& asset) {
    std::string body;
    if (!asset.compressed) {
        body.assign(reinterpret_cast<const char*>(asset.stored.data()), asset.stored.size());
        return body;
    }
    body.resize(asset.size);
    // zlib reads `length` as the room available and overwrites it with the bytes produced. A
    // longer stream fails in the call, a shorter one in the comparison below.
    uLongf length = static_cast<uLongf>(asset.size);
    int status = uncompress(reinterpret_cast<Bytef*>(body.data()), &length, asset.stored.data(),
                            static_cast<uLong>(asset.stored.size()));
    if (status != Z_OK || length != asset.size) return std::nullopt;
    return body;
}

std::string policy_for(const AppContext& context, std::string_view script_hashes) {
    std::string policy;
    for (const auto& directive : context.policy_directives) {
        if (!policy.empty()) policy += "; ";
        policy += directive;
        // Hashes are appended inside the directive, before the next "; ", so they extend its
        // source list.
        if (!script_hashes.empty() && directive.starts_with("script-src")) {
            policy += ' ';
            policy += script_hashes;
        }
    }
    return policy;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return valid_utf8(bytes);
}

std::optional<ServedAsset> serve_asset(const AppContext& context, std::string_view request_path) {
    std::string_view path = request_path;
    // The cut comes before decoding, so an encoded "%3F" stays part of the file name.
    if (auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string_view relative = decoded;
    if (relative.starts_with('/')) relative.remove_prefix(1);
    std::string key = "/" + std::string(relative.empty() ? "index.html" : relative);

    const EmbeddedAsset* found = nullptr;
    // Order matters: "/settings/" tries "/settings", "/settings.html" and "/settings/index.html"
    // before the main page. An unknown path thus receives "/index.html" if that is embedded, not
    // an empty result.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto it = context.assets.find(candidate); it != context.assets.end()) {
            found = it->second;
            break;
        }
    }
    if (!found) return std::nullopt;
    auto body = contents(*found);
    if (!body) return std::nullopt;

    ServedAsset served{std::string(found->mime_type), std::move(*body), std::nullopt};
    // Tests the path of the asset found, not the requested one, so "/settings" answered by
    // "/settings.html" still gets its policy.
    if (found->path.ends_with(".html")) served.content_security_policy = policy_for(context, found->script_hashes);
    return served;
}

}  // namespace quorla::platform
