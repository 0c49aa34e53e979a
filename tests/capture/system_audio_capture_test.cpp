/*
 * Drives SystemAudioCapture with a scripted audio source and a hand-moved clock, so no sound
 * server is needed. A case sets which outputs exist, starts the capture, then delivers blocks,
 * fails streams or announces changes. Samples come out as buffers on the fixture's channel, while
 * refresh() and warning() show what the user would be told. The capture reacts to changes in its
 * own time, so the cases about moving streams poll with `eventually` instead of checking at once.
 */
#include "capture/system_audio_capture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "capture_fixture.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using testing::drain_buffers;

class SystemAudioCaptureTest : public ::testing::Test, protected testing::CaptureFixture {
protected:
    // Built after the CaptureFixture base, which supplies `system_audio`, and destroyed before it.
    SystemAudioCapture capture{system_audio};
};

TEST_F(SystemAudioCaptureTest, DeliveredFloatsReachTheChannelAsSystemAudio) {
    // Two outputs are on offer and the capture takes the first one listed.
    system_audio->set_content(std::vector<platform::CaptureTarget>{{"display-1", "Main"}, {"display-2", "Side"}});
    ASSERT_TRUE(capture.start(channel.sender, clock));
    EXPECT_EQ(system_audio->last_target()->id, "display-1");

    // A block is placed by its end: at 100 ms the 16 kHz timeline stands at 1,600, and 320 samples
    // back from there is 1,280. The second block arrives at 120 ms, position 1,920, and so starts
    // at 1,600, right where the first one ends.
    fake_clock->advance(100ms);
    const std::vector<float> block(320, 0.25f);
    ASSERT_TRUE(system_audio->deliver_samples(block));
    fake_clock->advance(20ms);
    ASSERT_TRUE(system_audio->deliver_samples(block));

    const auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].source, CaptureSource::SystemAudio);
    EXPECT_EQ(buffers[0].start, 1'280u);
    EXPECT_EQ(buffers[1].start, 1'600u);
    EXPECT_EQ(buffers[0].samples, block);
}

TEST_F(SystemAudioCaptureTest, BufferListsAreJoinedAndEmptyDeliveriesDropped) {
    ASSERT_TRUE(capture.start(channel.sender, clock));
    const float first[] = {0.1f, 0.2f};
    const float second[] = {-0.3f};
    // Four bytes of one float plus three spare ones: seven bytes hold a single whole sample, and
    // the rest must not become a fourth.
    std::vector<std::byte> second_bytes(sizeof(second) + 3);  // trailing bytes of no whole float
    std::memcpy(second_bytes.data(), second, sizeof(second));
    // The empty part in the middle must neither end the list early nor split it; the floats on
    // both sides land in one buffer of three samples.
    const std::span<const std::byte> parts[] = {std::as_bytes(std::span(first)), {}, second_bytes};
    const platform::AudioBufferList list(parts);
    ASSERT_TRUE(system_audio->deliver(&list));

    // A list with nothing but empty parts and a null list are both accepted without an error, yet
    // neither adds a buffer, so the count below stays at one.
    const std::span<const std::byte> empty_parts[] = {{}, {}};
    const platform::AudioBufferList empty(empty_parts);
    ASSERT_TRUE(system_audio->deliver(&empty));
    ASSERT_TRUE(system_audio->deliver(nullptr));

    const auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].samples, (std::vector<float>{0.1f, 0.2f, -0.3f}));
}

TEST_F(SystemAudioCaptureTest, BuffersInFlightAfterStopAreDropped) {
    ASSERT_TRUE(capture.start(channel.sender, clock));
    // The source refuses to stop, which leaves its stream able to deliver. This is how the case
    // gets sound arriving after stop() was called.
    system_audio->set_stop_error("stream busy");
    EXPECT_EQ(capture.stop().error(), "Failed to stop system audio capture: stream busy");
    // The stream is still held after a failed stop, but nothing it delivers counts.
    ASSERT_TRUE(system_audio->deliver_samples(std::vector<float>(160, 0.5f)));
    EXPECT_TRUE(drain_buffers(channel.receiver).empty());

    system_audio->set_stop_error(std::nullopt);
    // A failed stop can be tried again: once the source gives way, the same call releases the
    // stream that was still held.
    ASSERT_TRUE(capture.stop());
    EXPECT_EQ(system_audio->streams_alive(), 0u);
    ASSERT_TRUE(capture.stop()) << "stopping twice is harmless";
}

