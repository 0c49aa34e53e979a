#pragma once
// A meeting store seeded through the real Repository the way the desktop application fills it,
// for the bridge's tests and its client check.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/repository.h"

namespace quorla::testing {

// Opens (creating) `<folder>/velmo_quint.db`; aborts the test on failure.
std::unique_ptr<data::Repository> open_store(const std::filesystem::path& folder);

// A finished meeting, optionally shared with assistants.
data::Session add_meeting(data::Repository& store, const std::string& id, const std::string& started_at, bool shared,
                          const std::string& title = "Weekly sync");

// `count` final segments "s000", "s001"… of one second each, text "Segment <n>".
void add_segments(data::Repository& store, const std::string& session_id, int count);

// A summary with the given action items (created now, pending, unassigned unless set).
void add_summary(data::Repository& store, const std::string& session_id, const std::string& content,
                 const std::vector<data::ActionItem>& items = {});

// Sets the bridge switch and the draft permission.
void set_bridge(data::Repository& store, bool enabled, bool allow_drafts);

}  // namespace quorla::testing
