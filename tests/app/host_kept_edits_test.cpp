// Edits the store refused, kept by the test host, outlive its process: the host is ended with
// SIGTERM (as a logout ends it) or SIGKILL after each edit was answered as kept, under another
// program's write lock or on a small disk filled to its last byte; the next start lands them
// and its first notice says so. A damaged file of kept edits is named and never stops a start.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/repository.h"
#include "data/sqlite.h"
#include "host_process.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDate = "2026-05-01T10:00:00+00:00";

fs::path store_path(const fs::path& data) { return data / "velmo_quint.db"; }

// "Budget review" with notes, a summary, an action item and a passage.
void seed(const fs::path& data) {
    fs::create_directories(data);
    auto store = data::Repository::open(store_path(data));
    ASSERT_TRUE(store) << store.error();
    data::Repository& s = **store;
    ASSERT_TRUE(s.insert_session(
        {.id = "m1", .title = "Budget review", .started_at = kDate, .ended_at = kDate, .status = "ready"}, false));
    data::ActionItem item{.id = "a1", .session_id = "m1", .title = "Send figures", .created_at = kDate};
    data::AISummary summary{
        .id = "sum-m1", .session_id = "m1", .content = "Generated", .model_used = "m", .created_at = kDate};
    ASSERT_TRUE(s.save_summary_with_items_version(summary, {item}, data::SummaryExpectation::unchecked()));
    ASSERT_TRUE(s.replace_transcript("m1", {data::TranscriptSegment{.id = "s1",
                                                                    .session_id = "m1",
                                                                    .start_ms = 0,
                                                                    .end_ms = 1000,
                                                                    .text = "Hello there.",
                                                                    .is_final = true,
                                                                    .speaker_id = "SPEAKER_00"}}));
}

struct Editor {
    const char* what;
    const char* command;
    Json args;
    std::function<std::string(data::Repository&)> stored;
    std::string want;
};

