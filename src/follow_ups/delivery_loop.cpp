/*
 * Repeats a delivery pass on a timer for as long as the executor runs. Control circles between two
 * places: the timer fires on the executor, the pass runs through the blocking runner, and its end
 * posts the next arming back to the executor. No handle is kept outside, so the pending callback
 * owns the loop.
 */
#include "follow_ups/delivery_loop.h"

#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/guarded.h"
#include "core/log.h"
#include "follow_ups/relay_texts.h"
#include "follow_ups/tick_schedule.h"

namespace quorla::follow_ups {

namespace {

class DeliveryLoop : public std::enable_shared_from_this<DeliveryLoop> {
public:
    DeliveryLoop(asio::any_io_executor executor, RunBlocking run_blocking, Pass pass, HttpClient relay,
                 std::chrono::milliseconds period)
        : m_executor(executor),
          m_timer(executor),
          m_run_blocking(std::move(run_blocking)),
          m_pass(std::move(pass)),
          m_relay(std::move(relay)),
          m_period(period) {}

    void begin() {
        m_start = TickClock::now();
        arm(m_start);
    }

private:
    // On the executor: the timer is touched from there only.
    void arm(TickClock::time_point at) {
        m_timer.expires_at(at);
        // The captured pointer keeps the loop alive while it waits; shared_from_this needs an
        // owning shared_ptr, hence make_shared in start_loop.
        m_timer.async_wait([self = shared_from_this(), at](const std::error_code& error) {
            // Returning without arming again drops this callback's reference and ends the loop.
            if (error) return;
            self->run_pass(at);
        });
    }

    void run_pass(TickClock::time_point tick) {
        m_run_blocking([self = shared_from_this(), tick] {
            run_guarded_pass(*self);
            // Counted from the start, not from the end of the pass: with a 3 s period, a pass from
            // tick 3 s that ends at 10 s is followed by the tick at 12 s.
            const auto next = next_tick(self->m_start, tick, TickClock::now(), self->m_period);
            asio::post(self->m_executor, [self, next] { self->arm(next); });
        });
    }

    // The next tick is armed only after this returns; an exception leaving it would skip that step
    // and stop deliveries.
    static void run_guarded_pass(DeliveryLoop& loop) {
        run_guarded("Work follow-up delivery", [&] {
            if (!loop.m_pass(loop.m_relay)) log::warn(text::kQueueFailed);
        });
    }

    asio::any_io_executor m_executor;
    asio::steady_timer m_timer;
    RunBlocking m_run_blocking;
    Pass m_pass;
    HttpClient m_relay;
    TickClock::duration m_period;
    TickClock::time_point m_start;
};

}  // namespace

void start_loop(asio::any_io_executor executor, RunBlocking run_blocking, Pass pass, const LoopOptions& options) {
    auto relay = client(options.client);
    if (!relay) {
        log::warn(text::kDeliveryNotStarted);
        return;
    }
    auto loop = std::make_shared<DeliveryLoop>(executor, std::move(run_blocking), std::move(pass), std::move(*relay),
                                               options.period);
    asio::post(executor, [loop] { loop->begin(); });
}

}  // namespace quorla::follow_ups
