/*
 * Runs a diagnostics store on time that stands still until a test moves it. The callbacks handed
 * over in open() read the atomics clock and start at the moment of the call, so a change made
 * after opening takes effect in the next store operation. Tests drive the store through its own
 * methods, feed it the details that crash() and hang() build, and then check either the file with
 * rows() or the next batch with events(). The callbacks point into the fixture, so they must not
 * run after it is destroyed.
 */
#pragma once
// A diagnostics store on a test folder with an injected clock, start time, OS text and pid, and
// a look at its file through a second connection.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "data/sqlite.h"
#include "diagnostics/diagnostics.h"
#include "support/temp_dir.h"

namespace quorla::diagnostics {

inline constexpr std::int64_t kDay = 86'400'000;

class DiagnosticsStore : public ::testing::Test {
protected:
    std::shared_ptr<Diagnostics> open(std::string collector = std::string(kCollectorUrl),
                                      DiagnosticsOptions options = {}) {
        // These fields replace whatever the caller put in options; the rest, such as a hang
        // source, is passed on.
        options.collector_url = std::move(collector);
        options.now_ms = [this] { return clock.load(); };
        options.process_start_ms = [this] { return start.load(); };
        options.os_version = [] { return std::optional<std::string>("12"); };
        options.pid = 4242;
        return Diagnostics::open(dir.path(), std::move(options));
    }
    // Rows of a query on the file itself, as text joined by "|".
    std::vector<std::string> rows(const std::string& sql) { return rows_of(dir.path(), sql); }
    static std::vector<std::string> rows_of(const std::filesystem::path& data_dir, const std::string& sql) {
        auto db = data::sqlite::Database::open((data_dir / "diagnostics.sqlite").string(), SQLITE_OPEN_READONLY);
        EXPECT_TRUE(db);
        (void)db->set_busy_timeout(std::chrono::seconds(5));  // the uploader may be writing
        auto statement = db->prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        std::vector<std::string> out;
        // A failing step ends the loop just as the last row does. A consent row with no time in
        // since comes out as 1|0|NULL.
        while (statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < statement->column_count(); ++i) {
                if (i) row += "|";
                auto text = statement->column_optional_text(i);
                row += text && *text ? **text
                                     : (statement->column_type(i) == SQLITE_NULL
                                            ? "NULL"
                                            : std::to_string(statement->column_int64(i).value_or(0)));
            }
            out.push_back(row);
        }
        return out;
    }
    std::vector<std::string> events(Diagnostics& diagnostics) {
        std::vector<std::string> out;
        for (const auto& [id, body] : diagnostics.pending().value_or(std::vector<PendingReport>{})) {
            out.push_back(body["event"].get<std::string>());
        }
        return out;
    }
    // The pid matches the one open() sets, so the crash belongs to the recorded launch if started
    // is near its start. Begin and end are the same moment.
    NativeDetails crash(std::string fingerprint, std::int64_t started, std::int64_t at) {
        NativeDetails native;
        native.launch = NativeLaunch{4242, started};
        native.fingerprint = std::move(fingerprint);
        native.report = NativeReport{.signal = 11, .exception = 0, .frames = std::nullopt};
        native.period_start = at;
        native.period_end = at;
        return native;
    }
    NativeDetails hang(std::string fingerprint, std::int64_t begin, std::int64_t end) {
        NativeDetails native;
        native.fingerprint = std::move(fingerprint);
        native.period_start = begin;
        native.period_end = end;
        return native;
    }

    testing::TempDir dir;
    std::atomic<std::int64_t> clock{1'780'000'000'000};
    std::atomic<std::int64_t> start{1'779'999'990'000};
};

}  // namespace quorla::diagnostics
