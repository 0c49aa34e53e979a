/*
 * Drives a CaptureManager through whole recordings on fake devices and a fake clock, and checks
 * what it reports, delivers and closes. A test sets up the fakes, starts a capture, makes a device
 * or the sound server go away or come back, and calls refresh_input, through which the manager
 * tells of a changed input or of the failure that should end the recording. Audio handed to the
 * fake streams comes out of the receiver that start_capture returned, with a stop marker behind
 * it. Changes in the sources may take a moment to reach the manager, so tests poll for them, while
 * the time limits are counted in fake seconds.
 */
#include "capture/capture_manager.h"

#include <gtest/gtest.h>

#include "capture_fixture.h"
#include "core/json.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using data::AudioSource;
using testing::drain;
using testing::eventually;

// Has no closing full stop on purpose: a failed start returns this text as it is, while the
// warning of a running recording adds a ".", which those tests append themselves.
constexpr char kNoDeviceWarning[] =
    "Microphone unavailable. Reconnecting to the computer’s selected input: No input device available";
constexpr char kReconnectFailure[] =
    "Microphone could not reconnect. Audio recorded so far is saved. Check the computer’s input device and microphone "
    "permission, then retry.";

// Its rate is that of the capture clock, 16,000 samples a second in one channel, so sample counts
// in the tests turn straight into time: 800 samples are 50 ms and 320 are 20 ms.
platform::FakeInputDeviceSpec desk_mic() {
    platform::FakeInputDeviceSpec spec;
    spec.id = "desk";
    spec.name = "Desk Mic";
    spec.config = {16'000, 1, platform::SampleFormat::F32};
    return spec;
}

class CaptureManagerTest : public ::testing::Test, protected testing::CaptureFixture {
protected:
    // Hands the manager the same fakes that the test holds, so the test can still unplug devices
    // or move the clock after the manager is built.
    CapturePlatform capture_platform() const { return CapturePlatform{microphone(), system_audio, fake_clock}; }

    // Advances the clock past the follower's next check and waits until the manager sees the
    // change it makes.
    std::optional<AudioDeviceInfo> next_change(CaptureManager& manager) {
        // This second counts towards the reconnect limit, so tests that check the limit have to
        // add it to their own advances.
        fake_clock->advance(1s);
        std::optional<AudioDeviceInfo> change;
        eventually([&] {
            // Three outcomes are possible: an error when the manager gives up on the microphone,
            // an empty optional when nothing changed, and a new description otherwise. Only the
            // last ends the polling.
            auto refreshed = manager.refresh_input();
            if (refreshed && *refreshed) change = **refreshed;
            return change.has_value();
        });
        // Empty if no change came before the polling ran out or if refresh_input failed, so
        // callers have to check it or compare it with a full description.
        return change;
    }
};

TEST_F(CaptureManagerTest, EachAudioSourceOpensItsSourcesAndDescribesThem) {
    struct Case {
        AudioSource source;
        bool microphone;
        bool system;
        const char* device_name;
        const char* mode;
    };
    const Case cases[] = {
        {AudioSource::Automatic, true, true, "Desk Mic + System Audio", "automatic"},
        {AudioSource::Microphone, true, false, "Desk Mic", "microphone"},
        {AudioSource::SystemAudio, false, true, "System Audio (microphone excluded)", "system_audio"},
        {AudioSource::Both, true, true, "Desk Mic + System Audio", "both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case gets fakes of its own, so that streams opened or devices set in one case
        // cannot satisfy the checks of the next.
        testing::CaptureFixture fixture;
        fixture.host->set_default_device(desk_mic());
        CaptureManager manager(CapturePlatform{fixture.microphone(), fixture.system_audio, fixture.fake_clock});
        auto started = manager.start_capture(c.source);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->device_name, c.device_name);
        // The two lost flags are left out here and default to false, so the comparison also proves
        // that a good start reports no source as lost.
        EXPECT_EQ(manager.device_info(), (AudioDeviceInfo{c.device_name, c.mode, std::nullopt}));
        // A microphone stream must be open exactly when the case uses one; SystemAudio must leave
        // it closed although a default device is there.
        EXPECT_EQ(fixture.host->open_stream() != nullptr, c.microphone);
        EXPECT_EQ(fixture.system_audio->streams_alive(), c.system ? 1u : 0u);
        EXPECT_TRUE(manager.running());

        ASSERT_TRUE(manager.stop());
        EXPECT_EQ(fixture.host->open_stream(), nullptr);
        EXPECT_EQ(fixture.system_audio->streams_alive(), 0u);
    }
}

TEST_F(CaptureManagerTest, SourcesDeliverOnOneClockAndTheStopMarkerComesLast) {
    host->set_default_device(desk_mic());
    CaptureManager manager(capture_platform());
    // Were the clock counted from the manager's construction, these 5 s would put both buffers
    // below at 80,000 instead of 0.
    fake_clock->advance(5s);  // the clock starts with the capture, not with the manager
    auto started = manager.start_capture(AudioSource::Both);
    ASSERT_TRUE(started);

    // 50 ms at 16,000 samples a second are 800 samples, the length of each buffer below. Each
    // therefore began when the capture did: 800 - 800 = 0.
    fake_clock->advance(50ms);
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(800, 0.5f))));
    ASSERT_TRUE(system_audio->deliver_samples(std::vector<float>(800, -0.5f)));
    ASSERT_TRUE(manager.stop());
    EXPECT_TRUE(manager.stop()) << "a second stop does nothing";

    const auto messages = drain(started->receiver);
    // The microphone delivered first, so its buffer is first in the shared channel. The second
    // stop must not add another marker, which would make this four.
    ASSERT_EQ(messages.size(), 3u);
    const auto& mic = std::get<AudioBuffer>(messages[0]);
    const auto& system = std::get<AudioBuffer>(messages[1]);
    EXPECT_EQ(mic.source, CaptureSource::Microphone);
    EXPECT_EQ(system.source, CaptureSource::SystemAudio);
    EXPECT_EQ(mic.start, 0u);
    EXPECT_EQ(system.start, 0u);
    EXPECT_TRUE(std::holds_alternative<StopMarker>(messages[2]));
    EXPECT_EQ(started->receiver.try_recv().error(), RecvError::Disconnected)
        << "every sending end is gone after the stop";
}

