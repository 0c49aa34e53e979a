/*
 * Makes a uniquely named folder under a shared base on construction and deletes it with its
 * contents on destruction, ignoring removal errors and aborting if mkdtemp fails.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quorla::testing {

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path() / "quorla-tests";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "t.XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace quorla::testing
