/*
 * Inserts ready-made rows into the sessions, transcript_segments, action_items and ai_summaries
 * tables with plain SQL. Each add function hands run() its statement and a lambda that binds the
 * parameters, and run() prepares, binds and executes in that order. Segments, action items and
 * summaries carry the id of their meeting, and no function here checks that this meeting exists.
 */
#include "assistant_seed.h"

namespace quorla::data::testing {

namespace {

// A failed ASSERT returns from this helper only: the calling test goes on without the row unless
// it checks for fatal failures itself.
void run(RawDb& raw, std::string_view sql, auto bind) {
    auto statement = raw.db().prepare(sql);
    ASSERT_TRUE(statement) << statement.error();
    bind(*statement);
    auto done = statement->run();
    ASSERT_TRUE(done) << sql << "\n" << done.error();
}

}  // namespace

void add_ready_meeting(RawDb& raw, const std::string& id, const std::string& title, const std::string& started_at) {
    // ?3 is used twice, so the meeting ends at the moment it starts.
    run(raw, "INSERT INTO sessions(id,title,started_at,ended_at,status) VALUES(?1,?2,?3,?3,'ready')",
        [&](sqlite::Statement& s) {
            s.bind(1, std::string_view(id)).bind(2, std::string_view(title)).bind(3, std::string_view(started_at));
        });
}

void add_segment(RawDb& raw, const std::string& session_id, const std::string& id, std::int64_t start_ms,
                 const std::string& text, bool is_final, const std::optional<std::string>& speaker_id) {
    // The end is worked out in SQL: a start_ms of 5000 stores an end_ms of 5900, so segments
    // starting less than 900 ms apart overlap.
    run(raw,
        "INSERT INTO transcript_segments(id,session_id,start_ms,end_ms,text,is_final,speaker_id) "
        "VALUES(?1,?2,?3,?3+900,?4,?5,?6)",
        [&](sqlite::Statement& s) {
            s.bind(1, std::string_view(id))
                .bind(2, std::string_view(session_id))
                .bind(3, start_ms)
                .bind(4, std::string_view(text))
                .bind_bool(5, is_final)
                .bind(6, speaker_id);
        });
}

void add_action_item(RawDb& raw, const std::string& session_id, const std::string& id, const std::string& title,
                     const std::string& status, const std::string& created_at,
                     const std::optional<std::string>& description) {
    run(raw,
        "INSERT INTO action_items(id,session_id,title,description,status,created_at,archived) "
        "VALUES(?1,?2,?3,?4,?5,?6,0)",
        [&](sqlite::Statement& s) {
            s.bind(1, std::string_view(id))
                .bind(2, std::string_view(session_id))
                .bind(3, std::string_view(title))
                .bind(4, description)
                .bind(5, std::string_view(status))
                .bind(6, std::string_view(created_at));
        });
}

void add_summary(RawDb& raw, const std::string& session_id, const std::string& content, const std::string& model_used,
                 const std::string& created_at) {
    // The id is built from the meeting's: "m1" gives "sum-m1", and a second call for that meeting
    // produces the same id again. The text goes into content, while the summary column stays
    // empty.
    run(raw,
        "INSERT INTO ai_summaries(id,session_id,summary,content,model_used,created_at) "
        "VALUES('sum-'||?1,?1,'',?2,?3,?4)",
        [&](sqlite::Statement& s) {
            s.bind(1, std::string_view(session_id))
                .bind(2, std::string_view(content))
                .bind(3, std::string_view(model_used))
                .bind(4, std::string_view(created_at));
        });
}

}  // namespace quorla::data::testing
