// logind's sleep signal, sent on a private bus by a stand-in that owns logind's name; without a
// reachable system bus the watcher says why instead of failing start-up.
#include "platform/linux/logind_sleep_watcher.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/poll.h"
#include "support/temp_dir.h"

namespace {

using quorla::testing::ScopedEnv;

// The temporary directory is new and holds no socket, so connecting to the path fails with "No
// such file or directory", which `start` returns as an error value. The empty callbacks are never
// expected to run.
TEST(LogindSleepWatcher, ReportsAMissingSystemBus) {
    quorla::testing::TempDir dir;
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    auto watcher = quorla::platform::make_logind_sleep_watcher();
    const auto started = watcher->start({[] {}, [] {}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "could not connect to the system bus: No such file or directory");
}

// Gives up after 10 seconds and returns false, so a caller has to check the result.
bool wait_until(const std::function<bool()>& done) {
    return static_cast<bool>(quorla::testing::poll_until(done, std::chrono::seconds(10)));
}

// A message bus daemon of the test's own on a socket in `dir`, stopped with the scope.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& dir) : m_address("unix:path=" + (dir / "bus").string()) {
        const std::string address_arg = "--address=" + m_address;
        // `--nofork` keeps the daemon in the spawned process, so `m_pid` stays the right target
        // for the signal and the wait in the destructor.
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", address_arg.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
        // The socket file appears at bind, a moment before the daemon listens.
        m_ready = m_pid > 0 && wait_until([&] { return accepts(dir / "bus"); });
    }
    ~PrivateBus() {
        // Without this check a failed spawn would reach `kill(-1, SIGTERM)`, which signals every
        // process the user may signal.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return m_ready; }
    const std::string& address() const { return m_address; }

private:
    // Each attempt uses a new socket and closes it whatever the result, so polling leaks no
    // descriptors.
    static bool accepts(const std::filesystem::path& socket_path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed struct and the `- 1` keep the path terminated. A path too long for `sun_path`
        // is cut, the connect fails and the bus never counts as ready.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    std::string m_address;
    pid_t m_pid = -1;
    bool m_ready = false;
};

struct BusUnref {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};

TEST(LogindSleepWatcher, DeliversSleepAndWakeFromLogind) {
    quorla::testing::TempDir dir;
    PrivateBus daemon(dir.path());
    ASSERT_TRUE(daemon.ready()) << "dbus-daemon did not start";
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());

    // The callbacks run on the watcher's thread, hence atomics, declared before the watcher so
    // that they outlive it.
    std::atomic<int> sleeps{0};
    std::atomic<int> wakes{0};
    auto watcher = quorla::platform::make_logind_sleep_watcher();
    const auto started = watcher->start({[&] { ++sleeps; }, [&] { ++wakes; }});
    ASSERT_TRUE(started) << started.error();

    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_new(&raw), 0);
    std::unique_ptr<sd_bus, BusUnref> logind(raw);
    ASSERT_GE(sd_bus_set_address(raw, daemon.address().c_str()), 0);
    // Makes the connection introduce itself to the daemon, which must happen before it can request
    // a name.
    ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
    ASSERT_GE(sd_bus_start(raw), 0);
    // A failed ASSERT in here leaves only the lambda; the test itself goes on to the next wait.
    const auto emit = [&](int going_to_sleep) {
        ASSERT_GE(sd_bus_emit_signal(raw, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", going_to_sleep),
                  0);
        // Emitting may only queue the signal; flushing sends it before the next step.
        ASSERT_GE(sd_bus_flush(raw), 0);
    };

    emit(1);  // not logind yet: ignored
    ASSERT_GE(sd_bus_request_name(raw, "org.freedesktop.login1", 0), 0);
    emit(1);
    ASSERT_TRUE(wait_until([&] { return sleeps == 1; })) << sleeps.load() << " sleeps";
    emit(0);
    ASSERT_TRUE(wait_until([&] { return wakes == 1; })) << wakes.load() << " wakes";
    // Had the signal sent before the name was owned been counted, the wait for `sleeps == 1` could
    // still have passed on it. One connection's signals arrive in order, so once the wake is seen
    // both sleeps have been handled and the count would be 2.
    EXPECT_EQ(sleeps, 1);
    watcher.reset();  // stops its thread while the bus is still up
}

}  // namespace
