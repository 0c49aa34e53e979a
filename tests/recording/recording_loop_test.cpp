// The recording loop against scripted sources, a clock that moves only when the test says, a
// real meeting store and real recording files. The test moves the clock and delivers audio from
// the loop's own `recording-progress` event, i.e. between two turns on the recording thread, so
// hours of audio pass in the time it takes to write them.
#include "recording/capture.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <vector>

#include "capture/wav_archive.h"
#include "core/time.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "platform/fakes/fake_audio_host.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_free_space.h"
#include "platform/fakes/fake_resampler.h"
#include "platform/fakes/fake_system_audio_source.h"
#include "recording/live_chunker.h"
#include "recording/meeting_folder.h"
#include "recording/process.h"
#include "recording/recording_space.h"
#include "recording/recording_state_double.h"
#include "support/placed_model.h"
#include "support/poll.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace quorla::data {
void PrintTo(const RecordingGap& gap, std::ostream* out) {
    *out << "{" << gap.start_ms << ", " << gap.end_ms << ", " << gap.cause << ", " << gap.source << "}";
}
}  // namespace quorla::data

namespace quorla::recording {
namespace {

// The texts the user reads, written out.
constexpr std::string_view kNotEnoughSpaceText =
    "Not enough free disk space to record. Free up space on your recording drive and try again.";
constexpr std::string_view kSpaceCheckFailedText = "Could not check free space on your recording drive: ";
constexpr std::string_view kExitingAudioSavedText =
    "Audio saved. Quorla closed before this meeting was transcribed: choose Retry saved audio to transcribe it.";

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MeetingFolder;

constexpr std::uint64_t kSecond = 16'000;

// Keeps the events (the level events only when asked, there are many) and lets the test act
// on each one on the emitting thread.
class ScriptedEvents final : public platform::EventSink {
protected:
    void deliver(std::string_view name, const Json& payload) override {
        std::function<void(std::string_view, const Json&)> hook;
        {
            std::lock_guard lock(m_mutex);
            if (name == "audio-level") ++m_levels;
            if (name != "audio-level" || keep_levels) m_events.push_back({std::string(name), payload});
            hook = on_event;
        }
        if (hook) hook(name, payload);
    }

public:
    std::vector<Json> payloads(std::string_view name) const {
        std::lock_guard lock(m_mutex);
        std::vector<Json> out;
        for (const auto& [n, p] : m_events)
            if (n == name) out.push_back(p);
        return out;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& e : m_events)
            if (e.first != "audio-level" && e.first != "recording-progress") out.push_back(e.first);
        return out;
    }
    std::size_t level_count() const {
        std::lock_guard lock(m_mutex);
        return m_levels;
    }

    // Set before the recording starts.
    bool keep_levels = true;
    std::function<void(std::string_view, const Json&)> on_event;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
    std::size_t m_levels = 0;
};

// Frames [first, first + count) of a recording file, read past its 68-byte header.
std::vector<capture::Frame> read_frames(const fs::path& path, std::uint64_t first, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(capture::archive::kHeaderBytes + first * 8));
    std::vector<capture::Frame> frames(count);
    in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(count * 8));
    EXPECT_TRUE(in) << "the file ends before frame " << first + count;
    return frames;
}

std::uint64_t frames_in(const fs::path& path) {
    return (fs::file_size(path) - capture::archive::kHeaderBytes) / capture::archive::kBytesPerFrame;
}

std::uint32_t header_data_size(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(64);
    std::uint32_t size = 0;
    in.read(reinterpret_cast<char*>(&size), 4);
    return size;
}

