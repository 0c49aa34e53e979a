#pragma once
// Semantic Versioning 2.0.0: strict parsing and precedence. Build metadata is kept as text but
// never takes part in comparisons.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorla {

struct SemVer {
    // A pre-release identifier: numeric ones compare as numbers and sort before text ones.
    using Identifier = std::variant<std::uint64_t, std::string>;

    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<Identifier> pre_release;
    std::string build;

    bool is_pre_release() const { return !pre_release.empty(); }
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no prefix, no surrounding space, no
// leading zeros in numbers, no empty identifiers. Numbers that do not fit 64 bits are refused.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: ordered by the version numbers, then a pre-release before its release, then the
// pre-release identifiers one by one. Equal precedence may differ in build metadata.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace quorla
