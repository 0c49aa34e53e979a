// Start-up: the data folder, the order of the steps, the failures that end it and its log lines.
#include "app/setup.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "support/app_harness.h"
#include "core/log.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "platform/app_dirs.h"
#include "support/piped_process.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using testing::AppHarness;
using ::testing::ElementsAre;
using testing::ScopedEnv;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a match with 0700 also
    // says that none of those is set.
    return info.st_mode & 07777;
}

// The order of the members matters. The folder is named and the variable set before the harness is
// built, and the harness is destroyed first, while its folder and environment are still in place.
// The path has two missing levels above it, so a start must create parents too.
class Setup : public ::testing::Test {
protected:
    testing::TempDir temp;
    std::filesystem::path data_dir = temp / "nested" / "parents" / "data";
    ScopedEnv env{"VELMO_QUINT_DATA_DIR", data_dir.string()};
    AppHarness harness;
};

TEST_F(Setup, CreatesThePrivateDataFolderWithItsSubfoldersAndDatabase) {
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(mode_of(data_dir), 0700u);
    for (const char* name : {"recordings", "models", "logs"})
        EXPECT_TRUE(std::filesystem::is_directory(data_dir / name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "velmo_quint.db"));
    // An ASSERT, because the checks that follow use the state and cannot go on without it.
    ASSERT_NE(harness.app.try_state(), nullptr);
    EXPECT_EQ(harness.app.state().data_dir, data_dir);
    EXPECT_TRUE(harness.app.state().repository);
    EXPECT_EQ(harness.call("get_app_data_dir").value(), Json(data_dir.string()));
}

TEST_F(Setup, NarrowsAWidenedDataFolderAtEveryStart) {
    // Creating a folder that already exists leaves its mode alone, so start-up has to set the mode
    // separately. The 0755 is set with chmod, which the umask does not affect.
    std::filesystem::create_directories(data_dir);
    ::chmod(data_dir.c_str(), 0755);
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(mode_of(data_dir), 0700u);
}

TEST_F(Setup, DataFolderThatCannotBeCreatedEndsStartupWithTheSystemText) {
    // The file takes the place of the first folder on the path, so creating anything below it
    // fails with the system's "Not a directory", which the sentence quotes in brackets.
    std::ofstream(temp / "nested") << "a file where a folder belongs";
    auto started = harness.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Quorla cannot create its data folder " + data_dir.string() +
                                   " (Not a directory). Make sure nothing else has that name and there is space for "
                                   "it, or choose another folder with VELMO_QUINT_DATA_DIR, then start Quorla again.");
    EXPECT_EQ(harness.app.try_state(), nullptr);
}

