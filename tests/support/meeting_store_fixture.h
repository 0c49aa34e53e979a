#pragma once
// Command tests over a real meeting store: the App with the real dispatcher, a data folder of
// the test's own with its recordings and models folders, the Repository on a database in it,
// and a raw connection for what no Repository method does (damaging a row, breaking a table).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "data/repository.h"
#include "support/temp_dir.h"

namespace quorla::testing {

class MeetingStoreTest : public ::testing::Test {
protected:
    MeetingStoreTest();

    data::Repository& store() { return *m_state.repository; }
    app::AppState& state() { return m_state; }
    // The canonical recordings folder of the data folder.
    std::filesystem::path recordings() const;
    Result<Json> call(const std::string& name, Json args = Json::object()) {
        return harness.call(name, std::move(args));
    }

    // A finished meeting.
    void add_meeting(const std::string& id, const std::string& started_at = "2026-03-02T10:00:00+00:00",
                     std::optional<std::string> audio_path = std::nullopt);
    // Runs SQL on a second connection to the database file.
    void raw_sql(const std::string& sql);
    // Makes the database refuse the write `when` describes ("BEFORE DELETE ON sessions") with
    // `message` as its error.
    void refuse_write(const std::string& when, const std::string& message);
    bool meeting_exists(const std::string& id);

    // Marks the meeting as recording, processing or being re-transcribed.
    void mark_busy(const std::string& id) { m_state.recording->lock()->busy_sessions.insert(id); }
    void clear_busy(const std::string& id) { m_state.recording->lock()->busy_sessions.erase(id); }

    TempDir m_dir;
    AppHarness harness;

private:
    app::AppState& m_state;
    int m_triggers = 0;
};

}  // namespace quorla::testing
