// Hang reports from the real window: the desktop test program with the main-loop watchdog on a
// private X display. With consent on, a main thread blocked for 2 s gives one hang report that
// lasts about 2 s and names the blocking function; a thread that stays busy but returns to its
// loop every 100 ms gives none; a hang that never ends, because the program is killed in it,
// is queued by the next start. With consent off no watchdog runs and nothing is queued.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop_program.h"
#include "app/diagnostics_reports.h"
#include "core/ids.h"
#include "core/json.h"
#include "data/sqlite.h"
#include "desktop_support/x_display.h"
#include "diagnostics/diagnostics.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using testing::XDisplay;

struct QueuedHang {
    Json native;
    std::string fingerprint;
    std::int64_t period_end = 0;
};

// The queued hang reports and the fingerprints seen, straight from the diagnostics database
// (whatever consent says).
std::vector<QueuedHang> queued_hangs(const std::filesystem::path& data) {
    std::vector<QueuedHang> hangs;
    auto db = data::sqlite::Database::open((data / "diagnostics.sqlite").string(), SQLITE_OPEN_READONLY);
    if (!db) return hangs;
    (void)db->set_busy_timeout(5s);
    auto bodies = db->prepare("SELECT body FROM pending ORDER BY queued");
    EXPECT_TRUE(bodies) << bodies.error();
    while (bodies && bodies->step().value_or(false)) {
        Json body = parse_json(bodies->column_text(0).value()).value();
        if (body["event"] == "hang") hangs.push_back({body["native"], {}, 0});
    }
    auto seen = db->prepare("SELECT fingerprint, period_end FROM native_seen");
    EXPECT_TRUE(seen) << seen.error();
    std::size_t i = 0;
    while (seen && seen->step().value_or(false)) {
        if (i < hangs.size()) {
            hangs[i].fingerprint = seen->column_text(0).value();
            hangs[i].period_end = seen->column_int64(1).value();
        }
        ++i;
    }
    EXPECT_EQ(i, hangs.size()) << "every queued hang leaves one fingerprint";
    return hangs;
}

bool watchdog_running(pid_t pid) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "hang-watchdog") return true;
    }
    return false;
}

// The hang's begin, found as the one whose fingerprint [begin,end,0,report] matches.
std::optional<std::int64_t> hang_begin(const QueuedHang& hang) {
    for (std::int64_t begin = hang.period_end; begin > hang.period_end - 10'000; --begin) {
        if (sha256_hex(to_compact_json(Json::array({begin, hang.period_end, 0, hang.native}))) == hang.fingerprint)
            return begin;
    }
    return std::nullopt;
}

// In the sanitizer build (unoptimised, with frame pointers) each frame of ours finds its caller
// through the frame-pointer register, which a thread waiting in the kernel does not show to
// another thread without stopping it (only its stack and instruction pointers can be read): the
// walk of a blocked thread ends at the first frame of ours and never reaches the blocking
// function. The optimised build's frames are found from the stack pointer alone.
constexpr char kNoBlockedStacksUnderSanitizers[] =
    "a blocked thread's call stack ends at its first frame of ours in the sanitizer build";

TEST(DesktopHangs, ABlockedMainThreadGivesOneHangReportAndABusyOneThatAnswersNone) {
    if (quorla::testing::kSanitized) GTEST_SKIP() << kNoBlockedStacksUnderSanitizers;
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_consent(temp / "data", true);
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(
        run.start(screen, private_environment(temp, screen.name()), {"--watch-hangs"}, QUORLA_DESKTOP_TEST_PROGRAM));
    ASSERT_TRUE(wait_for_interface(screen, run.window())) << run.wrapper().err();
    const pid_t program = run.bus().program();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(eventually(screen, "watchdog running", [&] {
        return Look{watchdog_running(program), "no thread named hang-watchdog"};
    }));
    // A slow start may have hung the loop already (and may still): the hangs this test makes
    // are told apart by the functions they name.
    const std::size_t before = queued_hangs(temp / "data").size();

    ::kill(program, SIGUSR2);
    ASSERT_TRUE(run.wrapper().wait_for_output("main thread answered every 100 ms for 2000 ms", scaled(20s)));
    ::kill(program, SIGWINCH);
    ASSERT_TRUE(run.wrapper().wait_for_output("main thread blocked for 2000 ms", scaled(20s)));

    std::vector<const QueuedHang*> blocked;
    std::vector<const QueuedHang*> busy;
    std::vector<QueuedHang> hangs;
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            hangs = queued_hangs(temp / "data");
            blocked.clear();
            busy.clear();
            for (std::size_t i = before; i < hangs.size(); ++i) {
                const auto functions = functions_named(QUORLA_DESKTOP_TEST_PROGRAM, hangs[i].native);
                auto names = [&](const char* function) {
                    return std::find(functions.begin(), functions.end(), function) != functions.end();
                };
                if (names("quorla_test_block_main_thread")) blocked.push_back(&hangs[i]);
                if (names("quorla_test_busy_turn")) busy.push_back(&hangs[i]);
            }
            return !blocked.empty();
        },
        15s,
        [&] {
            return std::to_string(hangs.size() - before) + " new hangs queued, none naming the blocked main thread";
        },
        200ms));
    EXPECT_TRUE(busy.empty()) << "the busy thread that answered every 100 ms was reported as a hang";
    ASSERT_EQ(blocked.size(), 1u) << "queued hangs: " << hangs.size() - before;
    const QueuedHang& hang = *blocked.front();

    const auto begin = hang_begin(hang);
    ASSERT_TRUE(begin) << "no begin matches the fingerprint";
    EXPECT_GE(hang.period_end - *begin, 1900);
    EXPECT_LE(hang.period_end - *begin, 2300);

    const std::string id = image_id(QUORLA_DESKTOP_TEST_PROGRAM);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(hang.native["frames"]["image"], id);
    run.quit();
}