// A store that cannot be used ends the start with a sentence naming the file, which stays as
// it was.
TEST_F(Setup, AStoreThatCannotBeOpenedEndsStartupWithASentenceNamingIt) {
    const auto database = data_dir / "velmo_quint.db";
    const std::string advice =
        " Quorla has left the file unchanged: restore it from a backup, or move it out of the folder and Quorla "
        "starts with a new, empty meeting store.";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    // The database path is the same in every case; only what stands there differs. The sentences
    // differ as well, since the advice depends on the cause: a backup helps with a damaged file,
    // but not with a folder or another program's database.
    const Case cases[] = {
        {"not a database", [&] { std::ofstream(database, std::ios::binary) << std::string(4096, 'x'); },
         "The file " + database.string() + " is not a meeting database Quorla can read." + advice},
        {"damaged",
         [&] {
             {
                 // The inner block closes the store before its file is overwritten, so no open
                 // connection can write good pages back over the damage.
                 auto store = data::Repository::open(database);
                 ASSERT_TRUE(store) << store.error();
             }
             // The schema's pages, past the header's page, overwritten.
             std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
             // The first 4096 bytes stay, so the file still has a valid SQLite header. That is
             // what separates "damaged" from the case above, where the header itself is wrong. The
             // next eight pages, 32768 bytes, are overwritten.
             file.seekp(4096);
             file << std::string(8 * 4096, '\x5a');
         },
         "The meeting database " + database.string() + " is damaged, so Quorla cannot read it." + advice},
        {"another program's",
         [&] {
             // A sound database with a table Quorla does not have. It opens without error, so only
             // a look at its contents can tell that it is not a meeting store.
             auto other = data::sqlite::Database::open(database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             ASSERT_TRUE(other && other->execute("CREATE TABLE bookmarks(url TEXT)"));
         },
         database.string() +
             " holds another program's database, not Quorla's meetings. Quorla has left it unchanged: move it out of "
             "this folder, then start Quorla again to begin a new meeting store."},
        {"a folder", [&] { std::filesystem::create_directory(database); },
         "The meeting database " + database.string() +
             " is a folder, not a file, so Quorla cannot open it. Move the folder out of the data folder and Quorla "
             "starts with a new, empty meeting store."},
        // Opening through it would create a store wherever the link points.
        {"a link to nothing",
         [&] { std::filesystem::create_symlink(data_dir.parent_path() / "elsewhere.db", database); },
         "The meeting database " + database.string() + " is a link to " +
             (data_dir.parent_path() / "elsewhere.db").string() +
             ", which does not exist, so Quorla has not created a meeting store there. Restore the file the link "
             "points to, or remove the link and Quorla starts with a new, empty meeting store."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data_dir.parent_path() / "elsewhere.db");
        // Each case starts from an empty data folder. remove_all deletes a link and not its
        // target, so the target outside the folder is removed on its own first.
        std::filesystem::remove_all(data_dir);
        std::filesystem::create_directories(data_dir);
        c.make();
        // What stands in the store's place: a file's bytes, or a folder as it is.
        auto bytes = [&] {
            if (std::filesystem::is_directory(database)) return std::string("(a folder)");
            std::ifstream file(database, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(file)), {});
        };
        // For the link to nothing the file cannot be opened and this is empty, which is why the
        // target is also checked for by name after each start.
        const std::string before = bytes();
        // As the tests start, and as the desktop does, with the store opened ahead of setup.
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "opened ahead" : "opened in setup");
            // The second start meets the same file the first one refused, so the sentence must
            // also hold when the user simply tries again.
            AppHarness fresh;
            auto started = ahead ? fresh.start_with_store_opened_ahead() : fresh.start();
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(), c.error);
            EXPECT_EQ(bytes(), before);
            EXPECT_FALSE(std::filesystem::exists(data_dir.parent_path() / "elsewhere.db"));
        }
    }
}

// An empty file in the store's place becomes a new store, and the first window is told so once;
// a store made where there was none says nothing.
TEST_F(Setup, AnEmptyStoreFileBecomesANewStoreThatTheFirstWindowIsToldOf) {
    const auto database = data_dir / "velmo_quint.db";
    std::filesystem::create_directories(data_dir);
    // Opening the stream for writing creates the file, and closing it at once leaves it at zero
    // bytes.
    std::ofstream(database, std::ios::binary).close();
    ASSERT_TRUE(harness.start());
    // The file has grown, so the schema was written into it and the store is not just held in
    // memory.
    EXPECT_GT(std::filesystem::file_size(database), 0u);
    EXPECT_EQ(
        harness.call("get_store_notice").value(),
        "The meeting database " + database.string() +
            " was an empty file, so Quorla has started a new, empty meeting store in it. If your meetings were in "
            "it, restore the file from a backup while Quorla is closed.");
    // Reading the notice takes it away, so a second window or a reload does not show it again.
    EXPECT_EQ(harness.call("get_store_notice").value(), nullptr) << "told once";

    testing::TempDir other;
    // The folder below other does not exist yet, so this start creates its store from nothing and
    // has no notice to give.
    ScopedEnv fresh_dir{"VELMO_QUINT_DATA_DIR", (other / "data").string()};
    AppHarness fresh;
    ASSERT_TRUE(fresh.start());
    EXPECT_EQ(fresh.call("get_store_notice").value(), nullptr);
}

