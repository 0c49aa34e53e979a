// Consent, remembered launches and the report queue of the diagnostics store.
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "diagnostics/diagnostics_fixture.h"
#include "diagnostics/system_facts.h"

namespace quorla::diagnostics {
namespace {

TEST_F(DiagnosticsStore, SchemaIsCreatedWithOneConsentRow) {
    auto diagnostics = open();
    ASSERT_TRUE(diagnostics->available());
    // The command-line tool prints the schema as the store's own SQL wrote it, line breaks and
    // spacing included, so a reformatted CREATE statement fails here too. The tool has to be
    // installed where the tests run.
    FILE* pipe = popen(("sqlite3 " + (dir.path() / "diagnostics.sqlite").string() + " .schema").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string schema;
    char buffer[1024];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) schema.append(buffer, n);
    pclose(pipe);
    EXPECT_EQ(schema,
              "CREATE TABLE consent (id INTEGER PRIMARY KEY CHECK (id=1), asked INTEGER NOT NULL, since INTEGER);\n"
              "CREATE TABLE pending (id TEXT PRIMARY KEY, queued INTEGER NOT NULL, body TEXT NOT NULL);\n"
              "CREATE TABLE native_seen (fingerprint TEXT PRIMARY KEY, period_end INTEGER NOT NULL);\n"
              "CREATE TABLE crash_launches (pid INTEGER NOT NULL, started INTEGER NOT NULL, build TEXT NOT NULL,\n"
              "os TEXT NOT NULL, arch TEXT NOT NULL, PRIMARY KEY(pid,started));\n");
    EXPECT_EQ(rows("SELECT * FROM consent"), std::vector<std::string>{"1|0|NULL"});
    open();  // opening again adds nothing
    EXPECT_EQ(rows("SELECT count(*) FROM consent"), std::vector<std::string>{"1"});
}

TEST_F(DiagnosticsStore, ConsentSequences) {
    auto diagnostics = open();
    EXPECT_EQ(diagnostics->consent(), (Consent{true, false, false}));
    EXPECT_EQ(diagnostics->set_consent(false).value(), (Consent{true, true, false}));

    const auto first_on = clock.load();
    EXPECT_EQ(diagnostics->set_consent(true).value(), (Consent{true, true, true}));
    clock += 1000;
    // A repeated yes keeps the first time in since. Moving it forward would shut out reports from
    // the period already agreed to.
    EXPECT_EQ(diagnostics->set_consent(true).value(), (Consent{true, true, true}));
    EXPECT_EQ(rows("SELECT since FROM consent"), std::vector<std::string>{std::to_string(first_on)});
    // Turning diagnostics on records the running process, so a later report can be matched to its
    // build. The repeated yes adds no second row, as pid and start together are the primary key.
    EXPECT_EQ(rows("SELECT pid, started, build, os, arch FROM crash_launches"),
              std::vector<std::string>{"4242|1779999990000|0.1.3|12|x86_64"});

    diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c1", start.load(), clock.load()));
    EXPECT_EQ(rows("SELECT count(*) FROM pending"), std::vector<std::string>{"2"});
    EXPECT_EQ(diagnostics->set_consent(false).value(), (Consent{true, true, false}));
    // Withdrawal empties the tables with reports, fingerprints and launches; the consent row
    // itself stays.
    for (const char* table : {"pending", "native_seen", "crash_launches"}) {
        EXPECT_EQ(rows(std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
    }
    clock += 1000;
    const auto third = clock.load();
    EXPECT_EQ(diagnostics->set_consent(true).value(), (Consent{true, true, true}));
    EXPECT_EQ(rows("SELECT since FROM consent"), std::vector<std::string>{std::to_string(third)});
    // Five calls of set_consent were made above, the repeated yes included.
    EXPECT_EQ(diagnostics->consent_generation(), 5u);
}

TEST_F(DiagnosticsStore, LaunchesKeepTheNewest128AndAnUnknownStartRecordsNone) {
    // A start of 0 stands for unknown. Consent is still saved, but without a start there is
    // nothing to match a crash against.
    start = 0;
    auto diagnostics = open();
    ASSERT_TRUE(diagnostics->set_consent(true));
    EXPECT_EQ(rows("SELECT count(*) FROM crash_launches"), std::vector<std::string>{"0"});
    // Starts 1,000,001 to 1,000,130 are recorded under one pid. That is two over the limit, so the
    // first two go and 1,000,003 is the smallest left.
    for (int i = 1; i <= 130; ++i) {
        start = 1'000'000 + i;
        ASSERT_TRUE(diagnostics->set_consent(true));
    }
    EXPECT_EQ(rows("SELECT count(*), min(started), max(started) FROM crash_launches"),
              std::vector<std::string>{"128|1000003|1000130"});
}

TEST_F(DiagnosticsStore, ACollectorLocationThatFailsItsChecksMeansNoDiagnostics) {
    // In order: plain http to a remote host, a query, a fragment, a user name, another scheme, and
    // text that is no URL.
    for (const char* location : {"http://example.com/v1/diagnostics", "https://x.example/v1/diagnostics?a=1",
                                 "https://x.example/v1/diagnostics#f", "https://user@x.example/v1/diagnostics",
                                 "ftp://x.example/v1/diagnostics", "not a url"}) {
        auto diagnostics = open(location);
        EXPECT_FALSE(diagnostics->available()) << location;
        EXPECT_EQ(diagnostics->consent(), (Consent{false, false, false}));
        EXPECT_EQ(diagnostics->set_consent(true).error(),
                  "Could not save your diagnostics preference. Please try again.");
        diagnostics->enqueue(DiagnosticsEvent::LaunchReady);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "diagnostics.sqlite")) << location;
    }
    // Plain http is accepted for the loopback host in these three spellings, so a collector can
    // run on the same machine.
    for (const char* location :
         {"http://localhost:9/v1/diagnostics", "http://127.0.0.1:9/v1/diagnostics", "http://[::1]:9/v1/diagnostics"}) {
        EXPECT_TRUE(open(location)->available()) << location;
    }
}

TEST(DiagnosticsOs, VersionTextOfDigitsAndDots) {
    EXPECT_EQ(os_text("12"), "12");
    EXPECT_EQ(os_text("14.6.1"), "14.6.1");
    EXPECT_EQ(os_text(""), "");
    EXPECT_EQ(os_text("12 bookworm"), "unknown");
    EXPECT_EQ(os_text("12a"), "unknown");
    EXPECT_EQ(os_text("1.2.3.4.5.6.7.8.9.10.11.1"), "unknown");  // 25 characters
    // With 24 characters this is at the limit. The closing dot is accepted because the characters
    // are checked, not the shape of a version.
    EXPECT_EQ(os_text("1.2.3.4.5.6.7.8.9.10.11."), "1.2.3.4.5.6.7.8.9.10.11.");
    EXPECT_EQ(os_text(std::nullopt), "unknown");
}

TEST(DiagnosticsProcess, StartTimeIsThisProcessesAndNotInTheFuture) {
    const auto started = process_start_ms();
    EXPECT_GT(started, 1'600'000'000'000);
    EXPECT_LE(started, now_ms());
    // The value must not drift between calls, since launches are stored and matched by it.
    EXPECT_EQ(process_start_ms(), started);
}

TEST_F(DiagnosticsStore, NothingIsQueuedWhileOffAndReportsHaveTheirKeysInOrder) {
    auto diagnostics = open();
    diagnostics->enqueue(DiagnosticsEvent::LaunchReady);
    EXPECT_EQ(rows("SELECT count(*) FROM pending"), std::vector<std::string>{"0"});
    // While diagnostics are off there is no value at all, which differs from the empty list of a
    // queue with nothing to send.
    EXPECT_FALSE(diagnostics->pending());
    ASSERT_TRUE(diagnostics->set_consent(true));
    diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
    auto batch = diagnostics->pending().value();
    ASSERT_EQ(batch.size(), 1u);
    const std::string id = batch[0].first;
    // The keys aren't in alphabetical order, so this holds only if the JSON type keeps the order
    // of insertion.
    EXPECT_EQ(to_compact_json(batch[0].second),
              R"({"id":")" + id + R"(","build":"0.1.3","os":"12","arch":"x86_64","event":"recording_saved"})");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
}

TEST_F(DiagnosticsStore, NativeReportRules) {
    auto diagnostics = open();
    ASSERT_TRUE(diagnostics->set_consent(true));
    const std::int64_t since = clock.load();
    // Eight days on, a crash can be older than a week and still lie after consent, so c-old is
    // refused for its age alone.
    clock += 8 * kDay;
    const std::int64_t now = clock.load();

    // The start decides: this one begins 1 ms before consent and is dropped although it ends after
    // it. The next one begins at the moment of consent and is kept.
    diagnostics->enqueue(DiagnosticsEvent::Hang, hang("h-before", since - 1, since + 10));
    diagnostics->enqueue(DiagnosticsEvent::Hang, hang("h-at", since, now));
    diagnostics->enqueue(DiagnosticsEvent::Hang, hang("h-backwards", now, now - 1));
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c-old", start.load(), now - 7 * kDay - 1));
    // The start in the report may be up to 1,000 ms away from the recorded one; 1,001 is too far.
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c-1001", start.load() + 1001, now));
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c-1000", start.load() - 1000, now));
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c-1000", start.load() - 1000, now));  // seen
    EXPECT_EQ(events(*diagnostics), (std::vector<std::string>{"hang", "crash"}));
    // A refused report leaves no fingerprint behind.
    EXPECT_EQ(rows("SELECT fingerprint FROM native_seen ORDER BY fingerprint"),
              (std::vector<std::string>{"c-1000", "h-at"}));

    // Of two launches of the same process id within a second, the nearer lends its build, OS and
    // architecture.
    {
        auto db = data::sqlite::Database::open((dir.path() / "diagnostics.sqlite").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db->execute("INSERT INTO crash_launches VALUES (4242, " + std::to_string(start.load() + 900) +
                                ", '0.0.9', '11', 'other')"));
    }
    // This start is 600 ms from the store's own launch and 300 ms from the one inserted at 900.
    // Both are within the limit, and the inserted one wins.
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c-near", start.load() + 600, now));
    auto batch = diagnostics->pending().value();
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[2].second["build"], "0.0.9");
    EXPECT_EQ(batch[2].second["arch"], "other");
    EXPECT_EQ(to_compact_json(batch[2].second["native"]), R"({"signal":11,"exception":0})");

