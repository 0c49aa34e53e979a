#pragma once
// What desktop tests of crash and hang reports read: the reports a run queued, straight from
// the diagnostics database, and the program's own functions named by a report's offsets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorla::app {

// Seeds the data folder's diagnostics consent.
void seed_consent(const std::filesystem::path& data, bool enabled);

// The bodies of the queued reports of `event` ("crash", "hang"), oldest first, whatever consent
// says.
std::vector<Json> queued_reports(const std::filesystem::path& data, std::string_view event);

// The executable's GNU build id cut to 16 bytes, written as a lower-case UUID (a report's
// image id); empty when it has none.
std::string image_id(const std::filesystem::path& executable);

// The functions at `offset` of the executable, the ones inlined there included.
std::vector<std::string> functions_at(const std::filesystem::path& executable, std::uint64_t offset);

// Every function the report's frames name.
std::vector<std::string> functions_named(const std::filesystem::path& executable, const Json& native);

}  // namespace quorla::app