// The desktop opens the store on a thread of its own while its window and page start, and setup
// takes that store: opened once, off the setup's thread, the one the commands then use, and an
// empty file in its place is told of as when setup opens it.
TEST_F(Setup, AStoreOpenedAheadIsTheOneSetupTakes) {
    const auto database = data_dir / "velmo_quint.db";
    std::filesystem::create_directories(data_dir);
    std::ofstream(database, std::ios::binary).close();
    auto hooks = app::default_startup_hooks();
    std::mutex guard;
    std::vector<std::thread::id> opened_on;
    // The original function is copied into the capture before the hook is replaced. Calling
    // hooks.open_repository from inside would reach this lambda again and never end.
    hooks.open_repository = [&, open = hooks.open_repository](const std::filesystem::path& path) {
        {
            // The lock covers the list alone and is released before the store is opened, so a slow
            // opening does not hold up a thread that wants to read the list.
            std::lock_guard lock(guard);
            opened_on.push_back(std::this_thread::get_id());
        }
        return open(path);
    };
    ASSERT_TRUE(harness.start_with_store_opened_ahead(hooks));
    {
        std::lock_guard lock(guard);
        // Two entries would mean that setup opened the store again instead of taking the one made
        // ahead. The ASSERT also guards the index below.
        ASSERT_EQ(opened_on.size(), 1u);
        EXPECT_NE(opened_on[0], std::this_thread::get_id());
    }
    EXPECT_EQ(
        harness.call("get_store_notice").value(),
        "The meeting database " + database.string() +
            " was an empty file, so Quorla has started a new, empty meeting store in it. If your meetings were in "
            "it, restore the file from a backup while Quorla is closed.");
    // A meeting written to the file is what the commands read.
    {
        // A second connection writes to the file by its path. The commands can see the row only if
        // the store they use stands on that same file, so this rules out a start that took some
        // other store.
        auto raw = data::sqlite::Database::open(database.string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(raw) << raw.error();
        ASSERT_TRUE(
            raw->execute("INSERT INTO sessions(id, title, started_at, status) "
                         "VALUES ('m1', 'Kick-off', '2026-01-01T10:00:00+00:00', 'ready')"));
    }
    auto sessions = harness.call("get_sessions", Json{{"limit", 10}});
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u) << sessions->dump();
    EXPECT_EQ((*sessions)[0]["title"], "Kick-off");
}

// A delete cut off by the end of the process leaves the meeting's recording set aside as
// "<id>.wav.deleting": before the row went (the meeting is there, so its recording comes back) or
// after (the meeting is gone, so its recording goes). A link under such a name is never followed.
TEST_F(Setup, ARecordingLeftSetAsideByACutOffDeleteFollowsItsMeeting) {
    const auto recordings = data_dir / "recordings";
    std::filesystem::create_directories(recordings);
    {
        // The store lives in this block alone, so it is closed before start-up opens the same
        // file.
        auto store = data::Repository::open(data_dir / "velmo_quint.db");
        ASSERT_TRUE(store) << store.error();
        data::Session kept;
        kept.id = "kept";
        kept.title = "Budget review";
        kept.started_at = "2026-03-02T10:00:00+00:00";
        kept.ended_at = kept.started_at;
        // The row names "kept.wav", but only "kept.wav.deleting" is on the disk when the start
        // begins. Start-up has to give the file its old name back, or the meeting would point at a
        // recording that is not there.
        kept.audio_path = (recordings / "kept.wav").string();
        ASSERT_TRUE((*store)->insert_session(kept, false));
    }
    auto write = [](const std::filesystem::path& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    auto read = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    write(recordings / "kept.wav.deleting", "RIFF the meeting's audio");
    write(recordings / "gone.wav.deleting", "RIFF a deleted meeting's audio");
    const auto outside = temp / "outside.wav";
    write(outside, "RIFF not ours");
    // No meeting goes with "planted", so by its name alone it would be handled like "gone". Its
    // target lies outside the recordings folder and must keep its bytes.
    std::filesystem::create_symlink(outside, recordings / "planted.wav.deleting");

    ASSERT_TRUE(harness.start());
    EXPECT_EQ(read(recordings / "kept.wav"), "RIFF the meeting's audio");
    EXPECT_FALSE(std::filesystem::exists(recordings / "kept.wav.deleting"));
    EXPECT_FALSE(std::filesystem::exists(recordings / "gone.wav.deleting"));
    EXPECT_FALSE(std::filesystem::exists(recordings / "gone.wav"));
    // symlink_status looks at the entry itself. A check that followed the link would pass on the
    // target and say nothing of the link.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(recordings / "planted.wav.deleting")));
    EXPECT_EQ(read(outside), "RIFF not ours");
    // The meeting that stayed can be deleted again, and then its recording goes with it.
    EXPECT_TRUE(harness.call("get_session", {{"sessionId", "kept"}}));
    // This works because the row's path and the file agree again after the start; a recording
    // still set aside would be missed by the delete.
    EXPECT_EQ(harness.call("delete_session", {{"sessionId", "kept"}}).value(), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(recordings / "kept.wav"));
}

// A store that opens but takes no writes (here a file marked immutable, which binds root too)
// is said at the start, instead of failing every save afterwards.
TEST_F(Setup, AStoreThatCannotBeWrittenIsSaidAtTheStart) {
    const auto database = data_dir / "velmo_quint.db";
    std::filesystem::create_directories(data_dir);
    {
        // The store is complete before its file is locked, so start-up has nothing to create and
        // opening succeeds. Only an attempt to write can show the problem.
        auto store = data::Repository::open(database);
        ASSERT_TRUE(store) << store.error();
    }
    const std::string quoted = "'" + database.string() + "'";
    if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "files cannot be marked immutable here (chattr +i failed)";
    // The mark is taken off straight after the start and before the first ASSERT that could leave
    // the test, because an immutable file could not be removed with the temporary folder.
    auto started = harness.start();
    (void)std::system(("chattr -i " + quoted).c_str());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Quorla cannot write to its meeting database " + database.string() +
                                   ": the file or its folder is read-only, so nothing could be saved. Make both "
                                   "writable for you, then start Quorla again.");
    EXPECT_EQ(harness.app.try_state(), nullptr);
}