class RecordingLoopTest : public ::testing::Test {
protected:
    RecordingLoopTest() {
        m_settings.live_transcription = false;
        m_settings.speaker_labels = false;
        m_settings.retain_audio = true;
        m_host->set_default_device(platform::FakeInputDeviceSpec{.config = {16'000, 1, platform::SampleFormat::F32}});
    }

    CaptureContext context() {
        return CaptureContext{
            .processing = {m_folder.repository(),
                           m_folder.data_dir(),
                           m_events,
                           m_diagnostics,
                           m_lock,
                           m_exiting,
                           {},
                           {},
                           [this](std::chrono::milliseconds pause) { m_pauses.push_back(pause); },
                           quorla::testing::load_placed_model},
            .recording_state = m_state,
            .platform = {{m_host, m_resamplers.factory()}, m_system_audio, m_clock},
            .free_space = m_free_space,
            .sleep = m_sleep,
            .refresh_tray = [this] { ++m_tray_refreshes; },
            .utc_now = [] { return kUtc; },
            .turn_timeout = 1ms,
            .load_live_transcriber = quorla::testing::load_placed_model,
        };
    }

    // A meeting row as start_recording leaves it, and the inputs of its capture.
    CaptureInputs begin(const std::string& id, data::AudioSource source) {
        m_folder.insert({.id = id});
        return CaptureInputs{id, m_folder.recording_file(id), source, m_state.begin(id), &m_reporter, m_settings};
    }

    // Runs `script(turn)` after each turn (turns count from 1).
    void each_turn(std::function<void(int)> script) {
        m_events.on_event = [this, script = std::move(script)](std::string_view name, const Json&) {
            if (name == "recording-progress") script(++m_turn);
        };
    }
    // One second of a tone from the microphone, ending now.
    void microphone_second() {
        auto stream = m_host->open_stream();
        ASSERT_TRUE(stream);
        const auto samples = testing::tone(kSecond);
        ASSERT_TRUE(stream->deliver(std::span<const float>(samples)));
    }
    std::uint64_t wall() const {
        return static_cast<std::uint64_t>((m_clock->monotonic_now() - m_started).count() / 62'500);
    }

    // A second connection to the store, as another program holds it: m_other.
    void open_other_connection() {
        auto other =
            data::sqlite::Database::open((m_folder.data_dir() / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(other) << other.error();
        m_other.emplace(std::move(*other));
    }
    // An end the store refuses: two seconds from the microphone, then at the third turn a second
    // connection takes the store's write lock and `stop` ends the recording. The lock is released
    // at the `release_at`-th refused save, on the recording thread: no race with the tries.
    // `watch` sees every event first.
    void end_under_a_held_lock(int release_at, std::function<void()> stop,
                               std::function<void(std::string_view, const Json&)> watch) {
        ASSERT_NO_FATAL_FAILURE(open_other_connection());
        m_events.on_event = [this, release_at, stop = std::move(stop), watch = std::move(watch)](std::string_view name,
                                                                                                 const Json& payload) {
            watch(name, payload);
            if (name == "recording-save-status") {
                if (payload["saved"] == false && ++m_refused == release_at) {
                    ASSERT_TRUE(m_other->execute("COMMIT"));
                }
                return;
            }
            if (name != "recording-progress") return;
            const int turn = ++m_turn;
            if (turn <= 2) {
                m_clock->advance(1s);
                microphone_second();
            } else if (turn == 3) {
                ASSERT_TRUE(m_other->execute("BEGIN IMMEDIATE"));
                stop();
            }
        };
    }

    static inline const SystemTime kUtc = SystemTime(std::chrono::seconds(1'772'442'000));  // 2026-03-02T09:00:00Z

    // Only a test's own second connection ever holds the write lock: a short wait for it keeps
    // such a test quick.
    MeetingFolder m_folder{100ms};
    ScriptedEvents m_events;
    testing::RecordedDiagnostics m_diagnostics;
    std::mutex m_lock;
    std::atomic<bool> m_exiting{false};
    testing::RecordingStateDouble m_state;
    std::shared_ptr<platform::FakeAudioHost> m_host = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<platform::FakeSystemAudioSource> m_system_audio =
        std::make_shared<platform::FakeSystemAudioSource>();
    platform::FakeResamplers m_resamplers;
    std::shared_ptr<platform::FakeClock> m_clock = std::make_shared<platform::FakeClock>();
    platform::MonotonicInstant m_started = m_clock->monotonic_now();
    platform::FakeFreeSpace m_free_space;
    SleepState m_sleep;
    std::atomic<int> m_tray_refreshes{0};
    std::optional<Status> m_reported;
    StartReporter m_reporter{[this](Status outcome) { m_reported = std::move(outcome); }};
    data::UserSettings m_settings;
    int m_turn = 0;
    std::vector<std::chrono::milliseconds> m_pauses;  // waits between refused writes
    std::optional<data::sqlite::Database> m_other;    // a second connection, as another program's
    int m_refused = 0;                                // saves refused while it held the lock
};

// The file begins once the sources the recording uses have started, so that starting costs
// no gap; a source that starts more than two seconds after the first one is not waited for,
// and the stretch before its first audio is named with it. Each source delivers 20 ms pieces
// of its own value from its first instant on.
TEST_F(RecordingLoopTest, TheFileBeginsWhenItsSourcesHaveStarted) {
    struct Case {
        data::AudioSource source;
        std::chrono::milliseconds microphone_from;  // 0: never
        std::chrono::milliseconds system_from;
        std::uint64_t origin_ms;  // where on the clock the file begins
        std::vector<data::RecordingGap> want;
    };
    const Case cases[] = {
        {data::AudioSource::Both, 300ms, 1'000ms, 1'000, {}},
        {data::AudioSource::Both, 1'200ms, 200ms, 1'200, {}},
        {data::AudioSource::Both, 200ms, 3'000ms, 200, {{0, 2'800, "starting", "system_audio"}}},
        {data::AudioSource::Microphone, 800ms, 0ms, 800, {}},
    };
    constexpr float kMicrophone = 0.25f;
    constexpr float kSystem = -0.5f;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const std::string id = "m-start-" + std::to_string(index++);
        m_exiting = true;  // keeps the audio instead of transcribing it
        m_events.keep_levels = false;
        m_clock = std::make_shared<platform::FakeClock>();
        m_host = std::make_shared<platform::FakeAudioHost>();
        m_host->set_default_device(platform::FakeInputDeviceSpec{.config = {16'000, 1, platform::SampleFormat::F32}});
        m_system_audio = std::make_shared<platform::FakeSystemAudioSource>();
        auto inputs = begin(id, c.source);
        std::chrono::milliseconds now{0};
        m_turn = 0;
        each_turn([&](int) {
            if (now >= 5s) {
                m_state.user_stop();
                return;
            }
            now += 20ms;
            m_clock->advance(20ms);
            if (c.microphone_from > 0ms && now > c.microphone_from) {
                const std::vector<float> piece(kSecond / 50, kMicrophone);
                ASSERT_TRUE(m_host->open_stream()->deliver(std::span<const float>(piece)));
            }
            if (c.system_from > 0ms && now > c.system_from) {
                ASSERT_TRUE(m_system_audio->deliver_samples(std::vector<float>(kSecond / 50, kSystem)));
            }
        });

        auto result = capture(context(), inputs);

        EXPECT_EQ(result.error(), kExitingAudioSavedText);
        EXPECT_EQ(m_folder.repository().recording_gaps(id).value(), c.want);
        const auto path = m_folder.recording_file(id);
        const std::uint64_t frames = frames_in(path);
        EXPECT_EQ(frames, 5 * kSecond - c.origin_ms * 16);
        const auto first = read_frames(path, 0, 1);
        EXPECT_EQ(first[0][0], kMicrophone) << "the microphone's audio from the file's first frame";
        const bool system_at_start = c.source == data::AudioSource::Both && c.want.empty();
        EXPECT_EQ(first[0][1], system_at_start ? kSystem : 0.0f);
        if (!c.want.empty()) {
            // The late source's audio from its own instant on.
            const auto late = read_frames(path, c.want[0].end_ms * 16 - 1, 2);
            EXPECT_EQ(late[0][1], 0.0f);
            EXPECT_EQ(late[1][1], kSystem);
        }
    }
}

// One source of a "both" recording delivers nothing for a while (its stream switched, or its
// audio came too late to be placed) while the other goes on: that source's stretch is stored
// with its source, from its last audio to its first again, as soon as it is back; the other
// source has none. A source that is still missing at the stop has its stretch end there.
TEST_F(RecordingLoopTest, EachSourcesOwnStretchesAreStored) {
    m_exiting = true;  // keeps the audio instead of transcribing it
    m_events.keep_levels = false;
    auto inputs = begin("m-own", data::AudioSource::Both);
    std::chrono::milliseconds now{0};
    std::vector<data::RecordingGap> stored_before_stop;
    each_turn([&](int) {
        if (now >= 8s) {
            stored_before_stop = m_folder.repository().recording_gaps("m-own").value();
            m_state.user_stop();
            return;
        }
        now += 20ms;
        m_clock->advance(20ms);
        const std::vector<float> piece(kSecond / 50, 0.25f);
        // The microphone goes quiet from 6 s to the end.
        if (now <= 6s) {
            ASSERT_TRUE(m_host->open_stream()->deliver(std::span<const float>(piece)));
        }
        // Meeting audio misses 2.0 s to 3.5 s.
        if (now <= 2s || now > 3'500ms) {
            ASSERT_TRUE(m_system_audio->deliver_samples(piece));
        }
    });

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    const data::RecordingGap system{2'000, 3'500, "interrupted", "system_audio"};
    EXPECT_EQ(stored_before_stop, std::vector{system}) << "stored once meeting audio was back";
    const auto frames = frames_in(m_folder.recording_file("m-own"));
    const data::RecordingGap microphone{6'000, frames / 16, "interrupted", "microphone"};
    EXPECT_EQ(m_folder.repository().recording_gaps("m-own").value(), (std::vector{system, microphone}));
}

// Start to a searchable transcript: a microphone-only recording stopped by the user, its file,
// its events and the meeting's final state.
TEST_F(RecordingLoopTest, MicrophoneRecordingBecomesASearchableMeeting) {
    auto inputs = begin("m-1", data::AudioSource::Microphone);
    each_turn([this](int turn) {
        if (turn <= 3) {
            m_clock->advance(1s);
            microphone_second();
        } else if (turn == 4) {
            m_clock->advance(200ms);  // the user stops 0.2 s after the last buffer
            m_state.user_stop();
        }
    });

    run_recording(context(), inputs);

    ASSERT_TRUE(m_reported.has_value());
    EXPECT_TRUE(*m_reported) << "the start was reported as a success";
    const auto path = m_folder.recording_file("m-1");
    // Everything up to the wall clock at the stop: 3.2 s, the last 0.2 s silent.
    ASSERT_EQ(frames_in(path), 3 * kSecond + 3'200);
    EXPECT_EQ(header_data_size(path), (3 * kSecond + 3'200) * 8);
    const auto frames = read_frames(path, 0, 3 * kSecond + 3'200);
    const auto tone = testing::tone(kSecond);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][1], 0.0f) << "system channel at frame " << i;
        ASSERT_EQ(frames[i][0], i < 3 * kSecond ? tone[i % kSecond] : 0.0f) << "microphone at frame " << i;
    }

    EXPECT_EQ(m_events.names(), (std::vector<std::string>{"audio-device-info", "transcription-started",
                                                          "transcript-updated", "transcription-complete"}));
    EXPECT_EQ(to_compact_json(m_events.payloads("audio-device-info").front()),
              R"({"deviceName":"Fake Microphone","mode":"microphone","warning":null,"microphoneLost":false,)"
              R"("systemAudioLost":false,"sessionId":"m-1"})");
    EXPECT_EQ(to_compact_json(m_events.payloads("transcription-complete").front()),
              R"({"sessionId":"m-1","segmentCount":1})");
    const auto progress = m_events.payloads("recording-progress");
    EXPECT_EQ(progress.front()["duration"], 0.0) << "a turn that writes nothing still reports";
    EXPECT_EQ(progress.back()["duration"], 3.2);
    EXPECT_EQ(to_compact_json(m_events.payloads("audio-level").back()),
              R"({"sessionId":"m-1","level":0.0,"microphoneLevel":0.0,"systemLevel":0.0,"microphoneStarting":false,)"
              R"("systemStarting":false})");
    EXPECT_EQ(m_diagnostics.events(),
              (std::vector{DiagnosticsEvent::RecordingSaved, DiagnosticsEvent::TranscriptionSaved}));

    const auto session = m_folder.session("m-1");
    EXPECT_EQ(session.status, "ready");
    EXPECT_EQ(session.ended_at, format_rfc3339(kUtc)) << "a user stop ends at the current time";
    EXPECT_EQ(session.audio_path, path.string());
    auto segments = m_folder.repository().get_segments("m-1");
    ASSERT_TRUE(segments) << segments.error();
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ(segments->front().text, "Quorla fixture words.");
    auto hits = m_folder.repository().search_with_scope("fixture", false);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().session.id, "m-1");

    EXPECT_FALSE(m_state.busy("m-1"));
    EXPECT_FALSE(m_state.in_pipeline("m-1"));
    EXPECT_EQ(m_tray_refreshes, 0);
    EXPECT_EQ(m_state.automatic_stops(), 0);
}

// Six-second chunks of the mono mix reach the live captions with the louder side's label; the
// final transcript replaces them.
TEST_F(RecordingLoopTest, FeedsLiveCaptionsInSixSecondChunks) {
    m_settings.live_transcription = true;
    auto inputs = begin("m-live", data::AudioSource::Both);
    std::atomic<bool> live_updated{false};
    std::vector<data::TranscriptSegment> live_segments;
    m_events.on_event = [&](std::string_view name, const Json& payload) {
        if (name == "transcript-updated" && payload["live"] == true) live_updated = true;
        if (name != "recording-progress") return;
        const int turn = ++m_turn;
        if (turn <= 7) {
            m_clock->advance(1s);
            const auto samples = testing::tone(kSecond);
            ASSERT_TRUE(m_system_audio->deliver_samples(samples));
        } else if (turn == 8) {
            // 6.5 s are written: the first chunk is with the worker. Wait for its captions here,
            // on the recording thread, so that the stop cannot cancel them.
            EXPECT_TRUE(quorla::testing::poll_until([&] { return live_updated.load(); }, 60s));
            auto stored = m_folder.repository().get_segments("m-live");
            if (stored) live_segments = *stored;
            m_state.user_stop();
        }
    };

    run_recording(context(), inputs);

    ASSERT_TRUE(live_updated) << "no live captions arrived";
    ASSERT_EQ(live_segments.size(), 1u);
    EXPECT_FALSE(live_segments[0].is_final);
    EXPECT_EQ(live_segments[0].start_ms, 0);
    EXPECT_EQ(live_segments[0].speaker_id, "meeting-audio");
    EXPECT_TRUE(m_events.payloads("live-status").empty());
    EXPECT_EQ(m_folder.session("m-live").status, "ready");
    auto segments = m_folder.repository().get_segments("m-live");
    ASSERT_TRUE(segments && segments->size() == 1u);
    EXPECT_TRUE(segments->front().is_final);
}

// A speech model whisper.cpp cannot read: the live captions say so once, before the first
// chunk, and no catching-up notice covers it later; the meeting fails with the same sentence,
// its audio kept for a retry.
TEST_F(RecordingLoopTest, AnUnreadableModelIsSaidDuringTheRecordingAndIsTheMeetingsFailure) {
    const auto model = m_folder.data_dir() / "models" / "ggml-base.bin";
    fs::remove(model);  // a link to the generated model
    quorla::testing::write_bytes(model, std::string("lmgg") + std::string(1 << 16, '\0'));
    m_settings.live_transcription = true;
    auto inputs = begin("m-model", data::AudioSource::Microphone);
    std::atomic<bool> told{false};
    m_events.on_event = [&](std::string_view name, const Json&) {
        if (name == "live-status") told = true;
        if (name != "recording-progress") return;
        const int turn = ++m_turn;
        if (turn == 1) {
            EXPECT_TRUE(quorla::testing::poll_until([&] { return told.load(); }, 60s));
        }
        if (turn <= 13) {  // two chunks, both refused
            m_clock->advance(1s);
            microphone_second();
        } else if (turn == 14) {
            m_state.user_stop();
        }
    };

    run_recording(context(), inputs);

    const std::string sentence =
        "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its "
        "audio is saved. Download the model again in Settings, then choose Retry saved audio.";
    const auto notices = m_events.payloads("live-status");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Json{{"sessionId", "m-model"}, {"error", "Live captions are off. " + sentence}}));
    const auto session = m_folder.session("m-model");
    EXPECT_EQ(session.status, "failed");
    EXPECT_EQ(session.last_error, sentence);
    ASSERT_TRUE(session.audio_path);
    EXPECT_EQ(frames_in(*session.audio_path), 13 * kSecond);
    ASSERT_EQ(m_events.payloads("transcription-error").size(), 1u);
    EXPECT_EQ(m_events.payloads("transcription-error")[0]["error"], sentence);
}

// The loop thread held up for 1 s and then for 2 s (a slow disk, a busy machine) while both
// sources go on delivering 20 ms buffers: a hold-up costs latency, never audio. Every delivered
// sample is in the file at its own position.
TEST_F(RecordingLoopTest, AHeldUpLoopWritesEveryDeliveredSampleInPlace) {
    m_exiting = true;  // keeps the audio instead of transcribing it
    m_events.keep_levels = false;
    auto inputs = begin("m-stall", data::AudioSource::Both);
    constexpr std::size_t kPiece = 320;  // 20 ms
    // Never 0, so a position written as silence shows.
    auto value = [](std::uint64_t position, int channel) {
        return (static_cast<float>(position % 997) + 1.0f) / (channel == 0 ? 1000.0f : -1000.0f);
    };
    std::uint64_t delivered = 0;
    auto deliver = [&](int pieces) {
        for (int p = 0; p < pieces; ++p) {
            m_clock->advance(20ms);
            std::vector<float> microphone(kPiece), system(kPiece);
            for (std::size_t i = 0; i < kPiece; ++i) {
                microphone[i] = value(delivered + i, 0);
                system[i] = value(delivered + i, 1);
            }
            ASSERT_TRUE(m_host->open_stream()->deliver(std::span<const float>(microphone)));
            ASSERT_TRUE(m_system_audio->deliver_samples(system));
            delivered += kPiece;
        }
    };
    each_turn([&](int turn) {
        if (turn == 11) {
            deliver(50);  // held up for 1 s
        } else if (turn == 31) {
            deliver(100);  // held up for 2 s
        } else if (turn < 50) {
            deliver(1);
        } else if (turn == 50) {
            m_state.user_stop();
        }
    });

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    const auto path = m_folder.recording_file("m-stall");
    ASSERT_EQ(frames_in(path), delivered);
    const auto frames = read_frames(path, 0, delivered);
    for (std::uint64_t n = 0; n < delivered; ++n) {
        ASSERT_EQ(frames[n][0], value(n, 0)) << "microphone at frame " << n;
        ASSERT_EQ(frames[n][1], value(n, 1)) << "system audio at frame " << n;
    }
}

// The whole process frozen for 1 s and then for 2 s: the loop runs first and sees the clock
// far ahead of what the sources delivered; their backlog arrives at the next turn, stamped where
// it belongs. Nothing is written as silence in between, so every sample is in the file in place.
TEST_F(RecordingLoopTest, AFrozenProcessLosesNoDeliveredAudio) {
    m_exiting = true;  // keeps the audio instead of transcribing it
    m_events.keep_levels = false;
    auto inputs = begin("m-frozen", data::AudioSource::Both);
    auto value = [](std::uint64_t position, int channel) {
        return (static_cast<float>(position % 997) + 1.0f) / (channel == 0 ? 1000.0f : -1000.0f);
    };
    std::uint64_t delivered = 0;
    // Both sources hand over everything since the last delivery, ending now.
    auto deliver = [&] {
        const std::uint64_t now = wall();
        std::vector<float> microphone, system;
        for (std::uint64_t n = delivered; n < now; ++n) {
            microphone.push_back(value(n, 0));
            system.push_back(value(n, 1));
        }
        ASSERT_TRUE(m_host->open_stream()->deliver(std::span<const float>(microphone)));
        ASSERT_TRUE(m_system_audio->deliver_samples(system));
        delivered = now;
    };
    each_turn([&](int turn) {
        if (turn == 11) {
            m_clock->advance(1s);  // frozen: the loop wakes before the sources
        } else if (turn == 31) {
            m_clock->advance(2s);
        } else if (turn < 50) {
            m_clock->advance(20ms);
            deliver();
        } else if (turn == 50) {
            m_state.user_stop();
        }
    });

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    const auto path = m_folder.recording_file("m-frozen");
    ASSERT_EQ(frames_in(path), delivered);
    const auto frames = read_frames(path, 0, delivered);
    for (std::uint64_t n = 0; n < delivered; ++n) {
        ASSERT_EQ(frames[n][0], value(n, 0)) << "microphone at frame " << n;
        ASSERT_EQ(frames[n][1], value(n, 1)) << "system audio at frame " << n;
    }
}

// How far the loop may write: half a second behind the wall clock, never past the audio of a
// live source, unless that source has stayed behind for a second of wall time.
TEST(WriteGate, WaitsForLiveSourcesWithinTheirGrace) {
    using capture::CaptureSource;
    WriteGate gate;
    EXPECT_EQ(gate.target(4'000), 0u);
    EXPECT_EQ(gate.target(20'000), 12'000u) << "a source that never delivered holds nothing back";

    gate.delivered(CaptureSource::Microphone, 20'000);
    gate.delivered(CaptureSource::SystemAudio, 20'000);
    EXPECT_EQ(gate.target(20'000), 12'000u);
    // Frozen for 2 s: both sources are behind, first seen at 52,000.
    EXPECT_EQ(gate.target(52'000), 20'000u);
    EXPECT_EQ(gate.target(67'999), 20'000u);
    gate.delivered(CaptureSource::Microphone, 52'000);
    EXPECT_EQ(gate.target(60'000), 20'000u) << "the system audio's backlog is still to come";
    gate.delivered(CaptureSource::SystemAudio, 50'000);
    EXPECT_EQ(gate.target(60'000), 50'000u);
    gate.delivered(CaptureSource::SystemAudio, 60'000);
    EXPECT_EQ(gate.target(60'000), 52'000u);
    // The microphone goes silent: behind from 61,000, released a second later.
    gate.delivered(CaptureSource::SystemAudio, 76'000);
    EXPECT_EQ(gate.target(61'000), 52'000u);
    EXPECT_EQ(gate.target(76'999), 52'000u);
    EXPECT_EQ(gate.target(77'000), 69'000u);
    // Back: it holds the writing again from its next buffer on.
    gate.delivered(CaptureSource::Microphone, 71'000);
    EXPECT_EQ(gate.target(78'000), 70'000u);
    EXPECT_EQ(gate.target(80'000), 71'000u);
}

TEST_F(RecordingLoopTest, StopsAtTheTimeLimitWithExactlyFourHours) {
    constexpr std::uint64_t kLimit = kTimeLimitSamples;
    // The four-hour file is real: 1.8 GB on disk while the test runs.
    if (fs::space(fs::temp_directory_path()).available < (std::uint64_t{4} << 30))
        GTEST_SKIP() << "needs 4 GiB free in the temporary folder for a four-hour recording file";
    m_exiting = true;  // keeps the audio instead of transcribing four hours of it
    m_events.keep_levels = false;
    auto inputs = begin("m-long", data::AudioSource::Microphone);
    std::optional<std::string> status_when_stopped;
    each_turn([this](int turn) {
        if (turn <= 3) {
            m_clock->advance(1s);
            microphone_second();
        } else if (turn == 4) {
            m_clock->advance(std::chrono::seconds(14'399) - 3s);  // nothing delivered: silence
        } else if (turn == 5) {
            // A 1.5 s buffer that straddles the limit.
            m_clock->advance(1500ms);
            auto samples = testing::tone(24'000);
            ASSERT_TRUE(m_host->open_stream()->deliver(std::span<const float>(samples)));
        }
    });
    auto turns = m_events.on_event;
    m_events.on_event = [&, turns](std::string_view name, const Json& payload) {
        turns(name, payload);
        if (name == "recording-auto-stopped") status_when_stopped = m_folder.session("m-long").status;
    };

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    const auto path = m_folder.recording_file("m-long");
    ASSERT_EQ(frames_in(path), kLimit);
    EXPECT_EQ(header_data_size(path), kLimit * 8);
    const auto tone = testing::tone(24'000);
    const auto tail = read_frames(path, kLimit - 16'000, 16'000);
    // The buffer after the silence blends in from it over its first 80 frames (5 ms).
    for (std::size_t i = 0; i < 80; ++i)
        ASSERT_FLOAT_EQ(tail[i][0], tone[i] * static_cast<float>(i + 1) / 81.0f) << "frame " << kLimit - 16'000 + i;
    for (std::size_t i = 80; i < tail.size(); ++i) ASSERT_EQ(tail[i][0], tone[i]) << "frame " << kLimit - 16'000 + i;
    EXPECT_EQ(read_frames(path, kLimit - 16'001, 1)[0][0], 0.0f) << "silence while nothing was delivered";

    const auto session = m_folder.session("m-long");
    EXPECT_EQ(session.ended_at, format_rfc3339(kUtc + 14'400s));
    EXPECT_EQ(session.status, "processing");
    EXPECT_EQ(status_when_stopped, "processing");
    ASSERT_EQ(m_events.payloads("recording-auto-stopped").size(), 1u);
    EXPECT_EQ(to_compact_json(m_events.payloads("recording-auto-stopped")[0]),
              R"({"sessionId":"m-long","reason":"time_limit"})");
    EXPECT_EQ(m_state.automatic_stops(), 1);
    EXPECT_EQ(m_state.current(), std::nullopt);
    EXPECT_TRUE(m_state.in_pipeline("m-long")) << "a quit waits until the recording thread stored the final state";
    EXPECT_EQ(m_tray_refreshes, 1);
    EXPECT_EQ(m_diagnostics.events(), std::vector{DiagnosticsEvent::RecordingSaved});
}

TEST_F(RecordingLoopTest, WarnsInTheLowBandAndStopsWhenTheDiskRunsOut) {
    m_exiting = true;
    m_free_space.set_available(300ull << 20);  // in the warning band from the start
    auto inputs = begin("m-disk", data::AudioSource::Microphone);
    // The free space each turn's disk check will read; each turn advances one second.
    const std::vector<std::optional<std::uint64_t>> free_after_turn = {
        300ull << 20, kWarnFreeBytes + 1, std::nullopt, kWarnFreeBytes, kStopFreeBytes + 1, kStopFreeBytes};
    std::uint64_t wall_at_stop = 0;
    each_turn([&](int turn) {
        if (turn > static_cast<int>(free_after_turn.size())) return;
        m_clock->advance(1s);
        microphone_second();
        if (auto bytes = free_after_turn[turn - 1]) {
            m_free_space.set_error(std::nullopt);
            m_free_space.set_available(*bytes);
        } else {
            m_free_space.set_error("Input/output error");  // ignored: the warning stays
        }
        wall_at_stop = wall();
    });

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    std::vector<bool> announced;
    for (const auto& p : m_events.payloads("recording-low-disk")) announced.push_back(p["warning"].get<bool>());
    EXPECT_EQ(announced, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(m_state.low_disk_history(), (std::vector<bool>{true, false, true, false}));
    ASSERT_EQ(m_events.payloads("recording-auto-stopped").size(), 1u);
    EXPECT_EQ(m_events.payloads("recording-auto-stopped")[0]["reason"], "low_disk");
    // No half-second lag at a low-disk stop: the file runs to the wall clock.
    EXPECT_EQ(wall_at_stop, 6 * kSecond);
    EXPECT_EQ(frames_in(m_folder.recording_file("m-disk")), wall_at_stop);
    EXPECT_EQ(m_folder.session("m-disk").ended_at, format_rfc3339(kUtc + 6s));
}

// Needs a small disk for the recordings: a tmpfs that the test, run again in a private mount
// namespace, mounts over the recordings folder. The free space check reads plenty, so the
// write itself meets the full disk.
TEST_F(RecordingLoopTest, AWriteThatFindsTheDiskFullStopsAsLowDiskAndKeepsTheAudio) {
    if (!quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();
    // 1 MiB holds a little over 8 s of recording.
    ASSERT_EQ(::mount("tmpfs", m_folder.recordings().c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    auto inputs = begin("m-full", data::AudioSource::Microphone);
    std::vector<std::string> order;  // the end's events, against the turn that saw the disk full
    m_events.on_event = [&](std::string_view name, const Json&) {
        if (name == "recording-auto-stopped") order.push_back("auto-stopped as " + m_folder.session("m-full").status);
        if (name != "recording-progress") return;
        if (++m_turn > 30) return;  // the disk is full long before
        m_clock->advance(1s);
        microphone_second();
    };

    run_recording(context(), inputs);

    const auto path = m_folder.recording_file("m-full");
    const std::uint64_t frames = frames_in(path);
    EXPECT_GT(frames, 7 * kSecond) << "the audio up to the full disk is kept";
    EXPECT_LT(frames, 9 * kSecond);
    EXPECT_EQ(header_data_size(path), frames * 8) << "the header describes the file as it is";
    const auto saved = read_frames(path, 0, static_cast<std::size_t>(frames));
    const auto tone = testing::tone(kSecond);
    for (std::size_t i = 0; i < saved.size(); ++i) ASSERT_EQ(saved[i][0], tone[i % kSecond]) << "frame " << i;

    ASSERT_EQ(m_events.payloads("recording-auto-stopped").size(), 1u);
    EXPECT_EQ(to_compact_json(m_events.payloads("recording-auto-stopped")[0]),
              R"({"sessionId":"m-full","reason":"low_disk"})");
    EXPECT_EQ(order, std::vector<std::string>{"auto-stopped as processing"});
    EXPECT_EQ(m_state.automatic_stops(), 1);
    EXPECT_EQ(m_tray_refreshes, 1);
    const auto session = m_folder.session("m-full");
    EXPECT_EQ(session.status, "ready");
    EXPECT_EQ(session.last_error, std::nullopt);
    EXPECT_EQ(session.ended_at, format_rfc3339(kUtc + std::chrono::milliseconds(frames / 16)));
    EXPECT_TRUE(m_events.payloads("transcription-error").empty());
    EXPECT_EQ(m_diagnostics.events(),
              (std::vector{DiagnosticsEvent::RecordingSaved, DiagnosticsEvent::TranscriptionSaved}));
}

// A low-disk stop whose end the store refuses (its disk is as full as the recording's): the
// recording has ended for the user at once, not when the store takes the end.
TEST_F(RecordingLoopTest, ALowDiskStopIsAnnouncedWhileTheStoreRefusesItsEnd) {
    auto inputs = begin("m-low", data::AudioSource::Microphone);
    std::vector<std::string> order;
    ASSERT_NO_FATAL_FAILURE(end_under_a_held_lock(
        2,
        [this] {
            m_free_space.set_available(kStopFreeBytes);
            m_clock->advance(1s);
        },
        [&](std::string_view name, const Json& payload) {
            if (name == "recording-auto-stopped") order.push_back("auto-stopped");
            if (name == "recording-save-status") order.push_back(payload["saved"].get<bool>() ? "saved" : "not saved");
        }));

    run_recording(context(), inputs);

    EXPECT_EQ(order, (std::vector<std::string>{"auto-stopped", "not saved", "not saved", "saved"}));
    ASSERT_EQ(m_events.payloads("recording-auto-stopped").size(), 1u);
    EXPECT_EQ(m_events.payloads("recording-auto-stopped")[0]["reason"], "low_disk");
    EXPECT_EQ(m_folder.session("m-low").status, "ready");
}

TEST_F(RecordingLoopTest, SleepCutsTheRecordingAtTheSleepInstant) {
    m_exiting = true;
    m_sleep.record_sleep(m_clock->monotonic_now() - 1s);  // before the start: ignored
    auto inputs = begin("m-sleep", data::AudioSource::Microphone);
    each_turn([this](int turn) {
        if (turn <= 3) {
            m_clock->advance(1s);
            microphone_second();
        } else if (turn == 4) {
            m_clock->advance(250ms);
            m_sleep.record_sleep(m_clock->monotonic_now());  // at 3.25 s
            m_clock->advance(10min);
            microphone_second();  // captured after wake: discarded
        }
    });

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    const auto path = m_folder.recording_file("m-sleep");
    ASSERT_EQ(frames_in(path), 3 * kSecond + 4'000);
    const auto frames = read_frames(path, 3 * kSecond, 4'000);
    for (const auto& frame : frames) ASSERT_EQ(frame[0], 0.0f);
    EXPECT_EQ(m_events.payloads("recording-auto-stopped")[0]["reason"], "sleep");
    EXPECT_EQ(m_folder.session("m-sleep").ended_at, format_rfc3339(kUtc + 3250ms));
}

// The only source of a system-audio recording is lost from 2 s to 5 s: meanwhile the recording
// says that nothing is recorded, and the stretch is stored with the meeting as soon as the
// output is back, from the output's last audio to its first.
TEST_F(RecordingLoopTest, AStretchWithEverySourceLostIsStoredAsAGap) {
    m_exiting = true;
    m_system_audio->set_content(std::vector<platform::CaptureTarget>{{"out", "Speakers"}});
    auto inputs = begin("m-gap", data::AudioSource::SystemAudio);
    auto last_device = [this] {
        const auto devices = m_events.payloads("audio-device-info");
        return devices.empty() ? Json(nullptr) : devices.back();
    };
    int phase = 0;
    int moved = 0;
    std::vector<data::RecordingGap> stored_on_return;
    each_turn([&](int) {
        switch (phase) {
            case 0:  // sound for two seconds, then the output goes
                m_clock->advance(1s);
                ASSERT_TRUE(m_system_audio->deliver_samples(std::vector<float>(kSecond, 0.25f)));
                if (++moved < 2) return;
                m_system_audio->set_content(std::vector<platform::CaptureTarget>{});
                m_system_audio->fail_newest_stream();
                phase = 1;
                return;
            case 1:  // the clock waits until the loop has seen the loss
                if (last_device()["systemAudioLost"] == true) phase = 2;
                return;
            case 2:
                m_clock->advance(1s);
                if (++moved < 5) return;
                m_system_audio->set_content(std::vector<platform::CaptureTarget>{{"out", "Speakers"}});
                m_system_audio->notify_change();
                phase = 3;
                return;
            case 3:  // and until it has seen the return, which its first sound makes
                (void)m_system_audio->deliver_samples(std::vector<float>(160, 0.25f));
                if (last_device()["systemAudioLost"] != false) return;
                stored_on_return = m_folder.repository().recording_gaps("m-gap").value();
                m_clock->advance(1s);
                ASSERT_TRUE(m_system_audio->deliver_samples(std::vector<float>(kSecond, 0.25f)));
                m_state.user_stop();
                phase = 4;
                return;
        }
    });

    auto result = capture(context(), inputs);

    EXPECT_EQ(result.error(), kExitingAudioSavedText);
    // From the output's last audio to its first sound after the return (10 ms, ending at 5 s).
    const data::RecordingGap want{2'000, 4'990, "lost", "system_audio"};
    EXPECT_EQ(stored_on_return, std::vector{want}) << "stored once the output was back";
    EXPECT_EQ(m_folder.repository().recording_gaps("m-gap").value(), std::vector{want});
    const auto devices = m_events.payloads("audio-device-info");
    ASSERT_GE(devices.size(), 3u);
    EXPECT_EQ(devices[1]["warning"],
              "Nothing is being recorded. System audio unavailable. Waiting for an audio output to record: No audio "
              "output is available.");
    EXPECT_EQ(devices.back()["warning"], nullptr);
}

// Failures before any audio: the meeting fails with its end set and the text reaches the
// waiting start command.
TEST_F(RecordingLoopTest, StartFailuresFailTheMeeting) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"full disk", [this] { m_free_space.set_available(kStopFreeBytes); }, std::string(kNotEnoughSpaceText)},
        {"space check fails", [this] { m_free_space.set_error("Permission denied"); },
         std::string(kSpaceCheckFailedText) + "Permission denied"},
        {"no microphone", [this] { m_host->set_default_device(std::nullopt); }, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        m_reported.reset();
        StartReporter reporter([this](Status outcome) { m_reported = std::move(outcome); });
        auto inputs = begin("m-fail-" + std::to_string(++n), data::AudioSource::Microphone);
        inputs.start_reporter = &reporter;

        run_recording(context(), inputs);

        const auto session = m_folder.session(inputs.session_id);
        EXPECT_EQ(session.status, "failed");
        ASSERT_TRUE(session.last_error);
        if (!c.error.empty()) {
            EXPECT_EQ(*session.last_error, c.error);
        }
        EXPECT_EQ(session.ended_at, format_rfc3339(kUtc));
        ASSERT_TRUE(m_reported && !*m_reported);
        EXPECT_EQ(m_reported->error(), *session.last_error);
        const auto errors = m_events.payloads("transcription-error");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back()["error"], *session.last_error);
        EXPECT_FALSE(m_state.busy(inputs.session_id));
        m_free_space.set_error(std::nullopt);
        m_free_space.set_available(std::uint64_t{1} << 40);
    }
    EXPECT_TRUE(m_diagnostics.events().empty()) << "no report for a capture that never started";
}

// What the recording throws, of whatever type, is its failure: the meeting ends failed with the
// reason and is free again, instead of staying busy until the next launch.
TEST_F(RecordingLoopTest, AThrowDuringTheRecordingFailsTheMeetingAndFreesIt) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string error;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("the sink broke"); },
         "Recording failed: the sink broke"},
        {"a throw of another type", [] { throw 42; }, "Recording failed: unknown exception"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inputs = begin("m-thrown-" + std::to_string(++n), data::AudioSource::Microphone);
        bool thrown = false;
        m_events.on_event = [&](std::string_view name, const Json&) {
            if (name != "audio-device-info" || thrown) return;
            thrown = true;
            c.thrower();
        };

        run_recording(context(), inputs);

        m_events.on_event = {};
        ASSERT_TRUE(thrown);
        const auto session = m_folder.session(inputs.session_id);
        EXPECT_EQ(session.status, "failed");
        EXPECT_EQ(session.last_error, c.error);
        EXPECT_TRUE(session.ended_at);
        EXPECT_FALSE(m_state.busy(inputs.session_id));
    }
}

// Another program holds the database's write lock while the recording stops: the end of the
// meeting is kept and tried again, the interface is told it is not saved yet, and once the lock
// is released the meeting finishes as usual, without a restart.
TEST_F(RecordingLoopTest, AnEndTheStoreRefusesIsKeptUntilItLands) {
    auto inputs = begin("m-held", data::AudioSource::Microphone);
    std::vector<Json> notices;
    ASSERT_NO_FATAL_FAILURE(end_under_a_held_lock(
        3, [this] { m_state.user_stop(); },
        [&](std::string_view name, const Json& payload) {
            if (name == "recording-save-status") notices.push_back(payload);
        }));

    run_recording(context(), inputs);

    ASSERT_EQ(notices.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(to_compact_json(notices[i]),
                  R"({"sessionId":"m-held","saved":false,"message":"This meeting is not saved yet: another program )"
                  R"(is using the meeting database. Its audio is kept, and the meeting is saved as soon as the )"
                  R"(database is free."})");
    }
    EXPECT_EQ(to_compact_json(notices[3]), R"({"sessionId":"m-held","saved":true,"message":""})");
    EXPECT_EQ(m_pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms}));
    const auto session = m_folder.session("m-held");
    EXPECT_EQ(session.status, "ready");
    EXPECT_EQ(session.last_error, std::nullopt);
    EXPECT_EQ(session.ended_at, format_rfc3339(kUtc));
    EXPECT_EQ(session.audio_path, m_folder.recording_file("m-held").string());
    auto segments = m_folder.repository().get_segments("m-held");
    ASSERT_TRUE(segments && segments->size() == 1u);
    EXPECT_TRUE(segments->front().is_final);
    EXPECT_FALSE(m_state.busy("m-held"));
    EXPECT_TRUE(m_events.payloads("transcription-error").empty());
}

// The lock taken as final processing starts: the transcript, the audio path and the final
// status are kept and tried again like the end itself, and the meeting ends ready with its
// transcript once the lock is released, without a retry by hand. The audio is not retained,
// so clearing its path is one of the refused writes too.
TEST_F(RecordingLoopTest, FinalProcessingsWritesTheStoreRefusesAreKeptUntilTheyLand) {
    m_settings.retain_audio = false;
    auto inputs = begin("m-processing", data::AudioSource::Microphone);
    ASSERT_NO_FATAL_FAILURE(open_other_connection());
    int refusals = 0;
    m_events.on_event = [&](std::string_view name, const Json& payload) {
        if (name == "transcription-started") {
            ASSERT_TRUE(m_other->execute("BEGIN IMMEDIATE"));
            return;
        }
        if (name == "transcript-updated") {
            // The transcript landed; the lock comes back for the audio path's write.
            ASSERT_TRUE(m_other->execute("BEGIN IMMEDIATE"));
            return;
        }
        if (name == "recording-save-status") {
            if (payload["saved"] == false && ++refusals % 2 == 0) {
                ASSERT_TRUE(m_other->execute("COMMIT"));
            }
            return;
        }
        if (name != "recording-progress") return;
        const int turn = ++m_turn;
        if (turn <= 2) {
            m_clock->advance(1s);
            microphone_second();
        } else if (turn == 3) {
            m_state.user_stop();
        }
    };

    run_recording(context(), inputs);

    EXPECT_EQ(refusals, 4);
    const auto session = m_folder.session("m-processing");
    EXPECT_EQ(session.status, "ready");
    EXPECT_EQ(session.last_error, std::nullopt);
    EXPECT_EQ(session.audio_path, std::nullopt);
    auto segments = m_folder.repository().get_segments("m-processing");
    ASSERT_TRUE(segments && segments->size() == 1u);
    EXPECT_TRUE(segments->front().is_final);
    EXPECT_FALSE(std::filesystem::exists(m_folder.recording_file("m-processing")));
    EXPECT_FALSE(m_state.busy("m-processing"));
    EXPECT_TRUE(m_events.payloads("transcription-error").empty());
    EXPECT_EQ(m_events.payloads("transcription-complete").size(), 1u);
}

TEST(RecordingSpace, ThresholdsAreInclusive) {
    struct Case {
        std::uint64_t free;
        Result<bool> want;
    };
    const Case cases[] = {
        {kStopFreeBytes, fail(std::string(kNotEnoughSpaceText))},
        {kStopFreeBytes + 1, true},
        {kWarnFreeBytes, true},
        {kWarnFreeBytes + 1, false},
    };
    platform::FakeFreeSpace space;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        space.set_available(c.free);
        EXPECT_EQ(check_recording_space(space, "/recordings"), c.want);
    }
}

TEST(LiveSpeakerLabel, FollowsTheSourceOrTheDominantChannel) {
    using data::AudioSource;
    struct Case {
        AudioSource source;
        double microphone;
        double system;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {AudioSource::Microphone, 0.0, 9.0, "microphone"},    {AudioSource::SystemAudio, 9.0, 0.0, "meeting-audio"},
        {AudioSource::Both, 4.01, 1.0, "microphone"},         {AudioSource::Both, 4.0, 1.0, std::nullopt},
        {AudioSource::Automatic, 1.0, 4.01, "meeting-audio"}, {AudioSource::Automatic, 2.0, 2.0, std::nullopt},
        {AudioSource::Both, 0.0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.microphone << " vs " << c.system);
        EXPECT_EQ(live_speaker_label(c.source, c.microphone, c.system), c.want);
    }
}

}  // namespace
}  // namespace quorla::recording
