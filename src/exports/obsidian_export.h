#pragma once
// Writes one meeting's note into the user's Obsidian vault (the notes folder of the settings,
// created when missing) and says where it went and which links it holds. Used by the export
// command and by the automatic export after a recording.
//
// Threading: runs on the caller's thread; each store read takes the store's lock by itself.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorla::data {
class Repository;
}

namespace quorla::exports {

struct ObsidianExportOutcome {
    std::filesystem::path path;
    std::vector<std::string> people_links;
    std::vector<std::string> project_links;
};

// The first failure ends the export with its sentence and writes no note; only the notes folder
// may have been created by then. An existing note of the same name is replaced.
Result<ObsidianExportOutcome> export_obsidian_for_session(data::Repository& store, std::string_view session_id);

}  // namespace quorla::exports
