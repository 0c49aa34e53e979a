#pragma once
// Shared helpers of the meeting store tests: a fresh folder per test, the Repository opened on
// a database in it, and a second raw connection to inspect or shape the file directly.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/repository.h"
#include "data/sqlite.h"
#include "support/temp_dir.h"

namespace quorla::data::testing {

// A plain connection to the database file, for what no Repository method does (yet): old
// schemas, rows of other tables, checks of sqlite_master. Failures fail the test.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& path);

    void exec(const std::string& sql);
    // Every row of `sql`, each value as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // The first column of the first row.
    std::string value(const std::string& sql);

    sqlite::Database& db() { return *m_db; }

private:
    std::unique_ptr<sqlite::Database> m_db;
};

class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return m_dir / "velmo_quint.db"; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

    // Opens a Repository on db_path(), failing the test on error.
    std::unique_ptr<Repository> open_store();
    RawDb raw() { return RawDb(db_path()); }

private:
    quorla::testing::TempDir m_dir;
};

// A meeting as the recording start would insert it.
Session make_session(std::string id, std::string started_at, std::string title = "Weekly sync");

}  // namespace quorla::data::testing