TEST_F(CaptureManagerTest, ChannelStaysConnectedWhileRunningAndRestartsTheTimeline) {
    host->set_default_device(desk_mic());
    CaptureManager manager(capture_platform());
    auto first = manager.start_capture(AudioSource::Microphone);
    ASSERT_TRUE(first);
    // The refused start must leave the running capture alone: the first receiver is still used
    // below and the stop still succeeds.
    EXPECT_EQ(manager.start_capture(AudioSource::Microphone).error(), "Already recording");
    // Empty means that a sending end still exists and audio may follow; Disconnected here would
    // tell the reader that the recording had ended.
    EXPECT_EQ(first->receiver.recv_for(1ms).error(), RecvError::Empty);
    fake_clock->advance(3s);
    ASSERT_TRUE(manager.stop());

    auto second = manager.start_capture(AudioSource::Microphone);
    ASSERT_TRUE(second);
    // The first recording ran for 3 s, so a timeline carried over from it would read 48,000 here.
    EXPECT_EQ(manager.clock()->samples_now(), 0u);
    fake_clock->advance(20ms);
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(320, 0.5f))));
    auto buffers = testing::drain_buffers(second->receiver);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].start, 0u);
}

TEST_F(CaptureManagerTest, AutomaticWithoutMicrophoneRecordsSystemAudioAndKeepsLooking) {
    // No default device was set, so the microphone cannot be opened. Automatic starts all the
    // same, where Both and Microphone refuse to.
    CaptureManager manager(capture_platform());
    auto started = manager.start_capture(AudioSource::Automatic);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->device_name, "Microphone unavailable + System Audio");
    // The last two fields say whether the microphone and the system audio are lost. The name keeps
    // its usual shape, with the missing microphone's part replaced.
    EXPECT_EQ(manager.device_info(), (AudioDeviceInfo{"Microphone unavailable + System Audio", "automatic",
                                                      std::string(kNoDeviceWarning) + ".", true, false}));
    EXPECT_EQ(to_compact_json(to_json(manager.device_info())),
              std::string(R"({"deviceName":"Microphone unavailable + System Audio","mode":"automatic","warning":")") +
                  kNoDeviceWarning + R"(.","microphoneLost":true,"systemAudioLost":false})");

    // Three times the ten seconds after which Both gives up. The warning stays the same meanwhile,
    // so no change is reported either.
    fake_clock->advance(30s);
    EXPECT_EQ(manager.refresh_input(), std::nullopt) << "an Automatic recording never gives up";

    host->set_default_device(desk_mic());
    EXPECT_EQ(next_change(manager), (AudioDeviceInfo{"Desk Mic + System Audio", "automatic", std::nullopt}));
    EXPECT_EQ(to_compact_json(to_json(manager.device_info())),
              R"({"deviceName":"Desk Mic + System Audio","mode":"automatic","warning":null,"microphoneLost":false,)"
              R"("systemAudioLost":false})");
}

