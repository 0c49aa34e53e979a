/*
 * Drives a FollowingInput by hand against a fake host and a fake clock, and checks when it reopens
 * the microphone and when it has something to report. A test changes the default device, breaks
 * the stream or moves the clock, then calls refresh(): the returned status tells what changed,
 * while the host's list of streams tells whether a reopen took place. The two are checked apart
 * because a reopen can be silent, as when the new stream carries the same name.
 */
#include "capture/input_route.h"

#include <gtest/gtest.h>

#include "capture_fixture.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using platform::FakeInputDeviceSpec;
using platform::InputConfig;
using platform::SampleFormat;

// A fixed lead-in followed by the error text of the failed connect. The comparison is exact, so
// the curly apostrophe matters too.
constexpr char kNoDeviceWarning[] =
    "Microphone unavailable. Reconnecting to the computer’s selected input: No input device available";

FakeInputDeviceSpec named(std::string id, std::string name) {
    FakeInputDeviceSpec spec;
    spec.id = std::move(id);
    spec.name = std::move(name);
    spec.config = InputConfig{16'000, 1, SampleFormat::F32};
    return spec;
}

InputStatus connected(std::string name) { return InputStatus{std::move(name), std::nullopt}; }

// One refresh per call, as the follower thread does once a second; the clock moves only here.
class FollowingInputTest : public ::testing::Test, protected testing::CaptureFixture {
protected:
    // Closed streams stay in the host's list, so this counts the opens since the test began and
    // rises by one with each reopen.
    std::size_t streams_built() const { return host->streams().size(); }
    // The default of 160 samples is 10 ms at 16 kHz. A failed ASSERT leaves this helper but not
    // the test that called it.
    void deliver(std::size_t samples = 160) {
        auto stream = host->open_stream();
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->deliver(std::span<const float>(std::vector<float>(samples, 0.1f))));
    }

    // Must stay declared before `input`, whose initializer copies this pointer: members are
    // initialized in the order of their declaration.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    FollowingInput input{std::make_unique<CaptureInput>(microphone(), channel.sender, clock, stop)};
};

TEST_F(FollowingInputTest, FollowsTheSelectedInputAndReportsOnlyChanges) {
    host->set_default_device(named("built-in", "MacBook Microphone"));
    EXPECT_EQ(input.refresh(), connected("MacBook Microphone"));
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 1u);

    host->set_default_device(named("usb", "USB Mic"));
    EXPECT_EQ(input.refresh(), connected("USB Mic"));
    ASSERT_EQ(streams_built(), 2u);
    EXPECT_TRUE(host->streams()[0]->closed());
    EXPECT_EQ(host->open_stream()->device_id(), "usb");

    // Same name on another device, or the same device in another configuration: reopened
    // quietly.
    host->set_default_device(named("usb-2", "USB Mic"));
    EXPECT_EQ(input.refresh(), std::nullopt);
    auto reconfigured = named("usb-2", "USB Mic");
    reconfigured.config.sample_rate = 48'000;
    host->set_default_device(reconfigured);
    EXPECT_EQ(input.refresh(), std::nullopt);
    // One open for each of the four defaults: built-in, usb, usb-2, and usb-2 again at 48 kHz. The
    // last two showed no status change, so the count is what proves them.
    EXPECT_EQ(streams_built(), 4u);
    EXPECT_EQ(host->open_stream()->config().sample_rate, 48'000u);
}

TEST_F(FollowingInputTest, UnpluggedMicrophoneWarnsOnceAndRecoversWhenADeviceReturns) {
    host->set_default_device(named("usb", "USB Mic"));
    ASSERT_EQ(input.refresh(), connected("USB Mic"));

    // The default goes away before the error is raised, so the refresh finds a broken stream and
    // nothing to reconnect to.
    host->set_default_device(std::nullopt);
    ASSERT_TRUE(host->open_stream()->raise_error("device disconnected"));
    EXPECT_EQ(input.refresh(), (InputStatus{std::nullopt, kNoDeviceWarning}));
    EXPECT_EQ(host->open_stream(), nullptr) << "the failed stream is closed";
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(input.refresh(), std::nullopt);

    host->set_default_device(named("usb", "USB Mic"));
    EXPECT_EQ(input.refresh(), connected("USB Mic"));
    // status() still gives the current state after refresh() has handed out the change.
    EXPECT_EQ(input.status(), connected("USB Mic"));
}

