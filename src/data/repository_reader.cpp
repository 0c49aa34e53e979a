// The reading connection: reads of this process never queue behind a write of its own that
// waits for another program's lock.

#include "core/log.h"
#include "data/plain_snippet.h"
#include "data/repository.h"

namespace quorla::data {

namespace {

// Opened beside the writer, on the file the writer has open (its name as the library resolved
// it). Read-only, so that nothing written can ever take this way round the writer's lock.
Result<sqlite::Database> open_reader(const sqlite::Database& writer, std::chrono::milliseconds busy_timeout) {
    const char* name = sqlite3_db_filename(writer.handle(), "main");
    if (!name || !*name) return fail("the store has no file name");
    TRY_ASSIGN(auto db, sqlite::Database::open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
    TRY(db.set_busy_timeout(busy_timeout));
    // Search snippets come from our own function, on this connection as on the writer.
    TRY(register_plain_snippet(db));
    return db;
}

}  // namespace

Repository::Repository(OpenTag, sqlite::Database db, std::chrono::milliseconds busy_timeout)
    : m_busy_timeout(busy_timeout), m_db(std::move(db)) {
    auto reader = open_reader(m_db, busy_timeout);
    if (reader) {
        m_reader.emplace(std::move(*reader));
    } else {
        // Reads then share the writer's connection and wait behind its writes, as they did before.
        log::warn("Reads of the meeting store share its writer: " + reader.error());
    }
}

Repository::Reader Repository::reader() {
    // m_reader is engaged once, by the constructor, before any other thread sees this object; a
    // reopen closes its connection and opens it again on the new file, under m_read_mutex. Once
    // the path names another file or none, the reading connection's journal, found by the path's
    // name, is no longer the open file's: reads then go through the writer, which keeps the file
    // it has open until the user chooses.
    if (m_reader && !replaced()) {
        std::unique_lock lock(m_read_mutex);
        if (m_reader->handle()) return Reader{std::move(lock), *m_reader};
    }
    return Reader{std::unique_lock(m_mutex), m_db};
}

Status Repository::close_reader_for_reopen() {
    if (!m_reader || !m_reader->handle()) return {};
    return m_reader->close();
}

void Repository::open_reader_after_reopen() {
    if (!m_reader) return;
    auto reader = open_reader(m_db, m_busy_timeout);
    if (reader) {
        *m_reader = std::move(*reader);
    } else {
        log::warn("Reads of the meeting store share its writer: " + reader.error());
    }
}

void Repository::close_reader_at_exit() {
    if (!m_reader) return;
    m_read_mutex.lock();  // never unlocked, as the writer's at the exit
    if (auto closed = m_reader->close(); !closed) log::warn("Could not close the store's reader: " + closed.error());
}

}  // namespace quorla::data
