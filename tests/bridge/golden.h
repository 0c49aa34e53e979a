#pragma once
// The bridge's fixed results as committed golden files (tests/fixtures/bridge), without their
// final line feed.

#include <string>

namespace quorla::testing {

std::string golden(const std::string& name);

}  // namespace quorla::testing