// Long enough that its write needs pages the store's journal does not have yet: on a full disk
// it is refused however much room the journal had from earlier writes.
const std::string kNotes = "Agreed: 40k. " + std::string(700'000, '-');

std::vector<Editor> editors() {
    return {
        {"notes",
         "save_meeting_notes",
         {{"sessionId", "m1"}, {"text", kNotes}, {"revision", 0}},
         [](data::Repository& s) { return s.get_session("m1").value().value().notes; },
         kNotes},
        {"summary",
         "save_edited_summary",
         {{"sessionId", "m1"}, {"summaryId", "sum-m1"}, {"content", "Edited text"}, {"expectedDate", kDate}},
         [](data::Repository& s) { return s.get_summary("m1").value().value().content; },
         "Edited text"},
        {"action item",
         "update_action_item",
         {{"item",
           {{"id", "a1"},
            {"session_id", "m1"},
            {"title", "Send the figures"},
            {"priority", "High"},
            {"status", "Pending"},
            {"created_at", kDate}}}},
         [](data::Repository& s) { return s.get_action_items(std::nullopt, std::nullopt).value().at(0).title; },
         "Send the figures"},
        {"passage",
         "edit_transcript_segment",
         {{"sessionId", "m1"}, {"segmentId", "s1"}, {"text", "Hello, all."}, {"revision", 0}},
         [](data::Repository& s) { return s.get_segments("m1").value().at(0).text; },
         "Hello, all."},
        {"speaker name",
         "rename_speaker",
         {{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", "Dana"}},
         [](data::Repository& s) { return s.get_segments("m1").value().at(0).speaker_name.value_or(""); },
         "Dana"},
        {"meeting name",
         "rename_session",
         {{"sessionId", "m1"}, {"newTitle", "Budget review, final"}},
         [](data::Repository& s) { return s.get_session("m1").value().value().title; },
         "Budget review, final"},
    };
}

// The notice of a start that landed every editor's kept edit.
constexpr const char* kAllSaved =
    "Quorla recovered edits that were not saved when it last closed. Saved now: notes of \u201cBudget review\u201d, "
    "the summary of \u201cBudget review\u201d, the new name of \u201cBudget review\u201d, a speaker name, a "
    "transcript passage, an action item.";

// Another program's write lock on the store, held until reset.
struct HeldLock {
    explicit HeldLock(const fs::path& data) {
        auto other = data::sqlite::Database::open(store_path(data).string(), SQLITE_OPEN_READWRITE);
        EXPECT_TRUE(other) << other.error();
        if (!other) return;
        db.emplace(std::move(*other));
        EXPECT_TRUE(db->execute("BEGIN IMMEDIATE"));
    }
    ~HeldLock() {
        if (db) (void)db->execute("COMMIT");
    }
    std::optional<data::sqlite::Database> db;
};

// Each editor's edit, refused and answered as kept, then the host ended by `signal`.
void edit_then_end(HostProcess& host, int signal) {
    for (const Editor& editor : editors()) {
        SCOPED_TRACE(editor.what);
        auto answer = host.invoke(editor.command, editor.args);
        ASSERT_FALSE(answer) << answer->dump();
    }
    auto kept = host.invoke("get_kept_edits");
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ((*kept)["edits"].size(), editors().size()) << kept->dump();
    host.process().signal(signal);
    ASSERT_TRUE(host.process().wait(20s).has_value()) << host.process().err();
}

void expect_landed_at_the_next_start(const fs::path& data) {
    auto host = HostProcess::start(data);
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ((*host)->invoke("get_store_notice").value(), kAllSaved);
    auto kept = (*host)->invoke("get_kept_edits");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE((*kept)["edits"].empty() && (*kept)["refused"].empty()) << kept->dump();
    (void)(*host)->stop();
    auto store = data::Repository::open(store_path(data));
    ASSERT_TRUE(store) << store.error();
    for (const Editor& editor : editors()) EXPECT_EQ(editor.stored(**store), editor.want) << editor.what;
    // Nothing is said twice: the next start has nothing to recover.
    auto again = HostProcess::start(data);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->invoke("get_store_notice").value(), nullptr);
    (void)(*again)->stop();
}

TEST(HostKeptEdits, UnderALockEveryEditorsKeptEditOutlivesSigtermAndSigkill) {
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        TempDir dir;
        const fs::path data = dir.path() / "data";
        ASSERT_NO_FATAL_FAILURE(seed(data));
        auto host = HostProcess::start(data);
        ASSERT_TRUE(host) << host.error();
        {
            HeldLock lock(data);
            ASSERT_NO_FATAL_FAILURE(edit_then_end(**host, signal));
        }
        ASSERT_NO_FATAL_FAILURE(expect_landed_at_the_next_start(data));
    }
}

// Needs a small disk for the data folder: a tmpfs that the test, run again in a private mount
// namespace, mounts over it.
TEST(HostKeptEdits, OnAFullDiskEveryEditorsKeptEditOutlivesSigterm) {
    if (!in_private_mounts()) return run_in_private_mounts();
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(seed(data));
    auto host = HostProcess::start(data);
    ASSERT_TRUE(host) << host.error();
    // The host answers once its set-up is over, which sets the room for kept edits aside: a
    // disk filled before that leaves them none, as a disk full at the start would.
    ASSERT_TRUE((*host)->invoke("get_kept_edits")) << "the host does not answer";
    fill_to_last_byte(data);
    ASSERT_NO_FATAL_FAILURE(edit_then_end(**host, SIGTERM));
    free_filled(data);
    ASSERT_NO_FATAL_FAILURE(expect_landed_at_the_next_start(data));
    ::umount2(data.c_str(), MNT_DETACH);
}

// A file of kept edits that is not whole (a disk's fault, a stray write) is named at the start,
// set aside for the user, and the start goes on.
TEST(HostKeptEdits, ADamagedFileOfKeptEditsIsNamedAndTheStartGoesOn) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_NO_FATAL_FAILURE(seed(data));
    const fs::path journal = data / "velmo_quint.db-kept";
    {
        std::ofstream out(journal, std::ios::binary);
        out << std::string(4096, 'x');
    }
    auto host = HostProcess::start(data);
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ((*host)->invoke("get_store_notice").value(),
              "The file of unsaved edits " + journal.string() +
                  " could not be read (neither of its two copies is whole), so the edits Quorla kept in it when it "
                  "last ran could not be recovered. It was set aside as " +
                  journal.string() + ".damaged.");
    EXPECT_TRUE(fs::exists(journal.string() + ".damaged"));
    // The start made a new one and keeps edits in it.
    {
        HeldLock lock(data);
        EXPECT_FALSE((*host)->invoke("rename_session", {{"sessionId", "m1"}, {"newTitle", "Kept"}}));
        (*host)->process().signal(SIGKILL);
        ASSERT_TRUE((*host)->process().wait(20s).has_value());
    }
    auto next = HostProcess::start(data);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)->invoke("get_store_notice").value(),
              "Quorla recovered edits that were not saved when it last closed. Saved now: the new name of "
              "\u201cBudget review\u201d.");
    (void)(*next)->stop();
}

}  // namespace
}  // namespace quorla::testing
