// The main-loop watchdog on a real GLib loop of a thread of its own (shorter thresholds than the
// desktop's): a blocked loop gives one hang whose call stacks name the blocking function, a busy
// loop that still answers gives none, a callback waiting in the kernel waits its full time, and
// the call-stack tree merges what samples share.
#include "platform/linux/main_loop_watchdog.h"

#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/code_images.h"
#include "platform/linux/hang_call_stacks.h"
#include "support/oracle.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

extern "C" [[gnu::noipa]] void watchdog_test_block(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    __asm__ volatile("" ::: "memory");
}

// Each waits once in the kernel for 2 s, the way a hanging callback may.
extern "C" [[gnu::noipa]] int watchdog_test_usleep() {
    const int result = ::usleep(2'000'000);
    __asm__ volatile("" ::: "memory");
    return result;
}

extern "C" [[gnu::noipa]] int watchdog_test_poll() {
    const int result = ::poll(nullptr, 0, 2000);
    __asm__ volatile("" ::: "memory");
    return result;
}

namespace quorla::platform {
namespace {

using namespace std::chrono_literals;
using quorla::testing::output_of;

bool watchdog_thread_exists() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "hang-watchdog") return true;
    }
    return false;
}

// A GLib loop on its own thread, watched from that thread, with what it delivers collected.
class WatchedLoop {
public:
    // A long hang is kept in `unfinished_hang_file` (when given) after 300 ms.
    explicit WatchedLoop(std::filesystem::path unfinished_hang_file = {})
        : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
        m_thread = std::thread([this, file = std::move(unfinished_hang_file)] {
            g_main_context_push_thread_default(m_context);
            auto watchdog = make_main_loop_watchdog({.hang_after = 100ms,
                                                     .sample_every = 50ms,
                                                     .max_samples = 8,
                                                     .context = m_context,
                                                     .now_ms = {},
                                                     .unfinished_hang_file = file,
                                                     .keep_after = 300ms,
                                                     .keep_every = 100ms});
            watchdog->subscribe([this](const std::vector<HangPayload>& payloads) {
                std::lock_guard lock(m_mutex);
                m_payloads.insert(m_payloads.end(), payloads.begin(), payloads.end());
                m_delivered.notify_all();
            });
            g_main_loop_run(m_loop);
            watchdog->unsubscribe();
            g_main_context_pop_thread_default(m_context);
        });
    }
    ~WatchedLoop() {
        run([this] { g_main_loop_quit(m_loop); });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // Runs `work` on the loop's thread, and waits until it has.
    void run(std::function<void()> work) {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
        auto task = [&] {
            work();
            std::lock_guard lock(mutex);
            done = true;
            done_changed.notify_all();
        };
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                (*static_cast<decltype(task)*>(data))();
                return G_SOURCE_REMOVE;
            },
            &task, nullptr);
        std::unique_lock lock(mutex);
        done_changed.wait(lock, [&] { return done; });
    }

    // Runs `work` on the loop's thread without waiting for it.
    void post(void (*work)()) {
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                reinterpret_cast<void (*)()>(data)();
                return G_SOURCE_REMOVE;
            },
            reinterpret_cast<gpointer>(work), nullptr);
    }

    std::vector<HangPayload> payloads_after(std::chrono::milliseconds wait, std::size_t count) {
        return payloads_once(wait,
                             [count](const std::vector<HangPayload>& payloads) { return payloads.size() >= count; });
    }
    std::vector<HangPayload> payloads_once(std::chrono::milliseconds wait,
                                           const std::function<bool(const std::vector<HangPayload>&)>& done) {
        std::unique_lock lock(m_mutex);
        m_delivered.wait_for(lock, wait, [&] { return done(m_payloads); });
        return m_payloads;
    }

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::mutex m_mutex;
    std::condition_variable m_delivered;
    std::vector<HangPayload> m_payloads;
    std::thread m_thread;
};

// Every frame of the tree, depth first.
void collect(const Json& frames, std::vector<Json>& out) {
    for (const auto& frame : frames) {
        out.push_back(frame);
        if (frame.contains("subFrames")) collect(frame["subFrames"], out);
    }
}

// Some frame of this program in the hang's call stacks is in `function`.
bool names_function(const std::string& hang, const std::string& function) {
    const Json tree = parse_json(hang).value();
    std::vector<Json> frames;
    collect(tree["callStacks"][0]["callStackRootFrames"], frames);
    for (const auto& frame : frames) {
        if (frame["binaryName"] != "quorla") continue;
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx",
                      static_cast<unsigned long long>(frame["offsetIntoBinaryTextSegment"].get<std::uint64_t>()));
        // With -i every function inlined at that place is listed, the outermost last.
        const std::string functions =
            output_of("addr2line -f -i -e /proc/" + std::to_string(getpid()) + "/exe " + address);
        if (functions.find("\n" + function + "\n") != std::string::npos || functions.starts_with(function + "\n"))
            return true;
    }
    return false;
}