TEST_F(CaptureManagerTest, BothFailsOnceTheMicrophoneStaysGoneForTenSeconds) {
    host->set_default_device(desk_mic());
    CaptureManager manager(capture_platform());
    ASSERT_TRUE(manager.start_capture(AudioSource::Both));

    // The device has to go before the stream fails; otherwise the manager could find the desk
    // microphone again on its next look and never report the loss.
    host->set_default_device(std::nullopt);
    ASSERT_TRUE(host->open_stream()->raise_error("unplugged"));
    EXPECT_EQ(next_change(manager), (AudioDeviceInfo{"Microphone unavailable + System Audio", "both",
                                                     std::string(kNoDeviceWarning) + ".", true, false}));

    // next_change already spent 1 s, so this makes 10 s since the stream failed, and the recording
    // still goes on. The next second, the eleventh, brings the failure: the limit runs from the
    // look that found no device.
    fake_clock->advance(9s);
    EXPECT_EQ(manager.refresh_input(), std::nullopt);
    fake_clock->advance(1s);
    auto refreshed = manager.refresh_input();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), kReconnectFailure);
    EXPECT_TRUE(manager.running()) << "the recording loop decides to stop";
}

// The sound server going away is no missing microphone: the recording waits for it however
// long it takes, says that the server is gone from the first source's news on, and gives the
// microphone its whole time to come back once the server answers again.
TEST_F(CaptureManagerTest, AGoneSoundServerIsWaitedForAndBothSourcesAreLostAtOnce) {
    // Both sources fail with this same text. The part after its last colon is the reason that
    // appears in parentheses in the warning wanted below.
    constexpr char kServerGone[] = "Could not connect to the sound server (PulseAudio or PipeWire): Connection refused";
    const AudioDeviceInfo gone{"Microphone unavailable + System Audio", "both",
                               "Nothing is being recorded: the sound server is not running (Connection refused). "
                               "Recording resumes when it is back.",
                               true, true};
    host->set_default_device(desk_mic());
    CaptureManager manager(capture_platform());
    ASSERT_TRUE(manager.start_capture(AudioSource::Both));

    // The system audio's stream fails at once; the microphone has not looked again yet.
    host->set_default_device(std::nullopt);
    // The host must already refuse when the stream fails, so that the microphone's next look meets
    // the missing server and not merely a missing device. The system audio below is set up in the
    // same order.
    host->set_host_error(kServerGone);
    ASSERT_TRUE(host->open_stream()->raise_error("gone"));
    system_audio->set_content(fail(kServerGone));
    system_audio->fail_newest_stream();
    // The clock stands still in this loop, which keeps the microphone from looking again while the
    // system audio's loss gets through. The name checked afterwards therefore still shows the desk
    // microphone, though both flags are set.
    ASSERT_TRUE(eventually([&] {
        (void)manager.refresh_input();
        return manager.device_info().system_audio_lost;
    }));
    EXPECT_EQ(manager.device_info().device_name, "Desk Mic + System Audio") << "the microphone has not looked again";
    EXPECT_EQ(manager.device_info().microphone_lost, true);
    EXPECT_EQ(manager.device_info().warning, gone.warning);
    EXPECT_EQ(manager.silence_cause(), "sound_server");

    // Its own look agrees; a minute without the server ends nothing.
    ASSERT_TRUE(next_change(manager));
    EXPECT_EQ(manager.device_info(), gone);
    // Sixty seconds are six times the limit for a missing microphone. Asking after each second
    // catches a failure at any point on the way, not just at the end.
    for (int second = 0; second < 60; ++second) {
        fake_clock->advance(1s);
        auto refreshed = manager.refresh_input();
        ASSERT_TRUE(refreshed) << "after " << second << " s: " << refreshed.error();
    }
    EXPECT_EQ(manager.device_info(), gone);

    // The server is back without the microphone: its ten seconds count from now.
    host->set_host_error(std::nullopt);
    // The new content is set before the change is announced, so that a source that looks because
    // of the notice finds an output.
    system_audio->set_content(std::vector<platform::CaptureTarget>{{"speakers", "Speakers"}});
    system_audio->notify_change();
    // Samples are offered again in each round, since the reopened stream may not be there for the
    // first ones. The clock does not move, so waiting uses up none of the microphone's ten
    // seconds.
    ASSERT_TRUE(eventually([&] {
        (void)system_audio->deliver_samples(std::vector<float>(160, 0.25f));
        (void)manager.refresh_input();
        return !manager.device_info().system_audio_lost;
    }));
    EXPECT_EQ(manager.silence_cause(), std::nullopt);
    EXPECT_EQ(next_change(manager), (AudioDeviceInfo{"Microphone unavailable + System Audio", "both",
                                                     std::string(kNoDeviceWarning) + ".", true, false}));
    // With the second in next_change this makes 9 s since the server came back, still within the
    // limit; one more second reaches 10 and fails. The minute without the server is not counted.
    fake_clock->advance(8s);
    EXPECT_TRUE(manager.refresh_input());
    fake_clock->advance(1s);
    auto refreshed = manager.refresh_input();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), kReconnectFailure);
}

