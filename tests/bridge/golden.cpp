/*
 * Reads a fixture's bytes unaltered and drops one final line feed; a file that cannot be opened
 * gives an empty string.
 */
#include "bridge/golden.h"

#include <fstream>
#include <sstream>

namespace quorla::testing {

std::string golden(const std::string& name) {
    std::ifstream in(std::string(QUORLA_SOURCE_DIR_PATH) + "/tests/fixtures/bridge/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace quorla::testing