// A start on a full disk says so and where, in the application and the bridge alike (the
// store's own text is only "disk I/O error"). Needs a small disk for the data folder: a tmpfs
// that the test, run again in a private mount namespace, mounts over it.
TEST_F(Setup, AStartOnAFullDiskSaysTheDiskIsFullAndWhereAsTheBridgeDoes) {
    // The outer run returns the result of the inner one. The rest of the test is reached only
    // inside the private namespace, so the mount is not seen by other processes.
    if (!quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();
    std::filesystem::create_directories(data_dir);
    // The mounted root replaces the folder just created, mode included, so the private mode is
    // given again here. 4 MB leaves room for a new store and is quickly filled.
    ASSERT_EQ(::mount("tmpfs", data_dir.c_str(), "tmpfs", 0, "size=4m,mode=0700"), 0) << std::strerror(errno);
    const auto database = data_dir / "velmo_quint.db";
    {
        // The store is made while there is still room, so what fails below is the opening of an
        // existing store and not its creation.
        auto store = data::Repository::open(database);
        ASSERT_TRUE(store) << store.error();
    }
    quorla::testing::fill_to_last_byte(data_dir);
    const std::string want = "Quorla cannot open its meeting database " + database.string() + ": the disk that holds " +
                             data_dir.string() + " is full. Free some space on it, then start Quorla again.";
    auto started = harness.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), want);
    // The bridge is a separate program that gets the folder as an argument and not from the
    // environment. It must reach the same sentence by its own start, print it with a newline and
    // end with status 1.
    auto bridge = quorla::testing::PipedProcess::run({QUORLA_BINARY, "--mcp", "--data-dir", data_dir.string()}, "", {},
                                                     std::chrono::seconds(20));
    ASSERT_TRUE(bridge) << bridge.error();
    EXPECT_EQ(bridge->status, 1);
    EXPECT_EQ(bridge->err, want + "\n");
    // The filling is removed and the mount detached before the temporary folder goes, since a
    // folder cannot be deleted while something is mounted on it.
    quorla::testing::free_filled(data_dir);
    ::umount2(data_dir.c_str(), MNT_DETACH);
}

