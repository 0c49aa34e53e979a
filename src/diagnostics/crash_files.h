#pragma once
// Crash-report intake: at a launch with consent, this application's recent crash reports (".ips"
// files: a JSON header line, then a JSON body) become `crash` reports holding only the signal,
// the exception type and up to four code offsets in our own executable image. The files
// themselves are never changed, moved or deleted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics_sink.h"
#include "core/json.h"

namespace quorla::diagnostics {

class Diagnostics;

namespace crash_files {

// Unix ms of a time text ("%Y-%m-%d %H:%M:%S%.f %z", else RFC 3339); absent for anything else.
std::optional<std::int64_t> date_ms(const Json& value);
// The crashed thread's first (at most 4, distinct) offsets in the image the header names.
std::optional<AppFrames> frames(const Json& header, const Json& body, std::string_view bundle_id);
// The signal and exception type numbers of the collector's tables (0 for any other name).
std::uint8_t signal_number(const Json& name);
std::uint8_t exception_number(const Json& name);

// One scan of `folder`: the newest 32 candidate files, each queued once. Blocking file work.
void recover(Diagnostics& handle, const std::filesystem::path& folder, std::string_view bundle_id);

// Scans after each of `waits` in turn (each counted from the end of the previous scan), on the
// executor's blocking threads, ending at the first wait after which consent is off.
void recover_on_launch(std::shared_ptr<DiagnosticsExecutor> executor, std::shared_ptr<Diagnostics> handle,
                       std::filesystem::path folder, std::string bundle_id,
                       std::vector<std::chrono::milliseconds> waits);

}  // namespace crash_files
}  // namespace quorla::diagnostics
