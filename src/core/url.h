#pragma once
// Absolute http(s) addresses as the URL Standard parses and writes them: relative references
// resolved against a base, scheme and host lower-cased, IPv4 and IPv6 hosts normalized,
// default ports dropped, dot segments removed and unsafe characters percent-encoded.
//
// The special schemes http, https, ws and wss get the full treatment. Any other scheme keeps
// its host as written ("foo://host/a"), or has a plain path ("foo:/a/b") or an opaque path
// ("mailto:a@b"), in which only controls and bytes above 0x7E are percent-encoded. International
// host names of special schemes are turned into their ASCII form ("bücher.example" becomes
// "xn--bcher-kva.example"); a bare "?" or "#" gives an empty, present query or fragment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::optional<std::string> password;
    // Absent for schemes without an authority. IPv6 addresses keep their brackets.
    std::optional<std::string> host;
    // Absent when none was given or it was the scheme's default.
    std::optional<std::uint16_t> port;
    // The path's segments; for an opaque path its one text after the scheme.
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;     // without '?'; present but empty for a bare '?'
    std::optional<std::string> fragment;  // without '#'

    bool is_special() const;
    // The port in use: the given one, else the scheme's default (0 when it has none).
    std::uint16_t effective_port() const;
    // The normalized text (the URL Standard's href).
    std::string text() const;
};

// Parses `input`, resolving it against `base` when it is a relative reference. Nullopt when it
// is not a valid address (or relative without a base).
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace quorla