// In the sanitizer build (unoptimised, with frame pointers) each frame of ours finds its caller
// through the frame-pointer register, which a thread waiting in the kernel does not show to
// another thread without stopping it (only its stack and instruction pointers can be read): the
// walk of a blocked thread ends at the first frame of ours and never reaches the blocking
// function. The optimised build's frames are found from the stack pointer alone.
constexpr char kNoBlockedStacksUnderSanitizers[] =
    "a blocked thread's call stack ends at its first frame of ours in the sanitizer build";

TEST(MainLoopWatchdog, ABlockedLoopGivesOneHangNamingTheBlockingFunctionAndABusyOneNone) {
    if (quorla::testing::kSanitized) GTEST_SKIP() << kNoBlockedStacksUnderSanitizers;
    {
        WatchedLoop loop;
        // Busy for 600 ms, in turns of 20 ms: each is well below the threshold. A busy machine may
        // still stretch a turn past it; such a turn is a real hang, so what the busy phase may
        // give is hangs that lasted the threshold at least, never a short turn.
        for (int i = 0; i < 30; ++i) loop.run([] { watchdog_test_block(20); });
        const auto busy = loop.payloads_after(300ms, 1);
        for (const auto& payload : busy)
            EXPECT_GE((payload.end_seconds - payload.begin_seconds) * 1000, 100) << "a turn shorter than the threshold";

        // The hang lasts as long as the block really did: a busy machine may wake it late.
        std::chrono::steady_clock::duration blocked{};
        loop.run([&blocked] {
            const auto from = std::chrono::steady_clock::now();
            watchdog_test_block(500);
            blocked = std::chrono::steady_clock::now() - from;
        });
        const auto lasted = [](const HangPayload& payload) {
            return (payload.end_seconds - payload.begin_seconds) * 1000;
        };
        // Reports of stretched busy turns may still come first; the block's own is the last.
        const auto payloads = loop.payloads_once(quorla::testing::hang_guard(30'000ms), [&](const auto& payloads) {
            return payloads.size() > busy.size() && lasted(payloads.back()) >= 400;
        });
        ASSERT_GT(payloads.size(), busy.size()) << "no hang for the block";
        for (std::size_t i = busy.size(); i + 1 < payloads.size(); ++i)
            EXPECT_GE(lasted(payloads[i]), 100) << "a turn shorter than the threshold";
        const HangPayload& hang = payloads.back();
        ASSERT_EQ(hang.hangs.size(), 1u);
        const double lasted_ms = lasted(hang);
        const double blocked_ms = std::chrono::duration<double, std::milli>(blocked).count();
        EXPECT_GE(lasted_ms, 400);
        EXPECT_LE(lasted_ms, blocked_ms + 100) << "the block took " << blocked_ms << " ms";

        const Json tree = parse_json(hang.hangs[0]).value();
        ASSERT_EQ(tree["callStacks"].size(), 1u);
        EXPECT_EQ(tree["callStacks"][0]["threadAttributed"], true);
        EXPECT_TRUE(names_function(hang.hangs[0], "watchdog_test_block")) << tree.dump();
        EXPECT_TRUE(watchdog_thread_exists());
    }
    EXPECT_FALSE(watchdog_thread_exists()) << "unsubscribing leaves the watchdog running";
}