// A data folder that the account starting Quorla may not use: the desktop (the test host) and
// the bridge, both started as that account, say the same sentence of it, naming the cause.
TEST_F(Setup, AFolderTheAccountMayNotUseIsSaidAlikeByTheDesktopAndTheBridge) {
    constexpr uid_t kAccount = 65534;  // "nobody"
    constexpr uid_t kOther = 4242;     // an account the system has no name for
    // The user, the group and the extra groups are all given up. A group left over from the test's
    // own account could still open a folder that the case means to be closed.
    const std::vector<std::string> as_account = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                 "--clear-groups"};
    {
        // Switching accounts needs rights the test may not have, so a harmless program is tried
        // first and the test is skipped if that fails.
        std::vector<std::string> probe = as_account;
        probe.push_back("/bin/true");
        auto ran = quorla::testing::PipedProcess::run(probe, "", {}, std::chrono::seconds(10));
        if (!ran || ran->status != 0) GTEST_SKIP() << "cannot start a program as another account here (setpriv)";
    }
    // The account has to pass through this folder to reach the cases. If it stayed closed, they
    // would all fail here with the same permission error and never get to their own cause.
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    const auto shared = temp / "shared";
    const auto locked = temp / "locked";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(shared, std::filesystem::perms(0755));
    std::filesystem::permissions(locked, std::filesystem::perms(0700));  // root's, closed to the account
    // Makes a sound store and closes it on return, so the owner or the mode of the folder is all
    // that stands in the way of the start. An ASSERT in these helpers leaves the helper and not
    // the test.
    auto store_in = [](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        auto store = data::Repository::open(folder / "velmo_quint.db");
        ASSERT_TRUE(store) << store.error();
    };
    auto own = [](const std::filesystem::path& path, uid_t uid, unsigned mode) {
        // The user id serves as the group id too, so the group bits give the account nothing.
        ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << std::strerror(errno);
    };
    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::function<void()> make;
        std::string want;
    };
    // The sentence follows what can be found out. The account can see who owns "theirs" and
    // "roots", even though the second is closed, so they are named by owner: 4242 as a number
    // because it has no name, the other as root. Below "locked" not even the owner can be read, so
    // the system's text is given instead. "mine" passes the folder checks, and the fault lies in
    // the store itself.
    const Case cases[] = {
        {"another account's folder", shared / "theirs",
         [&] {
             store_in(shared / "theirs");
             own(shared / "theirs" / "velmo_quint.db", kOther, 0644);
             own(shared / "theirs", kOther, 0755);
         },
         "Quorla cannot use its data folder " + (shared / "theirs").string() +
             " because it belongs to another account (user id 4242), so Quorla may not make it private or write "
             "there. Make the folder yours, or choose another folder with VELMO_QUINT_DATA_DIR, then start Quorla "
             "again."},
        {"root's folder, closed", shared / "roots",
         [&] {
             store_in(shared / "roots");
             own(shared / "roots", 0, 0700);
         },
         "Quorla cannot use its data folder " + (shared / "roots").string() +
             " because it belongs to another account (root), so Quorla may not make it private or write there. Make "
             "the folder yours, or choose another folder with VELMO_QUINT_DATA_DIR, then start Quorla again."},
        {"a folder above it closed to the account", locked / "data", [&] { store_in(locked / "data"); },
         "Quorla cannot use its data folder " + (locked / "data").string() +
             " because it may not write there (Permission denied). Make sure the folder and the folders above it "
             "belong to you and can be written, then start Quorla again."},
        {"the account's own folder with a folder as the store", shared / "mine",
         [&] {
             std::filesystem::create_directories(shared / "mine" / "velmo_quint.db");
             own(shared / "mine" / "velmo_quint.db", kAccount, 0700);
             own(shared / "mine", kAccount, 0700);
         },
         "The meeting database " + (shared / "mine" / "velmo_quint.db").string() +
             " is a folder, not a file, so Quorla cannot open it. Move the folder out of the data folder and Quorla "
             "starts with a new, empty meeting store."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // The desktop takes its folder from the environment. HOME must be set to a place the
        // account can enter, as the platform folder is resolved even when the variable replaces
        // it. NO_COLOR keeps colour codes out of the output.
        const quorla::testing::PipedProcess::Options options{
            .environment = {{"VELMO_QUINT_DATA_DIR", c.folder.string()}, {"HOME", shared.string()}, {"NO_COLOR", "1"}}};
        std::vector<std::string> desktop = as_account;
        desktop.push_back(QUORLA_TEST_HOST);
        auto started = quorla::testing::PipedProcess::run(desktop, "", options, std::chrono::seconds(20));
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->status, 1);
        // The desktop puts its own words before the sentence and the bridge prints it bare; apart
        // from that the two must agree to the letter.
        EXPECT_EQ(started->err, "Quorla could not start: " + c.want + "\n");
        std::vector<std::string> bridge = as_account;
        bridge.insert(bridge.end(), {QUORLA_BINARY, "--mcp", "--data-dir", c.folder.string()});
        auto served = quorla::testing::PipedProcess::run(bridge, "", {}, std::chrono::seconds(20));
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->status, 1);
        EXPECT_EQ(served->err, c.want + "\n");
    }
}

