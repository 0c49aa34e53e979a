#include "platform/linux/main_loop_watchdog.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/confined_file.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/regular_file.h"
#include "platform/code_images.h"
#include "platform/linux/hang_call_stacks.h"
#include "platform/linux/stack_sampler.h"

namespace quorla::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kNoTurn = std::numeric_limits<std::uint64_t>::max();

Clock::rep ticks_now() { return Clock::now().time_since_epoch().count(); }

// What the watched loop tells the watchdog: it wraps the loop's poll, so every turn of the loop
// (the work between leaving one poll and entering the next) is seen without waking anybody.
// One loop is watched at a time in the process: the poll function takes no argument.
struct LoopActivity {
    std::atomic<bool> in_poll{false};
    std::atomic<std::uint64_t> turns{0};    // polls entered so far: the number of the current turn
    std::atomic<Clock::rep> turn_began{0};  // when the loop last left poll
    // The turn the watchdog found too long, and when it ended (the next poll began).
    std::atomic<std::uint64_t> watched_turn{kNoTurn};
    std::atomic<Clock::rep> watched_turn_ended{0};
    // The watchdog sleeps on `wake` while the loop waits in poll; the loop wakes it on leaving.
    std::atomic<bool> parked{false};
    std::atomic<std::uint32_t> wake{0};
    GPollFunc previous = nullptr;
};

LoopActivity g_activity;

gint watched_poll(GPollFD* fds, guint count, gint timeout) {
    LoopActivity& a = g_activity;
    const Clock::rep entered = ticks_now();
    // In this order, and the reverse on leaving: a watchdog that reads the same turn number
    // before and after finds `in_poll` and `turn_began` of that very turn.
    a.in_poll.store(true);
    const std::uint64_t turn = a.turns.load();
    if (a.watched_turn.load() == turn) a.watched_turn_ended.store(entered);
    a.turns.store(turn + 1);
    const gint ready = (a.previous ? a.previous : g_poll)(fds, count, timeout);
    a.turn_began.store(ticks_now());
    a.in_poll.store(false);
    if (a.parked.load() && a.parked.exchange(false)) {
        a.wake.fetch_add(1);
        a.wake.notify_one();
    }
    return ready;
}

// A hang as delivered: its period the turn, begun at `began_ms` and lasting `lasted_ms`.
HangPayload hang_payload(std::int64_t began_ms, std::int64_t lasted_ms, std::string call_stacks) {
    HangPayload payload;
    // Half a millisecond in, so that seconds × 1000 truncates back to the same ms.
    payload.begin_seconds = (static_cast<double>(began_ms) + 0.5) / 1000.0;
    payload.end_seconds = (static_cast<double>(began_ms + lasted_ms) + 0.5) / 1000.0;
    payload.hangs.push_back(std::move(call_stacks));
    return payload;
}

// The unfinished-hang file: {"begin_ms":…,"lasted_ms":…,"call_stacks":"<the tree's JSON>"}.
void keep_hang(const std::filesystem::path& file, std::int64_t began_ms, std::int64_t lasted_ms,
               const std::string& call_stacks) {
    const Json kept = {{"begin_ms", began_ms}, {"lasted_ms", lasted_ms}, {"call_stacks", call_stacks}};
    // A hang that cannot be kept is still delivered should it end.
    // Written through the data folder's handle: a link at the file's name never carries it out.
    (void)write_file_below(file.parent_path(), {}, file.filename().string(), to_compact_json(kept), 0600);
}

