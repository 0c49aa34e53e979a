/*
 * Runs ManagedInput with its real follower thread while the clock stays fake. A test changes the
 * host or moves the clock, then polls refresh() until the follower has noticed, because the two
 * threads share no other signal; after that status() gives the new state. Opening waits for the
 * follower's first connect, which may fail and still yield a status, but gives up when no answer
 * comes in time.
 */
#include "capture/managed_input.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "capture_fixture.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

platform::FakeInputDeviceSpec named(std::string id, std::string name) {
    platform::FakeInputDeviceSpec spec;
    spec.id = std::move(id);
    spec.name = std::move(name);
    spec.config = {16'000, 1, platform::SampleFormat::F32};
    return spec;
}

class ManagedInputTest : public ::testing::Test, protected testing::CaptureFixture {};

TEST_F(ManagedInputTest, FollowerReportsDeviceChangesOnlyAfterItsOnceASecondCheck) {
    host->set_default_device(named("built-in", "Built-in Microphone"));
    auto input = ManagedInput::open(microphone(), channel.sender, clock);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->status(), (InputStatus{"Built-in Microphone", std::nullopt}));
    // The status found by open() is not news, so nothing is reported until it changes.
    EXPECT_FALSE(input->refresh());

    host->set_default_device(named("usb", "USB Mic"));
    const auto queries = host->default_device_queries();
    std::this_thread::sleep_for(120ms);  // a few 50 ms turns of the follower
    EXPECT_EQ(host->default_device_queries(), queries) << "checked before a second of the clock passed";

    fake_clock->advance(1s);
    // The follower wakes in real time after the fake second has passed, hence the polling.
    ASSERT_TRUE(eventually([&] { return input->refresh(); }));
    EXPECT_EQ(input->status(), (InputStatus{"USB Mic", std::nullopt}));
    ASSERT_TRUE(host->open_stream());
    EXPECT_EQ(host->open_stream()->device_id(), "usb");

    // The stream is checked right after this call without polling, so stop() must not return
    // before the follower has closed it.
    input->stop();
    EXPECT_EQ(host->open_stream(), nullptr) << "the follower closes the microphone before it ends";
}

TEST_F(ManagedInputTest, DeliveredAudioReachesTheChannelAsTheMicrophone) {
    host->set_default_device(named("usb", "USB Mic"));
    auto input = ManagedInput::open(microphone(), channel.sender, clock);
    ASSERT_TRUE(input);
    // 10 ms is position 160, where the 160 samples end, so the buffer starts at 160 - 160 = 0.
    fake_clock->advance(10ms);
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(160, 0.5f))));
    auto buffers = testing::drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].source, CaptureSource::Microphone);
    EXPECT_EQ(buffers[0].start, 0u);
}

TEST_F(ManagedInputTest, FailedFirstConnectStillGivesAStatus) {
    // The fixture has no default device yet, so the first connect fails; that is a warning in the
    // status and not an error of open().
    auto input = ManagedInput::open(microphone(), channel.sender, clock);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->status(),
              (InputStatus{
                  std::nullopt,
                  "Microphone unavailable. Reconnecting to the computer’s selected input: No input device available"}));

    host->set_default_device(named("usb", "USB Mic"));
    fake_clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return input->refresh(); }));
    EXPECT_EQ(input->status(), (InputStatus{"USB Mic", std::nullopt}));
}

// A host whose first question never returns until the test lets it.
class StuckHost final : public platform::AudioHost {
public:
    Result<std::unique_ptr<platform::InputDevice>> default_input_device() override {
        std::unique_lock lock(m_mutex);
        // The predicate covers a release() that comes before the wait, as well as spurious
        // wake-ups. The flag is never reset, so later calls pass straight through.
        m_changed.wait(lock, [&] { return m_released; });
        return std::unique_ptr<platform::InputDevice>();
    }
    platform::MicrophoneAuthorization microphone_authorization() override {
        return platform::MicrophoneAuthorization::Authorized;
    }
    void request_microphone_access(std::function<void(bool)> done) override { done(true); }

    void release() {
        {
            // The flag changes under the mutex so that a waiter cannot miss it between testing the
            // predicate and going to sleep.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

TEST_F(ManagedInputTest, SilentFollowerTimesOut) {
    auto stuck = std::make_shared<StuckHost>();
    std::weak_ptr<StuckHost> watch = stuck;
    // The fake clock stands still in this test, so the 50 ms time-out has to run in real time.
    auto input = ManagedInput::open(MicrophonePlatform{stuck, resamplers.factory()}, channel.sender, clock, 50ms);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(),
              "Microphone initialization timed out. Check microphone permission and the computer’s input device.");

    // The abandoned follower ends at its first look at the stop flag, letting go of the host.
    stuck->release();
    // The test gives up its own reference, so `watch` expires only when the follower's side has
    // let go as well.
    stuck.reset();
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace quorla::capture