TEST_F(Setup, PlatformFolderMustResolveEvenWhenTheEnvironmentReplacesIt) {
    StartupHooks hooks = default_startup_hooks();
    // The fixture's variable still names a usable folder, so this failure matters only if start-up
    // asks for the platform folder regardless.
    hooks.platform_data_dir = [] { return Result<std::filesystem::path>(fail("no home folder")); };
    auto started = harness.start(hooks);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to get app data directory");
    // The platform folder is resolved before anything is created, so a refused start leaves
    // nothing on the disk.
    EXPECT_FALSE(std::filesystem::exists(data_dir));
}

// Records what start-up asks of the other subsystems, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string step) {
        // Locked for each entry, as start-up may call its hooks from more than one thread. The
        // tests read steps without the lock, after start has returned.
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
};

class JournalDiagnostics final : public DiagnosticsSink {
public:
    explicit JournalDiagnostics(Journal& journal) : m_journal(journal) {}
    void start(std::shared_ptr<DiagnosticsExecutor>) override { m_journal.add("diagnostics.start"); }
    // Only the two launch events are told apart by name. The details are dropped, because the
    // tests are about order.
    void enqueue(DiagnosticsEvent event, std::optional<quorla::NativeDetails>) override {
        m_journal.add(event == DiagnosticsEvent::LaunchReady    ? "enqueue launch_ready"
                      : event == DiagnosticsEvent::LaunchFailed ? "enqueue launch_failed"
                                                                : "enqueue other");
    }
    void sync_metric_observer(DiagnosticsExecutor&) override { m_journal.add("sync_metric_observer"); }

private:
    Journal& m_journal;
};

// Two kinds of hook come out of this. The platform folder and the repository are recorded and then
// run for real, since the later steps need them, while the others are recorded and do nothing. The
// migration and the reminder loop keep their defaults, which a test may replace. The hooks hold
// the journal by reference, so it has to exist for as long as they are called.
StartupHooks journal_hooks(Journal& journal) {
    StartupHooks hooks = default_startup_hooks();
    auto platform_dir = hooks.platform_data_dir;
    auto open_repository = hooks.open_repository;
    hooks.platform_data_dir = [&journal, platform_dir] {
        journal.add("platform_data_dir");
        return platform_dir();
    };
    hooks.open_diagnostics = [&journal](const std::filesystem::path&) {
        journal.add("open_diagnostics");
        return std::make_shared<JournalDiagnostics>(journal);
    };
    hooks.open_repository = [&journal, open_repository](const std::filesystem::path& path) {
        journal.add("open_repository " + path.filename().string());
        return open_repository(path);
    };
    hooks.build_credentials = [&journal](AppState&) { journal.add("build_credentials"); };
    hooks.build_detector = [&journal](AppState&) { journal.add("build_detector"); };
    hooks.recover_interrupted = [&journal](data::Repository&, const std::filesystem::path&) {
        journal.add("recover_interrupted");
    };
    hooks.watch_sleep = [&journal](App& app) {
        // This entry and the next depend on whether the state is already managed. The expected
        // list has "watch_sleep" and "start_audio_cleanup" without a suffix, which puts the first
        // before the state is handed over and the second after it.
        journal.add(app.try_state() ? "watch_sleep after manage" : "watch_sleep");
    };
    hooks.start_audio_cleanup = [&journal](App& app) {
        journal.add(app.try_state() ? "start_audio_cleanup" : "start_audio_cleanup before manage");
    };
    hooks.start_follow_ups = [&journal](App&) { journal.add("start_follow_ups"); };
    hooks.start_detector = [&journal](App&) { journal.add("start_detector"); };
    // The return type is written out so that the empty braces mean a Status without an error.
    hooks.create_tray = [&journal](App&) -> Status {
        journal.add("create_tray");
        return {};
    };
    return hooks;
}