// Without a sound server nothing can be recorded, whichever source finds it.
TEST_F(CaptureManagerTest, StartingWithoutASoundServerSaysSo) {
    constexpr char kServerGone[] = "Could not connect to the sound server (PulseAudio or PipeWire): Connection refused";
    constexpr char kNoServer[] =
        "No sound server answers on this computer (Connection refused). Start PulseAudio or PipeWire, then start the "
        "recording again.";
    for (const auto source :
         {AudioSource::Automatic, AudioSource::Microphone, AudioSource::SystemAudio, AudioSource::Both}) {
        SCOPED_TRACE(std::string(data::stored_value(source)));
        testing::CaptureFixture fixture;
        // Both fakes refuse with the same error, so the message must come out alike whether the
        // microphone, the system audio or both are asked. Automatic fails too, as no system audio
        // is left to fall back on.
        fixture.host->set_host_error(kServerGone);
        fixture.system_audio->set_content(fail(kServerGone));
        CaptureManager manager(CapturePlatform{fixture.microphone(), fixture.system_audio, fixture.fake_clock});
        auto started = manager.start_capture(source);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), kNoServer);
        EXPECT_FALSE(manager.running());
    }
}

TEST_F(CaptureManagerTest, ReturningMicrophoneResetsTheReconnectLimit) {
    host->set_default_device(desk_mic());
    CaptureManager manager(capture_platform());
    ASSERT_TRUE(manager.start_capture(AudioSource::Microphone));

    host->set_default_device(std::nullopt);
    host->open_stream()->raise_error("unplugged");
    ASSERT_TRUE(next_change(manager));
    // Brings the loss to 9 s, just short of the limit. The device returns only now, so that
    // next_change finds it in the tenth second.
    fake_clock->advance(8s);
    host->set_default_device(desk_mic());
    EXPECT_EQ(next_change(manager), (AudioDeviceInfo{"Desk Mic", "microphone", std::nullopt}));

    host->set_default_device(std::nullopt);
    host->open_stream()->raise_error("unplugged again");
    ASSERT_TRUE(next_change(manager));
    // Again 9 s since the latest loss, but 19 s since the first (1 + 8 + 1 + 1 + 8). A limit that
    // the microphone's return did not reset would have failed by now.
    fake_clock->advance(8s);
    EXPECT_TRUE(manager.refresh_input()) << "the limit counts from the latest loss";
}

