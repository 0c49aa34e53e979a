#pragma once
// The desktop's own crash reports: no system service writes them on Linux, so a handler of the
// fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) writes one ".ips"
// file per crash in the form the crash intake reads, then lets the signal end the process as
// it would have. Only the desktop installs it; the bridge and test binaries do not.
//
// Everything the handler needs is prepared at install; the handler itself only formats
// numbers and calls open, write and close. It writes only while the user has consented.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::diagnostics::crash_writer {

// Creates `folder` (0700), keeps its newest 32 reports and installs the handler; reports name
// `bundle_id` and give `process_start_ms` as the launch time.
Status install(const std::filesystem::path& folder, std::string_view bundle_id, std::int64_t process_start_ms);

// Keeps the handler in step with consent; off until told otherwise.
void set_consent(bool enabled);

// The GNU build-id of this program's executable, cut to 16 bytes, as a lower-case UUID.
std::optional<std::string> executable_image_id();

}  // namespace quorla::diagnostics::crash_writer
