#pragma once
// Telling the meeting database from another program's SQLite file before anything is written
// to it. New stores carry a fixed application id in their header; stores made before it are
// recognised by their tables.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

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

// Which file a path names: its device and inode. A sync tool or a restored backup puts another
// file at the store's path (a rename over it, or a delete and a new file) while the open
// connection goes on writing into the old one, which nobody will ever read again; rewriting the
// same file in place keeps its identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names now (following links); none when nothing is there. An
// error that says nothing about the file (a folder that cannot be searched) is taken as the
// same file: a write is not refused on a guess.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, const FileIdentity& otherwise);

// Whether `path` no longer names the file `open`: another file is there, or none is.
bool names_another_file(const std::filesystem::path& path, const FileIdentity& open);

}  // namespace quorla::data
