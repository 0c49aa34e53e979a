#pragma once
// Tests that mount a small disk over a folder run twice: once as asked, which only starts the
// same test again in a private mount namespace (so the mount is seen by nothing else and goes
// with the process), and once there, which does the work.
//
//     if (!quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();

#include <filesystem>

namespace quorla::testing {

// Whether this process is the test's run inside its private mount namespace.
bool in_private_mounts();

// Runs the current test again in a private mount namespace and fails unless it passed there;
// skips the test where private mount namespaces are refused.
void run_in_private_mounts();

// Fills the file system of `folder` (a small disk mounted there) to its last byte, and frees it.
void fill_to_last_byte(const std::filesystem::path& folder);
void free_filled(const std::filesystem::path& folder);

}  // namespace quorla::testing