TEST_F(SystemAudioCaptureTest, SecondStartReplacesTheStream) {
    ASSERT_TRUE(capture.start(channel.sender, clock));
    // There is no stop() in between. The second start opens its own stream and lets the first one
    // go, hence two created but one alive.
    ASSERT_TRUE(capture.start(channel.sender, clock));
    EXPECT_EQ(system_audio->streams_created(), 2u);
    EXPECT_EQ(system_audio->streams_alive(), 1u);
}

// The user switches to a headset, then the output goes away altogether, then comes back: the
// capture moves at once each time, the time without a stream stays silent (never shifted),
// and the warning says why nothing is captured while there is no output. Where the old output
// stays, its stream is closed only after the new one was heard.
TEST_F(SystemAudioCaptureTest, FollowsTheSystemOutputAndWarnsWhileThereIsNone) {
    using testing::eventually;
    // The list holds one output at a time here, so replacing it and calling notify_change() plays
    // the part of a changed default output.
    system_audio->set_content(std::vector<platform::CaptureTarget>{{"speakers.monitor", "Speakers"}});
    ASSERT_TRUE(capture.start(channel.sender, clock));
    const std::vector<float> block(320, 0.25f);
    fake_clock->advance(20ms);
    ASSERT_TRUE(system_audio->deliver_samples(block));

    system_audio->set_content(std::vector<platform::CaptureTarget>{{"headset.monitor", "Headset"}});
    system_audio->notify_change();
    // Both streams are alive at this point: the headset's has been opened and the speakers' is
    // still held, because the new one has delivered nothing yet.
    ASSERT_TRUE(eventually(
        [&] { return system_audio->last_target()->id == "headset.monitor" && system_audio->streams_alive() == 2; }));
    // Until the new stream's first sound nothing of what plays is recorded, and that is said.
    ASSERT_TRUE(eventually([&] {
        (void)capture.refresh();
        // The result of refresh() is dropped because the wait is for this text, whichever call
        // brings it.
        return capture.warning() ==
               "System audio unavailable. Waiting for an audio output to record: Meeting audio is switching to "
               "“Headset”";
    })) << capture.warning().value_or("no warning");
    EXPECT_EQ(system_audio->streams_alive(), 2u) << "the speakers' stream went before the headset's was heard";
    // The clock moves by a second without any sound, so the next block shows whether the silent
    // time is kept on the timeline.
    fake_clock->advance(1s);
    ASSERT_TRUE(system_audio->deliver_samples(block));
    ASSERT_TRUE(eventually([&] {
        (void)capture.refresh();
        return capture.warning() == std::nullopt;
    })) << capture.warning().value_or("no warning");
    // The old stream may close a little after the warning clears, so this is waited for as well.
    ASSERT_TRUE(eventually([&] { return system_audio->streams_alive() == 1; }));

    // The list has to fail before the stream does. The other way round, the capture could look for
    // an output in between and find the headset still there.
    system_audio->set_content(fail("No audio output device is available"));
    system_audio->fail_newest_stream();
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    EXPECT_EQ(capture.warning(),
              "System audio unavailable. Waiting for an audio output to record: No audio output device is available");
    EXPECT_EQ(system_audio->streams_alive(), 0u);

    system_audio->set_content(std::vector<platform::CaptureTarget>{{"speakers.monitor", "Speakers"}});
    system_audio->notify_change();
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    // The headset was the last output heard, so going back to the speakers counts as a switch and
    // not as a reconnection.
    EXPECT_EQ(capture.warning(),
              "System audio unavailable. Waiting for an audio output to record: Meeting audio is switching to "
              "“Speakers”");
    // Speakers, headset, speakers again: no stream was created while there was no output.
    EXPECT_EQ(system_audio->streams_created(), 3u);
    fake_clock->advance(500ms);
    ASSERT_TRUE(system_audio->deliver_samples(block));
    ASSERT_TRUE(eventually([&] {
        (void)capture.refresh();
        return capture.warning() == std::nullopt;
    })) << capture.warning().value_or("no warning");

    const auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 3u);
    // The clock stood at 20 ms, 1,020 ms and 1,520 ms when the blocks came, which is 320, 16,320
    // and 24,320 samples. Less the 320 of the block itself, they start at 0, 16,000 and 24,000.
    EXPECT_EQ(buffers[0].start, 0u);
    EXPECT_EQ(buffers[1].start, 16'000u) << "placed by the clock after the move, not right after the first";
    EXPECT_EQ(buffers[2].start, 24'000u);
    ASSERT_TRUE(capture.stop());
    EXPECT_EQ(system_audio->streams_alive(), 0u);
}

// The sound server goes and comes back with the same output: the stream is reopened there,
// which switches nothing. The server's absence is said while it lasts, then the reconnection
// until the new stream's first sound. So does an output that goes away and comes back before
// the one the default moved to meanwhile was heard (a card changing its profile).
TEST_F(SystemAudioCaptureTest, AStreamReopenedOnTheSameOutputSaysNoSwitch) {
    using testing::eventually;
    system_audio->set_content(std::vector<platform::CaptureTarget>{{"speakers.monitor", "Speakers"}});
    ASSERT_TRUE(capture.start(channel.sender, clock));
    // This block makes the speakers an output that was heard, which is what the wording of the
    // later warnings depends on.
    ASSERT_TRUE(system_audio->deliver_samples(std::vector<float>(320, 0.25f)));

    system_audio->set_content(fail("Could not connect to the sound server"));
    system_audio->fail_newest_stream();
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    EXPECT_EQ(capture.warning(),
              "System audio unavailable. Waiting for an audio output to record: Could not connect to the sound server");

    system_audio->set_content(std::vector<platform::CaptureTarget>{{"speakers.monitor", "Speakers"}});
    system_audio->notify_change();
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    // A second stream is opened, but on the output heard last, so the text says reconnecting where
    // a different output would give switching.
    EXPECT_EQ(capture.warning(),
              "System audio unavailable. Waiting for an audio output to record: Meeting audio is reconnecting to "
              "“Speakers”");
    EXPECT_EQ(system_audio->streams_created(), 2u);
    EXPECT_EQ(system_audio->last_target()->id, "speakers.monitor");
    ASSERT_TRUE(system_audio->deliver_samples(std::vector<float>(320, 0.25f)));
    ASSERT_TRUE(eventually([&] {
        (void)capture.refresh();
        return capture.warning() == std::nullopt;
    })) << capture.warning().value_or("no warning");

    // The dummy output gets a stream but no block is ever delivered while it is the target, so the
    // speakers remain the last output heard.
    system_audio->set_content(std::vector<platform::CaptureTarget>{{"dummy.monitor", "Dummy Output"}});
    system_audio->fail_newest_stream();
    // Waiting for the dummy to be opened matters: if the list changed back sooner, the capture
    // might never move and the case would prove nothing.
    ASSERT_TRUE(eventually([&] { return system_audio->last_target()->id == "dummy.monitor"; }));
    system_audio->set_content(std::vector<platform::CaptureTarget>{{"speakers.monitor", "Speakers"}});
    system_audio->notify_change();
    ASSERT_TRUE(eventually([&] { return system_audio->last_target()->id == "speakers.monitor"; }));
    ASSERT_TRUE(eventually([&] {
        (void)capture.refresh();
        // Opened after the dummy, the speakers still count as reconnecting, since what was heard
        // decides and not what was opened.
        return capture.warning() ==
               "System audio unavailable. Waiting for an audio output to record: Meeting audio is reconnecting to "
               "“Speakers”";
    })) << capture.warning().value_or("no warning");
    ASSERT_TRUE(system_audio->deliver_samples(std::vector<float>(320, 0.25f)));
    ASSERT_TRUE(eventually([&] {
        (void)capture.refresh();
        return capture.warning() == std::nullopt;
    })) << capture.warning().value_or("no warning");
    ASSERT_TRUE(capture.stop());
}

// The output is suspended and resumed: the warning says so meanwhile, and the stream, which
// comes back by itself, is kept. A stream that went stale (it runs, but what plays no longer
// reaches it) is replaced at once, and the warning holds until a look finds the new one well.
TEST_F(SystemAudioCaptureTest, WarnsWhileWhatPlaysIsLostAndReopensAStaleStream) {
    using testing::eventually;
    ASSERT_TRUE(capture.start(channel.sender, clock));

    // With false as its second value the loss is only reported: the warning appears, and the
    // stream count checked below stays at one.
    system_audio->set_newest_loss(platform::StreamLoss{"The audio output is suspended", false});
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    EXPECT_EQ(capture.warning(),
              "System audio unavailable. Waiting for an audio output to record: The audio output is suspended");
    // Clearing the loss is enough for the warning to go; no block is delivered and no new stream
    // is opened.
    system_audio->set_newest_loss(std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    EXPECT_EQ(capture.warning(), std::nullopt);
    EXPECT_EQ(system_audio->streams_created(), 1u);

    // With true the stream itself is given up and a new one is opened in its place.
    system_audio->set_newest_loss(platform::StreamLoss{"Its sound stopped arriving", true});
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    EXPECT_EQ(capture.warning(),
              "System audio unavailable. Waiting for an audio output to record: Its sound stopped arriving");
    EXPECT_EQ(system_audio->streams_created(), 2u);
    // Unlike a switch between two outputs, the old stream is not held until the new one is heard.
    EXPECT_EQ(system_audio->streams_alive(), 1u);
    // The change prompts another look, which finds no loss on the new stream. That clears the
    // warning without any sound, and the count of two shows the healthy stream was not replaced
    // again.
    system_audio->notify_change();
    ASSERT_TRUE(eventually([&] { return capture.refresh(); }));
    EXPECT_EQ(capture.warning(), std::nullopt);
    EXPECT_EQ(system_audio->streams_created(), 2u);
    ASSERT_TRUE(capture.stop());
}

TEST_F(SystemAudioCaptureTest, StartFailuresSayWhatToDo) {
    // Each row sets what listing the outputs returns, whether access is granted and the error that
    // starting a stream gives, then the exact message expected.
    struct Case {
        const char* name;
        Result<std::vector<platform::CaptureTarget>> content;
        bool access;
        std::optional<std::string> start_error;
        const char* want;
    };
    // In the first row the listing fails too, yet the user is told about the permission, since
    // missing access takes precedence over the listing's own error.
    const Case cases[] = {
        {"refused", fail("not permitted"), false, std::nullopt,
         "Allow Quorla to record from your desktop's sound server, or choose Microphone only in Quorla’s audio "
         "settings."},
        {"content failed", fail("server down"), true, std::nullopt, "Could not start meeting audio: server down"},
        {"no display", std::vector<platform::CaptureTarget>{}, true, std::nullopt, "No display available"},
        {"start failed", std::vector<platform::CaptureTarget>{{"d", "D"}}, true, "busy",
         "Failed to start system audio capture: busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row keeps the settings and counters of one failure out of the
        // next; the class's own `capture` is not used here.
        testing::CaptureFixture fixture;
        fixture.system_audio->set_content(c.content);
        fixture.system_audio->set_access(c.access);
        fixture.system_audio->set_start_error(c.start_error);
        SystemAudioCapture failing(fixture.system_audio);
        EXPECT_EQ(failing.start(fixture.channel.sender, fixture.clock).error(), c.want);
        // No failure may leave a stream behind, including the last row, where an output was found
        // and starting it failed.
        EXPECT_EQ(fixture.system_audio->streams_alive(), 0u);
        EXPECT_EQ(fixture.system_audio->access_requests(), 0u) << "starting never prompts";
    }
}

}  // namespace
}  // namespace quorla::capture
