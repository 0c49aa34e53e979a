/*
 * Parses a version by cutting parts off its end: build metadata first, then the pre-release, until
 * three numbers remain. Each part is split at the dots and every piece is checked, so one bad
 * piece refuses the whole text. compare_precedence then orders two parsed versions from the major
 * number down to the pre-release identifiers and does not look at the build text.
 */
#include "core/semver.h"

#include <algorithm>
#include <charconv>

namespace quorla {

namespace {

bool is_digits(std::string_view s) {
    // all_of is true for an empty range, so emptiness is tested separately.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars reports overflow as an error, so 18446744073709551616, one above the largest
    // 64-bit value, is refused.
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits at '.', keeping empty pieces so that "1..2" is seen as invalid.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        // An empty input still yields one empty piece, which is how "1.0.0-" and "1.0.0+" come to
        // be refused.
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view rest = text;

    // The build part goes first because it may contain a dash: in "1.0.0+a-b" the dash must not
    // start a pre-release.
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (std::string_view part : split_dots(build))
            if (!is_identifier(part)) return std::nullopt;
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split_dots(rest.substr(dash + 1))) {
            if (!is_identifier(part)) return std::nullopt;
            // The leading-zero rule applies to all-digit identifiers alone: "01" is refused, while
            // "01a" is kept as text.
            if (is_digits(part)) {
                auto number = parse_number(part);
                if (!number) return std::nullopt;
                version.pre_release.emplace_back(*number);
            } else {
                version.pre_release.emplace_back(std::string(part));
            }
        }
        rest = rest.substr(0, dash);
    }

    auto core = split_dots(rest);
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release outranks every pre-release of the same numbers.
    if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
    std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        // variant ordering puts numbers (index 0) before text, as the rules ask; text compares
        // byte by byte in ASCII order.
        if (auto c = a.pre_release[i] <=> b.pre_release[i]; c != 0) return c;
    }
    // When all shared identifiers are equal the longer list ranks higher: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quorla