// The hangs of the queue that name `function`.
std::vector<QueuedHang> hangs_naming(const std::filesystem::path& data, const char* function) {
    std::vector<QueuedHang> named;
    for (auto& hang : queued_hangs(data)) {
        const auto functions = functions_named(QUORLA_DESKTOP_TEST_PROGRAM, hang.native);
        if (std::find(functions.begin(), functions.end(), function) != functions.end())
            named.push_back(std::move(hang));
    }
    return named;
}

TEST(DesktopHangs, AHangThatNeverEndsBecauseTheProgramIsKilledIsReportedAtTheNextStart) {
    if (quorla::testing::kSanitized) GTEST_SKIP() << kNoBlockedStacksUnderSanitizers;
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_consent(temp / "data", true);
    const XDisplay& screen = **display;
    const auto environment = private_environment(temp, screen.name());
    const auto kept = temp / "data" / "unfinished-hang.json";
    std::chrono::steady_clock::duration blocked{};
    {
        DesktopRun run;
        ASSERT_TRUE(
            run.start(screen, environment, {"--watch-hangs", "--block-ms", "120000"}, QUORLA_DESKTOP_TEST_PROGRAM));
        ASSERT_TRUE(wait_for_interface(screen, run.window())) << run.wrapper().err();
        const pid_t program = run.bus().program();
        ASSERT_GT(program, 0);
        ASSERT_TRUE(eventually(screen, "watchdog running", [&] {
            return Look{watchdog_running(program), "no thread named hang-watchdog"};
        }));
        const auto from = std::chrono::steady_clock::now();
        ::kill(program, SIGWINCH);
        // A hang is kept in the data folder once it has lasted a few seconds.
        ASSERT_TRUE(eventually(screen, "hang kept", [&] { return Look{std::filesystem::exists(kept), "no file"}; }));
        ::kill(program, SIGKILL);
        blocked = std::chrono::steady_clock::now() - from;
        ASSERT_TRUE(run.wrapper().wait(scaled(20s)));
        EXPECT_TRUE(hangs_naming(temp / "data", "quorla_test_block_main_thread").empty());
    }
    DesktopRun next;
    ASSERT_TRUE(next.start(screen, environment, {"--watch-hangs"}, QUORLA_DESKTOP_TEST_PROGRAM));
    ASSERT_TRUE(eventually(screen, "the killed run's hang queued", [&] {
        return Look{!hangs_naming(temp / "data", "quorla_test_block_main_thread").empty(), "none naming the block"};
    }));
    const auto hangs = hangs_naming(temp / "data", "quorla_test_block_main_thread");
    ASSERT_EQ(hangs.size(), 1u);
    const auto begin = hang_begin(hangs[0]);
    ASSERT_TRUE(begin) << "no begin matches the fingerprint";
    // As long as it was known: at least the few seconds after which it was kept, at most the
    // time until the kill.
    EXPECT_GE(hangs[0].period_end - *begin, 2000);
    EXPECT_LE(hangs[0].period_end - *begin, std::chrono::duration_cast<std::chrono::milliseconds>(blocked).count());
    // Forgotten once it has been delivered.
    EXPECT_TRUE(eventually(screen, "kept hang forgotten", [&] {
        return Look{!std::filesystem::exists(kept), "still there"};
    }));
    next.quit();
}

TEST(DesktopHangs, WithConsentOffNoWatchdogRunsAndNothingIsQueued) {
    auto display = XDisplay::start();
    ASSERT_TRUE(display) << display.error();
    testing::TempDir temp;
    seed_consent(temp / "data", false);
    const XDisplay& screen = **display;
    DesktopRun run;
    ASSERT_TRUE(
        run.start(screen, private_environment(temp, screen.name()), {"--watch-hangs"}, QUORLA_DESKTOP_TEST_PROGRAM));
    ASSERT_TRUE(wait_for_interface(screen, run.window())) << run.wrapper().err();
    const pid_t program = run.bus().program();
    ASSERT_GT(program, 0);
    ::kill(program, SIGWINCH);
    ASSERT_TRUE(run.wrapper().wait_for_output("main thread blocked for 2000 ms", scaled(20s)));
    // Nothing can be awaited: this is the time given to a report that must not come.
    std::this_thread::sleep_for(scaled(1s));
    EXPECT_FALSE(watchdog_running(program));
    EXPECT_TRUE(queued_hangs(temp / "data").empty());
    run.quit();
    // The orderly quit closed the diagnostics store whole, as it does the meeting store.
    for (const char* left : {"diagnostics.sqlite-wal", "diagnostics.sqlite-shm"})
        EXPECT_FALSE(std::filesystem::exists(temp / "data" / left)) << left;
}

}  // namespace
}  // namespace quorla::app
