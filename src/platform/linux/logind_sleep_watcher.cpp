/*
 * Turns logind's sleep signal into calls of the two handlers, on a thread of its own. `start`
 * connects to the system bus, subscribes, creates an event descriptor and only then starts the
 * thread, so a failure leaves no thread behind. From then on that thread alone drives the bus, and
 * the handlers run on it. The destructor wakes it through the event descriptor and joins it before
 * it releases the slot and the bus.
 */
#include "platform/linux/logind_sleep_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/guarded.h"
#include "core/log.h"

namespace quorla::platform {

namespace {

struct BusDeleter {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Swapping leaves the old descriptor in `other`, whose destructor closes it; the initial -1 is
    // simply skipped there.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// sd-bus returns errors as negated errno values: -2 gives the text of errno 2.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

class LogindSleepWatcher final : public SleepWatcher {
public:
    ~LogindSleepWatcher() override {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            // The loop polls this descriptor too; a failed write would only mean it already woke.
            [[maybe_unused]] const auto written = ::write(m_stop.get(), &one, sizeof one);
            // Joining must come before the resets, as the thread still uses the bus until it
            // returns. Handlers run on that thread, so the watcher must not be destroyed from
            // inside one.
            m_thread.join();
        }
        // The slot goes before the bus it belongs to.
        m_slot.reset();
        m_bus.reset();
    }

    Status start(Handlers handlers) override {
        if (m_thread.joinable()) return fail("the sleep watch is already running");
        sd_bus* raw_bus = nullptr;
        int r = sd_bus_open_system(&raw_bus);
        BusPtr bus(raw_bus);
        if (r < 0) return fail("could not connect to the system bus: " + errno_text(r));

        m_handlers = std::move(handlers);
        sd_bus_slot* raw_slot = nullptr;
        r = sd_bus_match_signal(bus.get(), &raw_slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", &on_prepare_for_sleep, this);
        // Declared after `bus`, so an early return releases the slot first, as the destructor
        // does.
        SlotPtr slot(raw_slot);
        if (r < 0) return fail("could not subscribe to logind's sleep signal: " + errno_text(r));

        // Nobody reads the counter, so one write keeps the descriptor readable and a stop
        // requested during a handler is still seen at the next poll.
        Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (stop.get() < 0) return fail("could not create an event descriptor: " + std::string(std::strerror(errno)));

        m_bus = std::move(bus);
        m_slot = std::move(slot);
        m_stop = std::move(stop);
        m_thread = std::thread([this] { run(); });
        return {};
    }

private:
    static int on_prepare_for_sleep(sd_bus_message* message, void* user_data, sd_bus_error*) {
        auto* self = static_cast<LogindSleepWatcher*>(user_data);
        // sd-bus stores a D-Bus boolean in an int, so a `bool` here would be overrun.
        int going_to_sleep = 0;
        if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
        const auto& handler = going_to_sleep ? self->m_handlers.will_sleep : self->m_handlers.did_wake;
        run_guarded("Sleep notification handler", [&] {
            if (handler) handler();
        });
        return 0;
    }

    // Owns the bus from here on: sd-bus objects are used by one thread at a time.
    void run() {
        while (true) {
            const int processed = sd_bus_process(m_bus.get(), nullptr);
            if (processed < 0) {
                log::warn("Sleep watch stopped: " + errno_text(processed));
                return;
            }
            // Something was handled and more may already be queued in the bus, where poll would
            // not see it; wait only once 0 comes back.
            if (processed > 0) continue;

            pollfd fds[2] = {{sd_bus_get_fd(m_bus.get()), static_cast<short>(sd_bus_get_events(m_bus.get())), 0},
                             {m_stop.get(), POLLIN, 0}};
            // After a signal interrupts poll, `revents` is still 0 from the initializer, so the
            // loop just goes round again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                log::warn("Sleep watch stopped: " + std::string(std::strerror(errno)));
                return;
            }
            if (fds[1].revents != 0) return;
        }
    }

    Handlers m_handlers;  // set before the thread starts, then only read by it
    BusPtr m_bus;
    SlotPtr m_slot;
    Fd m_stop;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<SleepWatcher> make_logind_sleep_watcher() { return std::make_unique<LogindSleepWatcher>(); }

}  // namespace quorla::platform