TEST_F(Setup, RunsTheOtherSubsystemsStepsInOrder) {
    Journal journal;
    // A promise can be set only once and throws the second time, so a hook that ran twice would
    // not go unnoticed.
    std::promise<void> migrated;
    std::promise<void> reminded;
    StartupHooks hooks = journal_hooks(journal);
    hooks.migrate_credentials = [&](App&) -> Status {
        migrated.set_value();
        return {};
    };
    hooks.reminder_loop = [&](App&) { reminded.set_value(); };
    ASSERT_TRUE(harness.start(hooks));
    EXPECT_THAT(journal.steps,
                ElementsAre("platform_data_dir", "open_diagnostics", "diagnostics.start",
                            "open_repository velmo_quint.db", "build_credentials", "build_detector",
                            "recover_interrupted", "watch_sleep", "start_audio_cleanup", "start_follow_ups",
                            "sync_metric_observer", "start_detector", "create_tray", "enqueue launch_ready"));
    // The migration and the reminder loop run beside start-up, not within it.
    EXPECT_EQ(migrated.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reminded.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(Setup, DatabaseFailureQueuesLaunchFailedAndEndsStartupBeforeTheTray) {
    Journal journal;
    StartupHooks hooks = journal_hooks(journal);
    // This replaces the recording version of the hook, so "open_repository" is missing from the
    // steps expected below although start-up did call it.
    hooks.open_repository = [](const std::filesystem::path&) -> Result<std::shared_ptr<data::Repository>> {
        return fail("unable to open database file");
    };
    auto started = harness.start(hooks);
    ASSERT_FALSE(started);
    // The store's own "unable to open database file" does not appear: the user gets the path and
    // something to do about it.
    EXPECT_EQ(started.error(),
              "Quorla cannot open or create its meeting database " + (data_dir / "velmo_quint.db").string() +
                  ". Make sure you can read and write the file and its folder, then start Quorla again.");
    // Diagnostics are opened before the store, and this is why: the failed launch can still be
    // queued. Nothing that needs a repository follows.
    EXPECT_THAT(journal.steps,
                ElementsAre("platform_data_dir", "open_diagnostics", "diagnostics.start", "enqueue launch_failed"));
    EXPECT_EQ(harness.app.try_state(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));  // the folder stays as created
}

TEST_F(Setup, TrayFailureEndsStartupWithTheShellsText) {
    Journal journal;
    StartupHooks hooks = journal_hooks(journal);
    // The tray is the last step before the launch is reported ready. Its error reaches the caller
    // unchanged, and a start that failed here must not be counted as a ready one.
    hooks.create_tray = [](App&) -> Status { return fail("no status notifier host"); };
    auto started = harness.start(hooks);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no status notifier host");
    EXPECT_EQ(std::ranges::count(journal.steps, "enqueue launch_ready"), 0);
}

// The log lines of start-up, captured from standard output.
std::vector<std::string> startup_lines(AppHarness& harness, const StartupHooks& hooks) {
    log::install();  // once per process; later calls change nothing
    ::testing::internal::CaptureStdout();
    auto started = harness.start(hooks);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started) << (started ? "" : started.error());
    std::vector<std::string> lines;
    // Only lines ended by a newline are kept; text after the last one is dropped. For "a\nb\n" the
    // loop takes "a", then "b", and stops when no newline is found.
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

TEST(SetupLog, StartupLinesInOrderAndFormatWithAndWithoutColour) {
    struct Case {
        std::optional<std::string> no_color;
        bool colour;
    };
    // An empty NO_COLOR counts as unset, so colour stays on. Colour also does not depend on a
    // terminal, since the output is captured here.
    const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.no_color.value_or("(unset)"));
        testing::TempDir temp;
        // A quote in the path shows the quoted form of the log line.
        std::filesystem::path data_dir = temp / "da\"ta";
        ScopedEnv env{"VELMO_QUINT_DATA_DIR", data_dir.string()};
        ScopedEnv colour{"NO_COLOR", c.no_color};
        AppHarness harness;
        auto lines = startup_lines(harness, default_startup_hooks());
        ASSERT_EQ(lines.size(), 2u);
        std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
        std::string thread = R"(ThreadId\(\d\d+\))";
        // In colour the time is dimmed and the level is green. The level is padded on the left to
        // five characters, the width of ERROR, which gives two spaces before INFO in the plain
        // form.
        std::regex prefix(c.colour ? "\x1b\\[2m" + time + "\x1b\\[0m \x1b\\[32m INFO\x1b\\[0m " + thread + " (.*)"
                                   : time + "  INFO " + thread + " (.*)");
        // The path is logged in quotes, so the quote inside the folder's name must come out with a
        // backslash before it. The version is part of the text and has to be changed here when it
        // changes.
        const std::string messages[] = {"Quorla v0.1.3 initialized",
                                        "Data directory: \"" + temp.path().string() + "/da\\\"ta\""};
        for (std::size_t i = 0; i < 2; ++i) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[i], match, prefix)) << lines[i];
            EXPECT_EQ(match[1].str(), messages[i]);
        }
    }
}

