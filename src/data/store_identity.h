#pragma once
// Telling the meeting database from another program's SQLite file before anything is written
// to it. New stores carry a fixed application id in their header; stores made before it are
// recognised by their tables.

#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "data/sqlite.h"

namespace quorla::data {

// "QUOR" in the header's application id field.
inline constexpr std::int32_t kStoreApplicationId = 0x51554f52;

enum class StoreFile {
    New,       // no tables yet: the schema is created and the id set
    Ours,      // our id
    Unmarked,  // made before the id: known by at least one of our tables
};

// Only reads. Fails, naming `path`, when the file holds another program's database: its header
// carries another application id, or it has tables and none of ours. A file SQLite cannot read
// fails with SQLite's own text.
Result<StoreFile> identify_store(sqlite::Database& db, const std::filesystem::path& path);

// Marks a new store as ours.
Status mark_store(sqlite::Database& db);

}  // namespace quorla::data