// Only while every source the recording uses is lost does the description say that nothing is
// recorded, with the sound server named when it is what went away; a source that still
// delivers keeps the warning of the one that does not.
TEST_F(CaptureManagerTest, SaysNothingIsRecordedOnlyWhileEverySourceIsLost) {
    constexpr char kServerGone[] = "Could not connect to the sound server (PulseAudio or PipeWire): Connection refused";
    struct Case {
        const char* name;
        AudioSource source;
        bool microphone_goes;
        std::optional<Result<std::vector<platform::CaptureTarget>>> output;  // none: it stays
        AudioDeviceInfo want;
        // What silence_cause must return: empty as long as one source still delivers,
        // "sound_server" when the server is gone, and "sources" when the devices themselves are.
        std::optional<std::string> cause;
    };
    // With both sources lost, the warning strings together the opening sentence and each source's
    // own warning, the microphone's first. In the case with system audio alone, the microphone's
    // flag stays false: a source that the recording does not use is not counted as lost.
    const Case cases[] = {
        {"the sound server goes",
         AudioSource::Automatic,
         true,
         fail(kServerGone),
         {"Microphone unavailable + System Audio", "automatic",
          "Nothing is being recorded: the sound server is not running (Connection refused). Recording resumes when "
          "it is back.",
          true, true},
         "sound_server"},
        {"both sources go",
         AudioSource::Automatic,
         true,
         std::vector<platform::CaptureTarget>{},
         {"Microphone unavailable + System Audio", "automatic",
          "Nothing is being recorded. Microphone unavailable. Reconnecting to the computer’s selected input: No input "
          "device available. System audio unavailable. Waiting for an audio output to record: No audio output is "
          "available.",
          true, true},
         "sources"},
        {"the only source goes",
         AudioSource::SystemAudio,
         false,
         std::vector<platform::CaptureTarget>{},
         {"System Audio (microphone excluded)", "system_audio",
          "Nothing is being recorded. System audio unavailable. Waiting for an audio output to record: No audio "
          "output is available.",
          false, true},
         "sources"},
        {"the output goes, the microphone stays",
         AudioSource::Automatic,
         false,
         std::vector<platform::CaptureTarget>{},
         {"Desk Mic + System Audio", "automatic",
          "System audio unavailable. Waiting for an audio output to record: No audio output is available.", false,
          true},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CaptureFixture fixture;
        fixture.host->set_default_device(desk_mic());
        CaptureManager manager(CapturePlatform{fixture.microphone(), fixture.system_audio, fixture.fake_clock});
        ASSERT_TRUE(manager.start_capture(c.source));
        EXPECT_EQ(manager.silence_cause(), std::nullopt);
        if (c.microphone_goes) {
            fixture.host->set_default_device(std::nullopt);
            if (c.cause == "sound_server") fixture.host->set_host_error(kServerGone);
            ASSERT_TRUE(fixture.host->open_stream()->raise_error("gone"));
        }
        fixture.system_audio->set_content(*c.output);
        fixture.system_audio->fail_newest_stream();
        // The clock has to move here because the microphone looks again only as time passes. The
        // whole description is compared, since the sources are lost one after the other and a
        // round in between may show only one of them.
        ASSERT_TRUE(eventually([&] {
            fixture.fake_clock->advance(100ms);
            (void)manager.refresh_input();
            return manager.device_info() == c.want;
        })) << manager.device_info().warning.value_or("no warning");
        // Read only after the description has settled, as the cause depends on both sources having
        // reported.
        EXPECT_EQ(manager.silence_cause(), c.cause);
    }
}

TEST_F(CaptureManagerTest, StartFailuresStopWhateverHadStarted) {
    struct Case {
        const char* name;
        AudioSource source;
        bool microphone;
        // Empty lets the system audio start normally, so that the missing microphone is the only
        // reason for the failure.
        std::optional<std::string> system_start_error;
        std::string want;
    };
    // Both needs each of its sources, so a missing microphone stops it at the start. Automatic
    // puts up with that, but not with system audio that fails to start.
    const Case cases[] = {
        {"microphone without device", AudioSource::Microphone, false, std::nullopt, kNoDeviceWarning},
        {"both without device", AudioSource::Both, false, std::nullopt, kNoDeviceWarning},
        {"system audio fails", AudioSource::Both, true, "busy", "Failed to start system audio capture: busy"},
        {"automatic system audio fails", AudioSource::Automatic, true, "busy",
         "Failed to start system audio capture: busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CaptureFixture fixture;
        if (c.microphone) fixture.host->set_default_device(desk_mic());
        fixture.system_audio->set_start_error(c.system_start_error);
        CaptureManager manager(CapturePlatform{fixture.microphone(), fixture.system_audio, fixture.fake_clock});
        auto started = manager.start_capture(c.source);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.want);
        EXPECT_FALSE(manager.running());
        // Looks at the streams the fake host has handed out, not just an open one, so a microphone
        // opened before the system audio failed must have been closed again. Where none was
        // opened, the loop checks nothing.
        for (const auto& stream : fixture.host->streams()) EXPECT_TRUE(stream->closed());
        EXPECT_EQ(fixture.system_audio->streams_alive(), 0u);
        // Stopping after a failed start has nothing to do and must succeed, like a second stop.
        EXPECT_TRUE(manager.stop());
    }
}

TEST_F(CaptureManagerTest, FailedSystemAudioStopIsReportedAndTheManagerStopsAnyway) {
    host->set_default_device(desk_mic());
    CaptureManager manager(capture_platform());
    auto started = manager.start_capture(AudioSource::Automatic);
    ASSERT_TRUE(started);
    // Set only after the start, so that the capture is fully running when its stop fails.
    system_audio->set_stop_error("stuck");
    // The error is returned only as a report: the checks below want both streams gone and the stop
    // marker sent, so a reader of the channel still sees the recording end.
    EXPECT_EQ(manager.stop().error(), "Failed to stop system audio capture: stuck");
    EXPECT_FALSE(manager.running());
    EXPECT_EQ(system_audio->streams_alive(), 0u);
    EXPECT_EQ(host->open_stream(), nullptr);
    const auto messages = drain(started->receiver);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<StopMarker>(messages[0]));
}

TEST_F(CaptureManagerTest, DroppingTheManagerStopsTheSources) {
    host->set_default_device(desk_mic());
    // Declared outside the block so that it outlives the manager; the channel can then be read
    // after the destructor has run.
    std::optional<CaptureReceiver> receiver;
    {
        CaptureManager manager(capture_platform());
        auto started = manager.start_capture(AudioSource::Both);
        ASSERT_TRUE(started);
        receiver = started->receiver;
    }
    EXPECT_EQ(host->open_stream(), nullptr);
    EXPECT_EQ(system_audio->streams_alive(), 0u);
    ASSERT_TRUE(receiver->try_recv());  // the stop marker
    // Disconnected shows that the destructor also let go of the sending ends. Without that, a
    // thread waiting on the receiver would not learn that nothing more is coming.
    EXPECT_EQ(receiver->try_recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace quorla::capture
