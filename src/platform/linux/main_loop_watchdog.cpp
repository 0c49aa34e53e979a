#include "platform/linux/main_loop_watchdog.h"

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/code_images.h"
#include "platform/linux/hang_call_stacks.h"
#include "platform/linux/stack_sampler.h"

namespace quorla::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the watchdog thread and the pings it posted share; a ping still queued in the loop when
// the watchdog stops keeps it alive.
struct Heartbeat {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t answered = 0;  // the latest ping the loop has run
    Clock::time_point answered_at;
    bool stop = false;
};

struct Ping {
    std::shared_ptr<Heartbeat> heartbeat;
    std::uint64_t number;
};

gboolean on_ping(gpointer data) {
    auto* ping = static_cast<Ping*>(data);
    {
        std::lock_guard lock(ping->heartbeat->mutex);
        if (ping->number > ping->heartbeat->answered) {
            ping->heartbeat->answered = ping->number;
            ping->heartbeat->answered_at = Clock::now();
        }
    }
    ping->heartbeat->changed.notify_all();
    return G_SOURCE_REMOVE;
}

void free_ping(gpointer data) { delete static_cast<Ping*>(data); }

// Above the loop's default priority: a loop that is busy but still turning answers at once.
void post_ping(GMainContext* context, const std::shared_ptr<Heartbeat>& heartbeat, std::uint64_t number) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, on_ping, new Ping{heartbeat, number}, free_ping);
    g_source_attach(source, context);
    g_source_unref(source);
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
        m_heartbeat = std::make_shared<Heartbeat>();
        m_thread = std::thread([this, main = pthread_self(), heartbeat = m_heartbeat, deliver = std::move(deliver)] {
            pthread_setname_np(pthread_self(), "hang-watchdog");
            try {
                watch(main, heartbeat, deliver);
            } catch (...) {
                // The watchdog ends; the program goes on without hang reports.
            }
        });
    }

    void unsubscribe() override {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_heartbeat->mutex);
            m_heartbeat->stop = true;
        }
        m_heartbeat->changed.notify_all();
        m_thread.join();
        m_heartbeat.reset();
    }

private:
    void watch(pthread_t main, const std::shared_ptr<Heartbeat>& shared, const Deliver& deliver) {
        Heartbeat& heartbeat = *shared;
        // Made ready before any hang: the samples of one hang are taken into these.
        std::vector<StackSample> samples(static_cast<std::size_t>(m_options.max_samples));
        std::uint64_t number = 0;
        std::unique_lock lock(heartbeat.mutex);
        while (!heartbeat.stop) {
            ++number;
            const Clock::time_point posted = Clock::now();
            const std::int64_t posted_ms = m_options.now_ms();
            post_ping(m_options.context, shared, number);
            auto answered_or_stopped = [&] { return heartbeat.stop || heartbeat.answered >= number; };
            if (heartbeat.changed.wait_until(lock, posted + m_options.hang_after, answered_or_stopped)) {
                heartbeat.changed.wait_until(lock, posted + m_options.ping_interval, [&] { return heartbeat.stop; });
                continue;
            }
            // The loop has not answered for `hang_after`: sample until it does.
            std::size_t taken = 0;
            for (;;) {
                if (taken < samples.size()) {
                    lock.unlock();
                    if (sample_stack(main, samples[taken], std::chrono::milliseconds(100))) ++taken;
                    lock.lock();
                }
                if (heartbeat.changed.wait_for(lock, m_options.sample_every, answered_or_stopped)) break;
            }
            if (heartbeat.stop) break;
            const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(heartbeat.answered_at - posted);
            lock.unlock();
            HangPayload payload;
            // Half a millisecond in, so that seconds × 1000 truncates back to the same ms.
            payload.begin_seconds = (static_cast<double>(posted_ms) + 0.5) / 1000.0;
            payload.end_seconds = (static_cast<double>(posted_ms + lasted.count()) + 0.5) / 1000.0;
            payload.hangs.push_back(
                hang_call_stacks_json(std::span<const StackSample>(samples.data(), taken), loaded_images()));
            deliver({payload});
            lock.lock();
        }
    }

    MainLoopWatchdogOptions m_options;
    std::shared_ptr<Heartbeat> m_heartbeat;
    std::thread m_thread;
};

}  // namespace

std::shared_ptr<HangSource> make_main_loop_watchdog(MainLoopWatchdogOptions options) {
    return std::make_shared<MainLoopWatchdog>(std::move(options));
}

}  // namespace quorla::platform