std::optional<HangPayload> kept_hang(const std::filesystem::path& file) {
    // Far more than a kept hang's call stacks take.
    constexpr std::size_t kMaxKeptHangBytes = 16u << 20;
    auto text = read_regular_file(file, kMaxKeptHangBytes, "File is too large", O_RDONLY | O_NOFOLLOW);
    if (!text) return std::nullopt;
    auto kept = parse_json(*text);
    if (!kept) return std::nullopt;
    namespace f = json_fields;
    auto begin = f::int_field(*kept, "begin_ms", f::NullIs::WrongType);
    auto lasted = f::int_field(*kept, "lasted_ms", f::NullIs::WrongType);
    auto call_stacks = f::string_field(*kept, "call_stacks", f::NullIs::WrongType);
    if (!begin || !lasted || !call_stacks) return std::nullopt;
    return hang_payload(*begin, *lasted, std::move(*call_stacks));
}

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class MainLoopWatchdog final : public HangSource {
public:
    explicit MainLoopWatchdog(MainLoopWatchdogOptions options) : m_options(std::move(options)) {
        if (!m_options.context) m_options.context = g_main_context_default();
        g_main_context_ref(m_options.context);
        if (!m_options.now_ms) m_options.now_ms = system_now_ms;
        if (m_options.max_samples < 1) m_options.max_samples = 1;
    }
    ~MainLoopWatchdog() override {
        unsubscribe();
        g_main_context_unref(m_options.context);
    }

    void subscribe(Deliver deliver) override {
        if (m_thread.joinable()) return;
        // Without sampling a hang is still reported, without frames.
        (void)prepare_stack_sampling();
        LoopActivity& a = g_activity;
        // Called on the loop's thread from one of its turns: that turn begins now.
        a.previous = g_main_context_get_poll_func(m_options.context);
        if (a.previous == watched_poll) a.previous = g_poll;
        a.turn_began.store(ticks_now());
        a.in_poll.store(false);
        a.watched_turn.store(kNoTurn);
        a.parked.store(false);
        g_main_context_set_poll_func(m_options.context, watched_poll);
        m_stop = false;
        m_thread = std::thread([this, main = this_thread(), deliver = std::move(deliver)] {
            pthread_setname_np(pthread_self(), "hang-watchdog");
            // On a throw the watchdog ends, logged; the program goes on without hang reports.
            run_guarded("Hang watchdog", [&] {
                deliver_unfinished_hang(deliver);
                watch(main, deliver);
            });
        });
    }

    void unsubscribe() override {
        if (!m_thread.joinable()) return;
        g_main_context_set_poll_func(m_options.context, g_activity.previous);
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        g_activity.wake.fetch_add(1);
        g_activity.wake.notify_one();
        m_thread.join();
    }

private:
    // A hang an earlier run kept and never saw end: delivered once, then forgotten.
    void deliver_unfinished_hang(const Deliver& deliver) {
        const auto& file = m_options.unfinished_hang_file;
        if (file.empty()) return;
        std::error_code error;
        if (!std::filesystem::exists(file, error)) return;
        if (auto payload = kept_hang(file)) deliver({*payload});
        std::filesystem::remove(file, error);
    }

    bool stopping() {
        std::lock_guard lock(m_mutex);
        return m_stop;
    }
    // Sleeps until `until` or until told to stop; true when told to stop.
    bool sleep_until(Clock::time_point until) {
        std::unique_lock lock(m_mutex);
        return m_stopped.wait_until(lock, until, [this] { return m_stop; });
    }

    void watch(const SampledThread& main, const Deliver& deliver) {
        LoopActivity& a = g_activity;
        // Made ready before any hang: the samples of one hang are taken into these.
        std::vector<StackSample> samples(static_cast<std::size_t>(m_options.max_samples));
        while (!stopping()) {
            // While the loop waits in poll there is nothing to watch: sleep until it leaves.
            const std::uint32_t seen = a.wake.load();
            a.parked.store(true);
            if (a.in_poll.load() && !stopping()) a.wake.wait(seen);
            a.parked.store(false);
            // The loop is working. Look again when the current turn could have become a hang, or
            // after `hang_after` when it is back in poll; park once a look finds it has stayed
            // there since the look before. A busy loop thus wakes the watchdog about once per
            // `hang_after`, however often it turns.
            std::uint64_t idle_turn = kNoTurn;
            for (;;) {
                if (stopping()) return;
                const std::uint64_t turn = a.turns.load();
                const bool idle = a.in_poll.load();
                const Clock::rep began = a.turn_began.load();
                if (a.turns.load() != turn) continue;
                if (idle) {
                    if (turn == idle_turn) break;
                    idle_turn = turn;
                    if (sleep_until(Clock::now() + m_options.hang_after)) return;
                    continue;
                }
                idle_turn = kNoTurn;
                const Clock::time_point hang_at = Clock::time_point(Clock::duration(began)) + m_options.hang_after;
                if (Clock::now() < hang_at) {
                    if (sleep_until(hang_at)) return;
                    continue;
                }
                if (!watch_hang(main, turn, began, samples, deliver)) return;
            }
        }
    }

    // Samples the turn `turn` that began at `began` until it ends, then delivers it; false when
    // told to stop meanwhile.
    bool watch_hang(const SampledThread& main, std::uint64_t turn, Clock::rep began, std::vector<StackSample>& samples,
                    const Deliver& deliver) {
        LoopActivity& a = g_activity;
        const std::int64_t began_ms = m_options.now_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               Clock::now() - Clock::time_point(Clock::duration(began)))
                                                               .count();
        a.watched_turn_ended.store(0);
        a.watched_turn.store(turn);
        const Clock::time_point began_at{Clock::duration(began)};
        const auto& file = m_options.unfinished_hang_file;
        auto call_stacks = [&](std::size_t taken) {
            return hang_call_stacks_json(std::span<const StackSample>(samples.data(), taken), loaded_images());
        };
        std::size_t taken = 0;
        std::optional<Clock::time_point> kept_at;
        while (a.turns.load() == turn) {
            if (taken < samples.size() && sample_stack(main, samples[taken], std::chrono::milliseconds(100))) ++taken;
            const Clock::time_point now = Clock::now();
            if (!file.empty() && now - began_at >= m_options.keep_after &&
                (!kept_at || now - *kept_at >= m_options.keep_every) && a.turns.load() == turn) {
                keep_hang(file, began_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - began_at).count(),
                          call_stacks(taken));
                kept_at = now;
            }
            if (sleep_until(Clock::now() + m_options.sample_every)) {
                std::error_code error;
                if (kept_at) std::filesystem::remove(file, error);
                return false;
            }
        }
        a.watched_turn.store(kNoTurn);
        // Ended just as it was marked: the poll that ended it had begun by the time it was seen.
        Clock::rep ended = a.watched_turn_ended.load();
        if (ended == 0) ended = ticks_now();
        const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(ended - began));
        const std::string stacks = call_stacks(taken);
        // Kept as it is delivered, so that a run that ends before the file is gone makes the next
        // start deliver this same hang again, which the queue knows by its fingerprint.
        if (kept_at) keep_hang(file, began_ms, lasted.count(), stacks);
        deliver({hang_payload(began_ms, lasted.count(), stacks)});
        std::error_code error;
        if (kept_at) std::filesystem::remove(file, error);
        return true;
    }

    MainLoopWatchdogOptions m_options;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace

std::shared_ptr<HangSource> make_main_loop_watchdog(MainLoopWatchdogOptions options) {
    return std::make_shared<MainLoopWatchdog>(std::move(options));
}

}  // namespace quorla::platform
