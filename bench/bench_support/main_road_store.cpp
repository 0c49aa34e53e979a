/*
 * Fills a data folder with meetings and writes a plain page of the same passages to compare with.
 * The bulk of the meetings goes in as raw SQL in one transaction, after the store has been opened
 * once to set up the database. The model and settings come next, then the long meetings through
 * the repository, so each seeding step relies on the one before it. Both the seeded passages and
 * the bare page take their words from passage_text, which keeps the two comparable.
 */
#include "bench_support/main_road_store.h"

#include <chrono>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "core/time.h"
#include "data/repository.h"
#include "data/sqlite.h"

namespace quorla::bench {

namespace {

std::string passage_text(int i) {
    return fmt::format("Passage {}: we went through the budget, the hiring plan and the release dates.", i + 1);
}

// `minutes_ago` sets the place in the list: the smaller it is, the newer the meeting. The session
// row is inserted before the passages that refer to its id.
Status seed_passages(data::Repository& store, const std::string& id, const LongMeeting& meeting, int minutes_ago) {
    const auto start = std::chrono::system_clock::now() - std::chrono::minutes(minutes_ago);
    data::Session session{.id = id,
                          .title = meeting.title,
                          .started_at = format_rfc3339(start),
                          .ended_at = format_rfc3339(start + std::chrono::minutes(1)),
                          .status = "ready"};
    if (auto inserted = store.insert_session(session, false); !inserted) return inserted;
    std::vector<data::TranscriptSegment> segments;
    // Passages start 3 s apart and last 2.9 s, so passage 2 covers 6000 to 8900 ms, and the
    // speakers go round from 1 to 3. Padding the number to five digits keeps ids in passage order
    // when sorted as text, which holds for the longest meeting's last number, 19999.
    for (int i = 0; i < meeting.passages; ++i)
        segments.push_back({.id = fmt::format("{}-{:05}", id, i),
                            .session_id = id,
                            .start_ms = static_cast<std::uint64_t>(i) * 3000,
                            .end_ms = static_cast<std::uint64_t>(i) * 3000 + 2900,
                            .text = passage_text(i),
                            .is_final = true,
                            .speaker_id = fmt::format("speaker-{}", 1 + i % 3)});
    return store.replace_transcript(id, segments);
}

}  // namespace

Status seed_meetings(const std::filesystem::path& data, int count) {
    std::filesystem::create_directories(data);
    const auto path = data / "velmo_quint.db";
    // Opened only for its effect: the connection below lacks SQLITE_OPEN_CREATE and its inserts
    // need the tables, so the database must exist first. This store goes out of scope before the
    // second connection is opened.
    if (auto store = data::Repository::open(path); !store) return std::unexpected(store.error());
    auto db = data::sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(db.error());
    // Without an explicit transaction SQLite commits each insert by itself, which is slow for
    // 10,000 meetings and their 3,334 summaries. An early return below leaves before COMMIT, so a
    // failed seeding does not keep half of its rows.
    if (auto begun = db->execute("BEGIN"); !begun) return begun;
    auto meeting = db->prepare(
        "INSERT INTO sessions (id, title, started_at, ended_at, status, notes, audio_mode) "
        "VALUES (?1, ?2, ?3, ?3, 'ready', ?4, 'both')");
    auto summary = db->prepare(
        "INSERT INTO ai_summaries (id, session_id, summary, model_used, created_at) VALUES (?1, ?2, ?3, 'bench', ?4)");
    if (!meeting) return std::unexpected(meeting.error());
    if (!summary) return std::unexpected(summary.error());
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
        // The number in hexadecimal fills the first group, which makes each id distinct: meeting
        // 255 gets 000000ff.
        const auto id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
        // Meeting 0 is an hour old and each later one an hour older, so 10,000 of them reach back
        // about 417 days.
        const auto at = format_rfc3339(now - std::chrono::hours(1 + i));
        // Meetings 0, 97, 194 and so on carry the rare text: 104 of 10,000.
        const std::string_view notes = i % 97 == 0 ? "Talked about the quarterly zephyr plan." : "Agenda and decisions";
        meeting->reset();
        meeting->bind(1, std::string_view(id))
            .bind(2, std::string_view(fmt::format("Meeting {}", i)))
            .bind(3, std::string_view(at))
            .bind(4, notes);
        if (auto ran = meeting->run(); !ran) return std::unexpected(ran.error());
        if (i % 3 != 0) continue;
        summary->reset();
        summary->bind(1, std::string_view(id + "-s"))
            .bind(2, std::string_view(id))
            .bind(3, std::string_view("Decisions and next steps."))
            .bind(4, std::string_view(at));
        if (auto ran = summary->run(); !ran) return std::unexpected(ran.error());
    }
    return db->execute("COMMIT");
}

// The meetings come first because seed_meetings creates the folder and the database used here. The
// settings are read, changed in one field and written back, so the others keep their values.
Status seed_returning_user(const std::filesystem::path& data, const std::filesystem::path& model, int meetings) {
    if (auto seeded = seed_meetings(data, meetings); !seeded) return seeded;
    std::filesystem::create_directories(data / "models");
    // Without overwrite_existing, copy_file would throw when the folder already holds a model.
    std::filesystem::copy_file(model, data / "models" / "ggml-tiny.bin",
                               std::filesystem::copy_options::overwrite_existing);
    auto store = data::Repository::open(data / "velmo_quint.db");
    if (!store) return std::unexpected(store.error());
    auto settings = (*store)->get_settings();
    if (!settings) return std::unexpected(settings.error());
    // Has to name the model whose file was copied above.
    settings->model = data::WhisperModel::Tiny;
    return (*store)->update_settings(*settings);
}

// At 15, 10 and 5 minutes old, the three long meetings are all newer than the newest bulk meeting,
// which is an hour old, and the day-long one comes first.
Status seed_main_road(const std::filesystem::path& data, const std::filesystem::path& model) {
    if (auto seeded = seed_returning_user(data, model, 10'000); !seeded) return seeded;
    auto store = data::Repository::open(data / "velmo_quint.db");
    if (!store) return std::unexpected(store.error());
    if (auto seeded = seed_passages(**store, "6f1c0000-0000-4000-8000-000000000050", kOrdinary, 15); !seeded)
        return seeded;
    if (auto seeded = seed_passages(**store, "6f1c0000-0000-4000-8000-000000005000", kFourHours, 10); !seeded)
        return seeded;
    return seed_passages(**store, "6f1c0000-0000-4000-8000-000000020000", kDayLong, 5);
}

// Times and speakers follow the same 3 s and three-speaker pattern as seed_passages. Minutes are
// not carried into hours: passage 1250 starts at 3750 s and shows 62:30. The text goes in
// unescaped, which works because passage_text contains no markup characters.
std::string bare_page(int passages) {
    std::string html = fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
        "<body data-rows=\"{}\" style=\"margin:0;font:13px sans-serif;background:#fffefb\">",
        passages);
    for (int i = 0; i < passages; ++i)
        html += fmt::format("<p>{}:{:02} Speaker {}<br>{}</p>", i * 3 / 60, i * 3 % 60, 1 + i % 3, passage_text(i));
    return html + "</body></html>";
}

}  // namespace quorla::bench
