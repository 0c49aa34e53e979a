/*
 * Checks MicCapture from the default device to the buffers in the channel. A test describes a fake
 * device, starts the capture, hands sample blocks to the open stream as the host's callback would,
 * and drains the channel. On the way the samples are scaled to float, averaged to mono and, unless
 * the device already runs at 16 kHz, collected into chunks for the converter. Positions count
 * samples of the fake clock at 16,000 a second, and a block is placed by where it ends. The rest
 * covers stopping, failing starts, the device queries and the permission check.
 */
#include "capture/mic_capture.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "capture_fixture.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;
using platform::FakeInputDeviceSpec;
using platform::InputConfig;
using platform::MicrophoneAuthorization;
using platform::SampleFormat;
using testing::drain_buffers;

// Rate, channel count and format are parameters because they choose the path through the capture,
// and because all three are part of the device key.
FakeInputDeviceSpec device(std::uint32_t rate, std::uint16_t channels, SampleFormat format, std::string id = "usb-mic",
                           std::string name = "USB Mic") {
    FakeInputDeviceSpec spec;
    spec.id = std::move(id);
    spec.name = std::move(name);
    spec.config = InputConfig{rate, channels, format};
    return spec;
}

class MicCaptureTest : public ::testing::Test, protected testing::CaptureFixture {
protected:
    // The sender, clock and stop flag are passed at each start, so one MicCapture can be started
    // again after a stop.
    Result<std::string> start() { return mic.start(channel.sender, clock, follower_stop); }

    std::shared_ptr<std::atomic<bool>> follower_stop = std::make_shared<std::atomic<bool>>(false);
    MicCapture mic{microphone()};
};

TEST_F(MicCaptureTest, SixteenKilohertzMonoPassesThroughUnchanged) {
    host->set_default_device(device(16'000, 1, SampleFormat::F32));
    ASSERT_EQ(start(), "USB Mic");
    EXPECT_EQ(mic.device_key(), "usb-mic|16000|1|F32");
    EXPECT_TRUE(resamplers.created().empty());

    auto stream = host->open_stream();
    ASSERT_TRUE(stream);
    // 20 ms is position 320, where the first block of three samples ends, so it starts at 317.
    fake_clock->advance(20ms);
    const std::vector<float> block = {0.5f, -0.25f, 2.0f};
    ASSERT_TRUE(stream->deliver(std::span<const float>(block)));
    fake_clock->advance(10ms);
    ASSERT_TRUE(stream->deliver(std::span<const float>(block)));

    const auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].source, CaptureSource::Microphone);
    EXPECT_EQ(buffers[0].samples, block);  // clamping is the mixer's job
    EXPECT_EQ(buffers[0].start, 320u - 3u);
    // By arrival alone the second block would start at 480 - 3 = 477. A difference of 157 samples,
    // just under 10 ms, is taken as jitter, and the block is joined to the end of the first at
    // 320.
    EXPECT_EQ(buffers[1].start, 320u);  // arriving 10 ms later still continues the first
    EXPECT_EQ(mic.last_callback_position(), 480u);
}

