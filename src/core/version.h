/*
 * Gives the version and bundle identifier as compile-time constants.
 */
#pragma once

#include <string_view>

namespace quorla {

inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kBundleIdentifier = "com.velmoquint";

}  // namespace quorla