TEST(SetupLog, BlockedSubfolderIsLoggedAndStartupGoesOn) {
    testing::TempDir temp;
    std::filesystem::create_directories(temp / "data");
    // A file blocks just one of the three subfolders. The store does not need it, so start-up logs
    // the error and must still create the other two.
    std::ofstream(temp / "data" / "recordings") << "not a folder";
    ScopedEnv env{"VELMO_QUINT_DATA_DIR", (temp / "data").string()};
    ScopedEnv colour{"NO_COLOR", "1"};
    AppHarness harness;
    auto lines = startup_lines(harness, default_startup_hooks());
    // One error and the two usual lines. The error comes first, as the folders are made before the
    // start is reported.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(".*Z ERROR ThreadId\\([0-9]+\\) Failed to create recordings "
                                                  "directory: Not a directory"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("Quorla v0.1.3 initialized"));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "data" / "models"));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "data" / "logs"));
}

TEST(SetupLog, FailedMigrationIsLoggedAsAWarning) {
    testing::TempDir temp;
    ScopedEnv env{"VELMO_QUINT_DATA_DIR", (temp / "data").string()};
    ScopedEnv colour{"NO_COLOR", "1"};
    AppHarness harness;
    StartupHooks hooks = default_startup_hooks();
    std::promise<void> done;
    hooks.migrate_credentials = [&](App&) -> Status {
        done.set_value();
        return fail("Keychain contains a different key.");
    };
    // The capture is done by hand and not through startup_lines, which stops capturing when start
    // returns. The migration runs beside start-up and may log later than that.
    log::install();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(harness.start(hooks));
    // The promise is set before the hook returns its failure, so this shows only that the
    // migration has begun. The shutdown below waits for the task, and with it for the warning.
    done.get_future().wait();
    harness.runtime.shutdown();  // the warning is written before the task ends
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::HasSubstr(" WARN ThreadId("));
    EXPECT_THAT(out,
                ::testing::HasSubstr(") Credential migration needs attention: Keychain contains a different key.\n"));
}

TEST(ApplicationDataDir, FollowsTheUsersDataFolder) {
    struct Case {
        std::optional<std::string> xdg;
        std::string want;
    };
    const Case cases[] = {
        {"/xdg/data", "/xdg/data/com.velmoquint.app"},
        {"relative/data", "/home/someone/.local/share/com.velmoquint.app"},  // ignored: not absolute
        {std::nullopt, "/home/someone/.local/share/com.velmoquint.app"},
    };
    // HOME is fixed for all cases, so the fallback below it does not depend on the account running
    // the tests.
    ScopedEnv home{"HOME", "/home/someone"};
    for (const auto& c : cases) {
        // A case without a value runs with the variable unset, which is not the same as an empty
        // one.
        ScopedEnv xdg{"XDG_DATA_HOME", c.xdg};
        EXPECT_EQ(platform::application_data_dir("com.velmoquint.app").value(), c.want);
    }
}

}  // namespace
}  // namespace quorla::app
