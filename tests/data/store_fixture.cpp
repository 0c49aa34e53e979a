/*
 * Gives the store tests a direct SQLite connection to a database file, a way to open the store at
 * the test's path, and a filled-in session to insert. The raw queries share one connection, and
 * value() takes its single cell from what rows() collects. SQL errors become test failures that
 * show the statement.
 */
#include "store_fixture.h"

namespace quorla::data::testing {

RawDb::RawDb(const std::filesystem::path& path) {
    auto db = sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        ADD_FAILURE() << "raw open: " << db.error();
        // A constructor has no result to return, and going on would leave m_db null for the other
        // methods, so the whole test program ends here.
        std::abort();
    }
    m_db = std::make_unique<sqlite::Database>(std::move(*db));
    (void)m_db->set_busy_timeout(std::chrono::seconds(5));
}

void RawDb::exec(const std::string& sql) {
    auto done = m_db->execute(sql);
    // A fatal assertion only returns from exec(); the calling test runs on unless it checks for
    // the failure.
    ASSERT_TRUE(done) << sql << "\n" << done.error();
}

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto statement = m_db->prepare(sql);
    if (!statement) {
        ADD_FAILURE() << sql << "\n" << statement.error();
        return out;
    }
    while (true) {
        auto row = statement->step();
        if (!row) {
            ADD_FAILURE() << sql << "\n" << row.error();
            return out;
        }
        // A step has three outcomes: an error, false once the rows are used up, or true with a row
        // to read.
        if (!*row) return out;
        std::vector<std::string> values;
        for (int i = 0; i < statement->column_count(); ++i) {
            if (statement->column_type(i) == SQLITE_NULL) {
                values.emplace_back("NULL");
            } else if (statement->column_type(i) == SQLITE_INTEGER) {
                values.push_back(std::to_string(*statement->column_int64(i)));
            } else {
                auto value = statement->column_text(i);
                values.push_back(value ? *value : "<" + value.error() + ">");
            }
        }
        out.push_back(std::move(values));
    }
}

std::string RawDb::value(const std::string& sql) {
    auto all = rows(sql);
    if (all.empty() || all[0].empty()) {
        ADD_FAILURE() << "no value: " << sql;
        return {};
    }
    return all[0][0];
}

std::unique_ptr<Repository> StoreTest::open_store() {
    auto store = Repository::open(db_path());
    if (!store) {
        ADD_FAILURE() << "open: " << store.error();
        return nullptr;
    }
    return std::move(*store);
}

Session make_session(std::string id, std::string started_at, std::string title) {
    Session s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.started_at = std::move(started_at);
    s.status = "recording";
    s.audio_mode = "both";
    return s;
}

}  // namespace quorla::data::testing
