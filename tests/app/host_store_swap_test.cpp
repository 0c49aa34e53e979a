// The store's file replaced under the running test host, as a backup restore or a sync app does
// it (a file renamed over it) or taken away: the host says so, refuses to write into the file it
// has open and keeps the edits made meanwhile, naming them; they land in the file the user
// chooses, or at the next start when the host is ended first.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "data/repository.h"
#include "host_process.h"
#include "support/temp_dir.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDate = "2026-05-01T10:00:00+00:00";
constexpr const char* kReplaced =
    "The meeting database was replaced by another file while Quorla was running. Quorla keeps this change until you "
    "choose which file to use.";

fs::path store_path(const fs::path& data) { return data / "velmo_quint.db"; }

// A store at `path` with the meeting "m1" under `title`.
void seed(const fs::path& path, const std::string& title) {
    fs::create_directories(path.parent_path());
    auto store = data::Repository::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->insert_session(
        {.id = "m1", .title = title, .started_at = kDate, .ended_at = kDate, .status = "ready"}, false));
}

std::string stored_title(const fs::path& path) {
    auto store = data::Repository::open(path);
    EXPECT_TRUE(store) << store.error();
    if (!store) return {};
    auto session = (*store)->get_session("m1");
    return session && *session ? (*session)->title : "(none)";
}

// What the host answers about the store's path once it has looked (it looks every second).
Json replaced_state(HostProcess& host) {
    Json state;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        state = host.invoke("get_store_replaced").value();
        if (!state.is_null()) break;
        std::this_thread::sleep_for(100ms);
    }
    return state;
}

bool kept_edits_landed(HostProcess& host) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        Json kept = host.invoke("get_kept_edits").value();
        if (kept["edits"].empty() && kept["refused"].empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A rename after the swap: refused, not answered as saved, and kept under the meeting's name.
void rename_is_kept(HostProcess& host) {
    auto renamed = host.invoke("rename_session", {{"sessionId", "m1"}, {"newTitle", "Written after the swap"}});
    ASSERT_FALSE(renamed) << renamed->dump();
    EXPECT_EQ(renamed.error(), kReplaced);
    Json kept = host.invoke("get_kept_edits").value();
    ASSERT_EQ(kept["edits"].size(), 1u) << kept.dump();
    EXPECT_EQ(kept["edits"][0]["title"], "Open file");
}

TEST(HostStoreSwap, ABackupRenamedOverTheStoreIsOpenedOnRequestWithTheEditsMadeSince) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_NO_FATAL_FAILURE(seed(store_path(data), "Open file"));
    ASSERT_NO_FATAL_FAILURE(seed(dir.path() / "backup.db", "From the backup"));
    auto host = HostProcess::start(data);
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ((*host)->invoke("get_store_replaced").value(), nullptr);

    fs::rename(dir.path() / "backup.db", store_path(data));
    EXPECT_EQ(replaced_state(**host), (Json{{"path", store_path(data).string()}, {"missing", false}}));
    ASSERT_NO_FATAL_FAILURE(rename_is_kept(**host));
    // Nothing went into the file now at the path either.
    EXPECT_EQ(stored_title(store_path(data)), "From the backup");

    EXPECT_EQ((*host)->invoke("open_replaced_store").value(), nullptr);
    EXPECT_TRUE(kept_edits_landed(**host));
    EXPECT_EQ((*host)->invoke("get_session", {{"sessionId", "m1"}}).value()["title"], "Written after the swap");
    EXPECT_EQ((*host)->invoke("get_store_replaced").value(), nullptr);
    (void)(*host)->stop();
    EXPECT_EQ(stored_title(store_path(data)), "Written after the swap");
}

TEST(HostStoreSwap, ADeletedStoreIsPutBackWithEverythingSavedBeforeAndTheEditsMadeSince) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_NO_FATAL_FAILURE(seed(store_path(data), "Open file"));
    auto host = HostProcess::start(data);
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(
        (*host)->invoke("save_meeting_notes", {{"sessionId", "m1"}, {"text", "Saved before"}, {"revision", 0}}));

    fs::remove(store_path(data));
    EXPECT_EQ(replaced_state(**host), (Json{{"path", store_path(data).string()}, {"missing", true}}));
    ASSERT_NO_FATAL_FAILURE(rename_is_kept(**host));
    // With no file there, there is nothing to open.
    EXPECT_FALSE((*host)->invoke("open_replaced_store"));

    EXPECT_EQ((*host)->invoke("put_back_store").value(), (Json{{"aside", nullptr}}));
    EXPECT_TRUE(kept_edits_landed(**host));
    (void)(*host)->stop();
    auto store = data::Repository::open(store_path(data));
    ASSERT_TRUE(store) << store.error();
    auto session = (*store)->get_session("m1").value().value();
    EXPECT_EQ(session.title, "Written after the swap");
    EXPECT_EQ(session.notes, "Saved before");
}

// Ended by a logout before the user answered: the next start lands the kept edit in the file at
// the path and says so.
TEST(HostStoreSwap, AnEditKeptAfterTheSwapLandsInTheNewFileAtTheNextStart) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_NO_FATAL_FAILURE(seed(store_path(data), "Open file"));
    ASSERT_NO_FATAL_FAILURE(seed(dir.path() / "backup.db", "From the backup"));
    auto host = HostProcess::start(data);
    ASSERT_TRUE(host) << host.error();
    // Once its answer comes, the host has opened the store.
    ASSERT_EQ((*host)->invoke("get_store_replaced").value(), nullptr);
    fs::rename(dir.path() / "backup.db", store_path(data));
    ASSERT_FALSE(replaced_state(**host).is_null());
    ASSERT_NO_FATAL_FAILURE(rename_is_kept(**host));
    (*host)->process().signal(SIGTERM);
    ASSERT_TRUE((*host)->process().wait(20s).has_value()) << (*host)->process().err();

    auto next = HostProcess::start(data);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)->invoke("get_store_notice").value(),
              "Quorla recovered edits that were not saved when it last closed. Saved now: the new name of \u201cOpen "
              "file\u201d.");
    (void)(*next)->stop();
    EXPECT_EQ(stored_title(store_path(data)), "Written after the swap");
}

}  // namespace
}  // namespace quorla::testing
