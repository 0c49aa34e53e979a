#pragma once
// The meeting database's file in the data folder, for the application and the bridge alike.

#include <string_view>

namespace quorla::data {

inline constexpr std::string_view kDatabaseFileName = "velmo_quint.db";

}  // namespace quorla::data