TEST_F(MicCaptureTest, StereoFloatAt48kIsAveragedAndResampledInFixedChunks) {
    host->set_default_device(device(48'000, 2, SampleFormat::F32));
    ASSERT_TRUE(start());
    ASSERT_EQ(resamplers.created().size(), 1u);
    const auto spec = resamplers.created()[0];
    EXPECT_EQ(spec.input_rate, 48'000);
    EXPECT_EQ(spec.output_rate, 16'000);
    EXPECT_EQ(spec.chunk_frames, 1'024u);
    EXPECT_EQ(spec.sub_chunks, 1u);
    // The device has two channels but the converter sees one: averaging comes before the
    // conversion.
    EXPECT_EQ(spec.channels, 1u);

    // 512 frames per callback: left = frame index / 1000, right = 0.5.
    auto stream = host->open_stream();
    std::vector<std::size_t> sent_after;
    std::vector<float> expected_mono;
    for (int callback = 0; callback < 4; ++callback) {
        std::vector<float> interleaved;
        for (int f = 0; f < 512; ++f) {
            const float left = static_cast<float>(callback * 512 + f) / 1000.0f;
            interleaved.push_back(left);
            interleaved.push_back(0.5f);
            expected_mono.push_back((left + 0.5f) / 2.0f);
        }
        ASSERT_TRUE(stream->deliver(std::span<const float>(interleaved)));
        // Draining after each callback makes these counts per callback and not running totals.
        sent_after.push_back(drain_buffers(channel.receiver).size());
    }
    // The first 512 frames only wait. The second callback completes a chunk of 1,024 and leaves
    // nothing over, so the pattern repeats.
    EXPECT_EQ(sent_after, (std::vector<std::size_t>{0, 1, 0, 1}));
}

// A backlog handed over late (the host says how long ago it was heard) lands where it was
// heard. Through the converter, a chunk ends before the block's end by the input after it.
TEST_F(MicCaptureTest, BlocksArePlacedByWhenTheyWereHeardNotWhenTheyArrive) {
    host->set_default_device(device(16'000, 1, SampleFormat::F32));
    ASSERT_TRUE(start());
    fake_clock->advance(1s);
    // Heard 0.5 s ago: ends at 8,000 although it arrives at 16,000.
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(320, 0.5f)), 500ms));
    auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 1u);
    // 1 s is position 16,000, and 500 ms earlier is 8,000, where the block ends; it starts at
    // 7,680.
    EXPECT_EQ(buffers[0].start, 8'000u - 320u);
    mic.stop();

    host->set_default_device(device(48'000, 1, SampleFormat::F32));
    ASSERT_TRUE(start());
    // The clock runs on across the restart, so this block arrives at 2 s, which is position
    // 32,000.
    fake_clock->advance(1s);
    // 1,536 frames heard 100 ms ago: the one chunk ends 512 frames (10.666 ms) before them.
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(1'536, 0.5f)), 100ms));
    buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 1u);
    // The block was heard up to 32,000 - 1,600 = 30,400. Its last 512 frames are still pending,
    // and at 48 kHz they last 170.7 samples of 16 kHz, so the chunk ends near 30,229.
    const std::uint64_t end = 2 * 16'000 - 1'600 - 171;  // 10,666 µs: 170.7 samples
    // The tolerance of one sample leaves room for rounding the time of the pending frames.
    EXPECT_NEAR(static_cast<double>(buffers[0].start + buffers[0].samples.size()), static_cast<double>(end), 1.0);
}

// The fake converter keeps every third input sample, so the output is checkable exactly.
TEST_F(MicCaptureTest, ResampledOutputIsTheMeanSignalAtSixteenKilohertz) {
    host->set_default_device(device(48'000, 2, SampleFormat::F32));
    ASSERT_TRUE(start());
    std::vector<float> interleaved;
    std::vector<float> mono;
    for (int f = 0; f < 1'024; ++f) {
        // A division by 2,048 is exact in binary floating point, and so is the mean with -0.25,
        // which lets the output be compared for equality.
        const float left = static_cast<float>(f) / 2048.0f;
        interleaved.insert(interleaved.end(), {left, -0.25f});
        mono.push_back((left - 0.25f) / 2.0f);
    }
    fake_clock->advance(100ms);
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(interleaved)));
    const auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 1u);
    std::vector<float> want;
    // Indices 0, 3 and so on up to 1,023 give 342 samples. The block ends at 100 ms, position
    // 1,600, so the buffer starts at 1,258.
    for (std::size_t i = 0; i < mono.size(); i += 3) want.push_back(mono[i]);
    EXPECT_EQ(buffers[0].samples, want);
    EXPECT_EQ(buffers[0].start, 1'600u - want.size());
}

TEST_F(MicCaptureTest, SixteenBitSamplesScaleBy32767) {
    host->set_default_device(device(16'000, 1, SampleFormat::I16));
    ASSERT_TRUE(start());
    const std::int16_t samples[] = {32767, -32768, 0, 16384};
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const std::int16_t>(samples)));
    const auto buffers = drain_buffers(channel.receiver);
    ASSERT_EQ(buffers.size(), 1u);
    // The largest positive sample lands exactly on 1.0, which a divisor of 32,768 would miss.
    EXPECT_EQ(buffers[0].samples[0], 1.0f);
    EXPECT_FLOAT_EQ(buffers[0].samples[1], -32768.0f / 32767.0f);
    // The most negative sample comes out at about -1.0000305. The check fails if the capture
    // clamps the value or divides by 32,768.
    EXPECT_LT(buffers[0].samples[1], -1.00003f);
    EXPECT_EQ(buffers[0].samples[2], 0.0f);
    EXPECT_EQ(buffers[0].samples[3], 16384.0f / 32767.0f);
}

TEST_F(MicCaptureTest, StereoSixteenBitAt44100IsConvertedAndAFailedChunkIsOnlyThatChunk) {
    host->set_default_device(device(44'100, 2, SampleFormat::I16));
    ASSERT_TRUE(start());
    EXPECT_EQ(mic.device_key(), "usb-mic|44100|2|I16");
    ASSERT_EQ(resamplers.created().size(), 1u);
    EXPECT_EQ(resamplers.created()[0].input_rate, 44'100);

    // Two values a frame make 1,024 stereo frames, exactly one chunk, so each delivery runs the
    // converter once and leaves nothing pending.
    const std::vector<std::int16_t> chunk(2 * 1'024, 16'000);
    auto stream = host->open_stream();
    // The failure applies to the next call alone, so the second delivery shows that the capture
    // carries on after it.
    resamplers.fail_next_process("converter broke");
    ASSERT_TRUE(stream->deliver(std::span<const std::int16_t>(chunk)));
    EXPECT_TRUE(drain_buffers(channel.receiver).empty());

    ASSERT_TRUE(stream->deliver(std::span<const std::int16_t>(chunk)));
    const auto buffers = drain_buffers(channel.receiver);
    // At 44,100 / 16,000 = 2.75625 frames for each output sample, two chunks would give 744
    // samples and the first alone 372. The converter's count ran on through the failed chunk, so
    // 372 are left.
    ASSERT_EQ(buffers.size(), 1u);
    // Output samples whose input fell into the failed chunk are gone with it.
    EXPECT_EQ(buffers[0].samples.size(), 744u - 372u);  // ceil(2048 / 2.75625) - ceil(1024 / 2.75625)
    // Both channels hold the same value, so the mean keeps it and only the scaling shows.
    EXPECT_EQ(buffers[0].samples[0], 16'000.0f / 32767.0f);
}

TEST_F(MicCaptureTest, StopDiscardsPendingSamplesAndSilencesLateCallbacks) {
    host->set_default_device(device(48'000, 1, SampleFormat::F32));
    ASSERT_TRUE(start());
    auto stream = host->open_stream();
    // One frame short of a chunk, so the samples stay pending and nothing has been sent when the
    // stop comes.
    ASSERT_TRUE(stream->deliver(std::span<const float>(std::vector<float>(1'023, 0.5f))));
    fake_clock->advance(1s);
    mic.stop();
    EXPECT_TRUE(stream->closed());
    EXPECT_FALSE(mic.device_key());
    EXPECT_FALSE(mic.running());
    // The stream is closed, so the host refuses the block. These 1,024 frames would otherwise have
    // filled a chunk.
    EXPECT_FALSE(stream->deliver(std::span<const float>(std::vector<float>(1'024, 0.5f))));
    EXPECT_TRUE(drain_buffers(channel.receiver).empty());

    // A fresh start gets a fresh pending buffer and fresh flags.
    ASSERT_TRUE(start());
    // Before any callback the position is that of the start itself, here 1 s. Counted from zero, a
    // stream opened late would look silent for a long time at once.
    EXPECT_EQ(mic.last_callback_position(), 16'000u);
    EXPECT_FALSE(mic.failed());
    // Had the earlier 1,023 frames survived the stop, these would make 2,046 and a chunk would be
    // sent.
    ASSERT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(1'023, 0.5f))));
    EXPECT_TRUE(drain_buffers(channel.receiver).empty());
}

TEST_F(MicCaptureTest, CallbackAfterTheFollowerStopFlagSendsNothing) {
    host->set_default_device(device(16'000, 1, SampleFormat::F32));
    ASSERT_TRUE(start());
    fake_clock->advance(2s);
    // The flag is shared with the running callback, so raising it works without closing the
    // stream.
    follower_stop->store(true);
    EXPECT_TRUE(host->open_stream()->deliver(std::span<const float>(std::vector<float>(160, 0.5f))));
    EXPECT_TRUE(drain_buffers(channel.receiver).empty());
    // Delivery succeeds since the stream is still open, but the callback returns without noting
    // its time: the position stays at the start's 0 although the clock stands at 32,000.
    EXPECT_EQ(mic.last_callback_position(), 0u);
}

TEST_F(MicCaptureTest, StreamErrorRaisesTheFailedFlagAndKeepsTheStream) {
    host->set_default_device(device(16'000, 1, SampleFormat::F32));
    ASSERT_TRUE(start());
    auto stream = host->open_stream();
    EXPECT_FALSE(mic.failed());
    ASSERT_TRUE(stream->raise_error("device unplugged"));
    EXPECT_TRUE(mic.failed());
    // The error handler just raises the flag. Closing and reopening are left to whoever polls
    // failed(), as the following input does in its refresh.
    EXPECT_FALSE(stream->closed());
}

TEST_F(MicCaptureTest, StartFailuresSayWhatFailed) {
    struct Case {
        const char* name;
        std::function<void(platform::FakeAudioHost&, platform::FakeResamplers&)> setup;
        const char* want;
    };
    // Builds a setup that changes one property of an otherwise working 48 kHz stereo device, so
    // the changed property alone explains the error. The inner lambda captures by value because it
    // outlives this call.
    auto with = [](std::function<void(FakeInputDeviceSpec&)> change, SampleFormat format = SampleFormat::F32) {
        return [change, format](platform::FakeAudioHost& host, platform::FakeResamplers&) {
            auto spec = device(48'000, 2, format);
            change(spec);
            host.set_default_device(spec);
        };
    };
    const Case cases[] = {
        {"no device", [](auto& host, auto&) { host.set_default_device(std::nullopt); }, "No input device available"},
        {"host unreachable", [](auto& host, auto&) { host.set_host_error("sound server down"); }, "sound server down"},
        {"denied",
         [](auto& host, auto&) {
             // A working device is set first, so the permission is the one thing that can fail the
             // start.
             host.set_default_device(device(48'000, 2, SampleFormat::F32));
             host.set_authorization(MicrophoneAuthorization::Denied);
         },
         kMicrophoneAccessMessage},
        {"undecided never prompts",
         [](auto& host, auto&) {
             // An undecided permission fails like a denied one. The count of access requests
             // checked below shows that start() does not ask; asking belongs to
             // mic::require_permission.
             host.set_default_device(device(48'000, 2, SampleFormat::F32));
             host.set_authorization(MicrophoneAuthorization::NotDetermined);
         },
         kMicrophoneAccessMessage},
        {"config", with([](auto& d) { d.config_error = "busy"; }), "Failed to get default input config: busy"},
        {"identity", with([](auto& d) { d.id_error = "gone"; }), "Could not identify microphone: gone"},
        {"format", with([](auto& d) { d.config.format = SampleFormat::I32; }), "Unsupported sample format: I32"},
        {"format f64", with([](auto& d) { d.config.format = SampleFormat::F64; }), "Unsupported sample format: F64"},
        {"i16 resampler",
         [](auto& host, auto& resamplers) {
             // The rate must differ from 16,000, since no converter is created at that rate and
             // the error would never come up.
             host.set_default_device(device(44'100, 1, SampleFormat::I16));
             resamplers.set_creation_error("bad ratio");
         },
         "Failed to create I16 resampler: bad ratio"},
        {"f32 resampler",
         [](auto& host, auto& resamplers) {
             host.set_default_device(device(44'100, 1, SampleFormat::F32));
             resamplers.set_creation_error("bad ratio");
         },
         "Failed to create resampler: bad ratio"},
        {"build", with([](auto& d) { d.build_error = "no buffers"; }), "Failed to build input stream: no buffers"},
        {"play", with([](auto& d) { d.play_error = "busy"; }), "Failed to start stream: busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the errors set on one host and its converters out of
        // the next.
        testing::CaptureFixture fixture;
        c.setup(*fixture.host, fixture.resamplers);
        MicCapture capture(fixture.microphone());
        auto started = capture.start(fixture.channel.sender, fixture.clock, std::make_shared<std::atomic<bool>>(false));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.want);
        EXPECT_FALSE(capture.device_key());
        // In the "play" case the stream has already been built when the start fails, so it must be
        // closed again.
        EXPECT_EQ(fixture.host->open_stream(), nullptr);
        EXPECT_EQ(fixture.host->access_requests(), 0u);
    }
}

TEST_F(MicCaptureTest, UnreadableDescriptionNamesTheDeviceUnknownAtStartButFailsTheNameQuery) {
    auto spec = device(16'000, 1, SampleFormat::F32);
    spec.name_error = "no description";
    host->set_default_device(spec);
    // A name is only for display, so a device without a readable one is still usable. The query
    // below has nothing else to return and passes the error on.
    EXPECT_EQ(start(), "Unknown device");
    EXPECT_EQ(MicCapture::device_name(*host).error(), "Failed to get device description: no description");
}

TEST_F(MicCaptureTest, DeviceNameAndKeyQueries) {
    EXPECT_EQ(MicCapture::device_name(*host).error(), "No input device available");
    EXPECT_EQ(MicCapture::default_key(*host).error(), "No input device available");
    host->set_default_device(device(44'100, 2, SampleFormat::I16, "alsa_input.usb", "Desk Mic"));
    EXPECT_EQ(MicCapture::device_name(*host), "Desk Mic");
    // The key has the form id|rate|channels|format, so a change of any of them makes it a
    // different key, while the display name has no part in it.
    EXPECT_EQ(MicCapture::default_key(*host), "alsa_input.usb|44100|2|I16");

    auto unready = device(44'100, 2, SampleFormat::I16);
    unready.config_error = "suspended";
    host->set_default_device(unready);
    // The same unreadable configuration is worded differently by start(), which says "Failed to
    // get default input config".
    EXPECT_EQ(MicCapture::default_key(*host).error(), "Input is not ready: suspended");
}

TEST(MicPermissionTest, AnswersByStatusAndAsksOnlyWhenUndecided) {
    struct Case {
        MicrophoneAuthorization status;
        // Denied and Restricted carry a yes here, and the refusal shows that the answer is not
        // consulted for them.
        std::optional<bool> answer;  // none: the request handler is dropped unanswered
        bool granted;
        std::size_t requests;
    };
    const Case cases[] = {
        {MicrophoneAuthorization::Authorized, true, true, 0},
        {MicrophoneAuthorization::Denied, true, false, 0},
        {MicrophoneAuthorization::Restricted, true, false, 0},
        {MicrophoneAuthorization::NotDetermined, true, true, 1},
        {MicrophoneAuthorization::NotDetermined, false, false, 1},
        {MicrophoneAuthorization::NotDetermined, std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        platform::FakeAudioHost host;
        host.set_authorization(c.status);
        // Set before the check, because the host answers from it when the request is made.
        host.set_access_answer(c.answer);
        // A dropped handler must not make the check wait out its time-out.
        const auto result = mic::require_permission(host, 30s);
        EXPECT_EQ(result.has_value(), c.granted);
        if (!result) {
            EXPECT_EQ(result.error(),
                      "Enable Quorla in your desktop's settings → Privacy & Security → Microphone, then try again.");
        }
        // Three of the statuses are settled and must cause no request; NotDetermined causes
        // exactly one, whatever the answer.
        EXPECT_EQ(host.access_requests(), c.requests);
    }
}

}  // namespace
}  // namespace quorla::capture