// Sampling must not end the wait early: a signal would make these calls return at the first
// sample with EINTR, and the hang would look a fraction of its length (or become several).
TEST(MainLoopWatchdog, ACallbackWaitingInTheKernelWaitsItsFullTimeAndGivesOneHangOfThatLength) {
    struct Case {
        const char* function;
        int (*wait)();
    };
    const Case cases[] = {{"watchdog_test_usleep", watchdog_test_usleep}, {"watchdog_test_poll", watchdog_test_poll}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        WatchedLoop loop;
        int result = -1;
        int error = 0;
        std::chrono::steady_clock::duration waited{};
        loop.run([&] {
            const auto from = std::chrono::steady_clock::now();
            result = c.wait();
            error = errno;
            waited = std::chrono::steady_clock::now() - from;
        });
        EXPECT_EQ(result, 0) << std::strerror(error);
        EXPECT_GE(waited, 2000ms);
        // The hang is delivered when the loop polls again, right after the callback: wait for it,
        // then give the watchdog as long again to show that no second report follows.
        auto payloads = loop.payloads_after(quorla::testing::hang_guard(10'000ms), 1);
        ASSERT_EQ(payloads.size(), 1u);
        loop.run([] {});
        payloads = loop.payloads_after(500ms, 2);
        ASSERT_EQ(payloads.size(), 1u);
        ASSERT_EQ(payloads[0].hangs.size(), 1u);
        const double lasted_ms = (payloads[0].end_seconds - payloads[0].begin_seconds) * 1000;
        EXPECT_GE(lasted_ms, 1900);
        EXPECT_LE(lasted_ms, 2300);
        EXPECT_TRUE(names_function(payloads[0].hangs[0], c.function)) << payloads[0].hangs[0];
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the run that ends in a hang leaves: the hang as far as it was known, which the next
// subscription delivers once, with the same period and call stacks the hang had when kept.
TEST(MainLoopWatchdog, ALongHangIsKeptUntilItEndsAndOneLeftBehindIsDeliveredOnceByTheNextSubscription) {
    if (quorla::testing::kSanitized) GTEST_SKIP() << kNoBlockedStacksUnderSanitizers;
    quorla::testing::TempDir dir;
    const auto file = dir / "unfinished-hang.json";
    std::string left;
    std::vector<HangPayload> ended;
    {
        WatchedLoop loop(file);
        loop.post([] { watchdog_test_block(1500); });
        ASSERT_TRUE(quorla::testing::poll_until([&] { return std::filesystem::exists(file); }, 10'000ms));
        left = read_file(file);
        std::error_code error;
        EXPECT_EQ(std::filesystem::status(file, error).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ended = loop.payloads_after(quorla::testing::hang_guard(10'000ms), 1);
        ASSERT_EQ(ended.size(), 1u);
        // Removed once the delivery has returned.
        EXPECT_TRUE(quorla::testing::poll_until([&] { return !std::filesystem::exists(file); }, 10'000ms))
            << "a hang that ended is still kept";
    }
    const Json kept = parse_json(left).value();
    ASSERT_TRUE(kept["begin_ms"].is_number_integer()) << left;
    ASSERT_TRUE(kept["call_stacks"].is_string()) << left;
    const std::int64_t lasted = kept["lasted_ms"].get<std::int64_t>();
    EXPECT_GE(lasted, 300);
    EXPECT_LT(lasted, 1500);
    EXPECT_TRUE(names_function(kept["call_stacks"].get<std::string>(), "watchdog_test_block")) << left;

    // As if the program had been killed in the hang.
    std::ofstream(file, std::ios::binary) << left;
    {
        WatchedLoop next(file);
        const auto delivered = next.payloads_after(quorla::testing::hang_guard(10'000ms), 1);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(static_cast<std::int64_t>(delivered[0].begin_seconds * 1000), kept["begin_ms"].get<std::int64_t>());
        EXPECT_EQ(static_cast<std::int64_t>(delivered[0].begin_seconds * 1000),
                  static_cast<std::int64_t>(ended[0].begin_seconds * 1000))
            << "not the same hang";
        EXPECT_EQ(static_cast<std::int64_t>(delivered[0].end_seconds * 1000),
                  kept["begin_ms"].get<std::int64_t>() + lasted);
        ASSERT_EQ(delivered[0].hangs.size(), 1u);
        EXPECT_EQ(delivered[0].hangs[0], kept["call_stacks"].get<std::string>());
        EXPECT_TRUE(quorla::testing::poll_until([&] { return !std::filesystem::exists(file); }, 10'000ms));
    }
    WatchedLoop again(file);
    EXPECT_TRUE(again.payloads_after(300ms, 1).empty()) << "delivered twice";
}

TEST(MainLoopWatchdog, CallStackTreeSharesInnermostFramesAndNamesTheProgram) {
    const auto images = loaded_images();
    const std::uintptr_t base = images.front().base;
    const auto a = reinterpret_cast<std::uintptr_t>(&watchdog_test_block);
    auto sample = [](std::initializer_list<std::uintptr_t> frames) {
        StackSample s;
        for (auto f : frames) s.frames[static_cast<std::size_t>(s.count++)] = f;
        return s;
    };
    const StackSample samples[] = {sample({a, a + 1, a + 2}), sample({a, a + 1, a + 3}), sample({16})};
    const Json tree = parse_json(hang_call_stacks_json(samples, images)).value();
    const std::string uuid = images.front().build_id;
    auto ours = [&](std::uintptr_t address, int count) {
        return Json{{"binaryName", "quorla"},
                    {"binaryUUID", uuid},
                    {"offsetIntoBinaryTextSegment", address - base},
                    {"sampleCount", count}};
    };
    Json first = ours(a, 2);
    Json second = ours(a + 1, 2);
    second["subFrames"] = Json::array({ours(a + 2, 1), ours(a + 3, 1)});
    first["subFrames"] = Json::array({second});
    const Json unknown = {{"binaryName", ""}, {"offsetIntoBinaryTextSegment", 16}, {"sampleCount", 1}};
    const Json want = {{"callStacks", Json::array({Json{{"threadAttributed", true},
                                                        {"callStackRootFrames", Json::array({first, unknown})}}})}};
    EXPECT_EQ(tree, want);
}

}  // namespace
}  // namespace quorla::platform
