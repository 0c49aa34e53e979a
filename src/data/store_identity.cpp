/*
 * Decides whether an open SQLite file may be used as the meeting store, and whether a path still
 * leads to the file that was opened. identify_store goes by the application id first and by table
 * names only when the id is unset; mark_store writes the id that later opens recognise. The file
 * checks compare device and inode, with the caller keeping the identity taken at opening.
 */
#include "data/store_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <string_view>

#include <fmt/core.h>

namespace quorla::data {

namespace {

// The tables of the very first schema: every store this program ever made has some of them.
constexpr std::array<std::string_view, 5> kFirstTables = {"sessions", "transcript_segments", "ai_summaries",
                                                          "action_items", "user_settings"};

std::string foreign_file(const std::filesystem::path& path) {
    return fmt::format(
        "{} holds another program's database, not Quorla's meetings. Quorla has left it unchanged: move it out of "
        "this folder, then start Quorla again to begin a new meeting store.",
        path.string());
}

}  // namespace

Result<StoreFile> identify_store(sqlite::Database& db, const std::filesystem::path& path) {
    TRY_ASSIGN(auto id_query, db.prepare("PRAGMA application_id"));
    TRY_ASSIGN(bool row, id_query.step());
    if (!row) return fail("PRAGMA application_id returned no row");
    TRY_ASSIGN(const std::int64_t id, id_query.column_int64(0));
    if (id == kStoreApplicationId) return StoreFile::Ours;
    // Zero is what SQLite reports when no id was ever set, so only another non-zero id proves a
    // foreign file.
    if (id != 0) return fail(foreign_file(path));

    TRY_ASSIGN(auto tables, db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table'"));
    TRY_ASSIGN(auto names, sqlite::read_rows(tables, [](const sqlite::Statement& row) { return row.column_text(0); }));
    // Must come before the table check: an empty list matches none of our tables and would be
    // refused as foreign.
    if (names.empty()) return StoreFile::New;
    // One match is enough, so an old store that lacks some of the five tables is still accepted.
    const bool ours = std::ranges::any_of(
        names, [](const std::string& name) { return std::ranges::find(kFirstTables, name) != kFirstTables.end(); });
    if (!ours) return fail(foreign_file(path));
    return StoreFile::Unmarked;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, const FileIdentity& otherwise) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return FileIdentity{info.st_dev, info.st_ino};
    // These two errors prove that nothing is there; any other leaves the question open and gives
    // back `otherwise`.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return otherwise;
}

bool names_another_file(const std::filesystem::path& path, const FileIdentity& open) {
    // An empty optional differs from every value, so a missing file counts as another one. Passing
    // `open` as the fallback makes a failed look compare equal.
    return file_identity(path, open) != open;
}

Status mark_store(sqlite::Database& db) {
    return db.execute(fmt::format("PRAGMA application_id = {}", kStoreApplicationId));
}

}  // namespace quorla::data
