/*
 * Sets up a temporary data folder with a database in it and points the harness's app state at
 * them, so that commands and the helpers here work on the same meetings. Rows normally go in
 * through the Repository, while damage and refused writes go through a short-lived second
 * connection to the same file.
 */
#include "support/meeting_store_fixture.h"

#include "data/sqlite.h"

namespace quorla::testing {

namespace fs = std::filesystem;

MeetingStoreTest::MeetingStoreTest() : m_state(harness.manage_state()) {
    m_state.data_dir = m_dir / "data";
    fs::create_directories(m_state.recordings_dir());
    fs::create_directories(m_state.models_dir());
    auto repository = data::Repository::open(m_state.data_dir / "velmo_quint.db");
    // Throws because GoogleTest's ASSERT macros cannot be used in a constructor.
    if (!repository) throw std::runtime_error("could not open the test store: " + repository.error());
    m_state.repository = std::move(*repository);
}

fs::path MeetingStoreTest::recordings() const { return fs::canonical(m_state.recordings_dir()); }

void MeetingStoreTest::add_meeting(const std::string& id, const std::string& started_at,
                                   std::optional<std::string> audio_path) {
    data::Session session;
    session.id = id;
    session.title = "Meeting " + id;
    session.started_at = started_at;
    session.ended_at = started_at;
    session.audio_path = std::move(audio_path);
    ASSERT_TRUE(store().insert_session(session, false));
}

void MeetingStoreTest::raw_sql(const std::string& sql) {
    // Without SQLITE_OPEN_CREATE, a missing database is an error instead of a new empty file.
    auto db = data::sqlite::Database::open((m_state.data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db) << db.error();
    (void)db->set_busy_timeout(std::chrono::seconds(5));
    auto done = db->execute(sql);
    ASSERT_TRUE(done) << sql << "\n" << done.error();
}

void MeetingStoreTest::refuse_write(const std::string& when, const std::string& message) {
    // The counter keeps names distinct (refuse_1, refuse_2). `message` lands inside a quoted SQL
    // literal, so it must contain no single quote.
    raw_sql("CREATE TRIGGER refuse_" + std::to_string(++m_triggers) + " " + when + " BEGIN SELECT RAISE(ABORT, '" +
            message + "'); END");
}

bool MeetingStoreTest::meeting_exists(const std::string& id) {
    auto session = store().get_session(id);
    return session && session->has_value();
}

}  // namespace quorla::testing