TEST_F(FollowingInputTest, ErrorOfTheStreamReconnectsEvenToTheSameDevice) {
    host->set_default_device(named("usb", "USB Mic"));
    ASSERT_EQ(input.refresh(), connected("USB Mic"));
    ASSERT_TRUE(host->open_stream()->raise_error("overrun"));
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 2u);
    EXPECT_TRUE(host->streams()[0]->closed());
}

TEST_F(FollowingInputTest, StallOfMoreThanFiveSecondsReconnectsQuietly) {
    host->set_default_device(named("usb", "USB Mic"));
    ASSERT_EQ(input.refresh(), connected("USB Mic"));
    fake_clock->advance(1s);
    deliver();  // last callback at 16,000

    // One sample lasts 1 s / 16,000 = 62,500 ns, so this step is exactly five seconds and the look
    // falls at 96,000, which is 80,000 after the last callback. The next step makes it 80,001, the
    // first silence over the limit.
    fake_clock->advance(std::chrono::nanoseconds(80'000ull * 62'500));
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 1u) << "80,000 samples of silence are not a stall yet";

    fake_clock->advance(std::chrono::nanoseconds(62'500));
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 2u);
}

// The whole process stopped for 12 s (its follower as well): the first look after it is no
// verdict on the stream, whose backlog arrives a moment later; a stream that stays silent while
// the follower looks is a stall.
TEST_F(FollowingInputTest, AStoppedProcessIsNoStallOfItsStream) {
    host->set_default_device(named("usb", "USB Mic"));
    ASSERT_EQ(input.refresh(), connected("USB Mic"));
    fake_clock->advance(1s);
    deliver();
    EXPECT_EQ(input.refresh(), std::nullopt);

    fake_clock->advance(12s);
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 1u) << "reopened before its backlog could arrive";
    deliver(12 * 16'000);
    fake_clock->advance(1s);
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 1u);

    // The last callback came at 13 s and these looks fall at 15 to 20 s. At 18 s the silence is
    // exactly five seconds, so the look at 19 s is the first past the limit; the one at 20 s must
    // leave the new stream alone, or the count would be 3.
    for (int second = 0; second < 6; ++second) {
        fake_clock->advance(1s);
        EXPECT_EQ(input.refresh(), std::nullopt);
    }
    EXPECT_EQ(streams_built(), 2u) << "silent for six seconds of looks";
}

TEST_F(FollowingInputTest, UnreadableDefaultLeavesAHealthyStreamAlone) {
    host->set_default_device(named("usb", "USB Mic"));
    ASSERT_EQ(input.refresh(), connected("USB Mic"));

    auto suspended = named("usb", "USB Mic");
    suspended.config_error = "suspended";
    host->set_default_device(suspended);
    EXPECT_EQ(input.refresh(), std::nullopt);
    host->set_host_error("server restarting");
    EXPECT_EQ(input.refresh(), std::nullopt);
    EXPECT_EQ(streams_built(), 1u);
    EXPECT_TRUE(host->open_stream());

    // Once the stream fails too, the unreadable default becomes the warning.
    ASSERT_TRUE(host->open_stream()->raise_error("gone"));
    // The reason comes from the failed reconnect, where the host error is still set, and not from
    // the "gone" that broke the stream.
    EXPECT_EQ(input.refresh(), (InputStatus{std::nullopt,
                                            "Microphone unavailable. Reconnecting to the computer’s selected input: "
                                            "server restarting"}));
}

TEST_F(FollowingInputTest, CloseStopsTheMicrophoneAndForgetsTheConnection) {
    host->set_default_device(named("usb", "USB Mic"));
    ASSERT_EQ(input.refresh(), connected("USB Mic"));
    input.close();
    EXPECT_EQ(host->open_stream(), nullptr);
    EXPECT_EQ(input.refresh(), std::nullopt) << "same name, no warning: nothing new to report";
    EXPECT_EQ(streams_built(), 2u);
}

}  // namespace
}  // namespace quorla::capture