    // A crash queued once stays queued once, also after diagnostics were turned off and on.
    ASSERT_TRUE(diagnostics->set_consent(false));
    // Turning off also cleared the fingerprints, so they can't refuse the repeat. This millisecond
    // does: the new consent begins at now + 1, and the crash happened at now.
    clock += 1;
    ASSERT_TRUE(diagnostics->set_consent(true));
    diagnostics->enqueue(DiagnosticsEvent::Crash, crash("c-near", start.load() + 600, now));
    EXPECT_EQ(events(*diagnostics), std::vector<std::string>{});
}

TEST_F(DiagnosticsStore, TheQueueKeepsTheNewest256AndBatchesSkipUnreadableRows) {
    auto diagnostics = open();
    ASSERT_TRUE(diagnostics->set_consent(true));
    // 257 reports are queued in total while the clock stands still, so this first one is the one
    // to go.
    diagnostics->enqueue(DiagnosticsEvent::LaunchReady);  // the oldest
    for (int i = 0; i < 256; ++i) diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
    EXPECT_EQ(rows("SELECT count(*) FROM pending"), std::vector<std::string>{"256"});
    EXPECT_EQ(rows("SELECT count(*) FROM pending WHERE body LIKE '%launch_ready%'"), std::vector<std::string>{"0"});
    {
        auto db = data::sqlite::Database::open((dir.path() / "diagnostics.sqlite").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db->execute("UPDATE pending SET body = 'not json' WHERE rowid = (SELECT min(rowid) FROM pending)"));
    }
    auto batch = diagnostics->pending().value();
    EXPECT_EQ(batch.size(), 15u);  // 16 read, the damaged one left out
    // The reports in the batch go, 256 - 15 = 241; the damaged row isn't among them and stays.
    diagnostics->remove_sent(batch);
    EXPECT_EQ(rows("SELECT count(*) FROM pending"), std::vector<std::string>{"241"});
}

TEST_F(DiagnosticsStore, ReportsOlderThanAWeekAreNotHandedOutAndGoAtTheNextQueueing) {
    auto diagnostics = open();
    ASSERT_TRUE(diagnostics->set_consent(true));
    diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
    // One millisecond past a week hides the report from pending(). After the next enqueue the
    // count is 1 and not 2, so the old row is gone by then.
    clock += 7 * kDay + 1;
    EXPECT_TRUE(diagnostics->pending().value().empty());
    diagnostics->enqueue(DiagnosticsEvent::RecordingFailed);
    EXPECT_EQ(rows("SELECT count(*) FROM pending"), std::vector<std::string>{"1"});
    EXPECT_EQ(events(*diagnostics), std::vector<std::string>{"recording_failed"});
}

}  // namespace
}  // namespace quorla::diagnostics
