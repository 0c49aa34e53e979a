// Transcription of a recording file in 60 s windows with 2 s margins. WindowingTest runs against
// the scripted recogniser and against the real whisper.cpp on the generated model, which both say
// " Quorla fixture words." for the first second of every 30 s they work through; WindowingScript
// covers what only a script can make a recogniser do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "support/fixture_model.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"
#include "transcription/recognizer_doubles.h"
#include "transcription/whisper.h"
#include "transcription/whisper_recognizer.h"

namespace {

using quorla::testing::RecordingRecognizer;
using quorla::testing::ScriptedRecognizer;
using quorla::testing::TempDir;
using quorla::transcription::load_whisper_model;
using quorla::transcription::RecognizedSegment;
using quorla::transcription::SpeechRecognizer;
using quorla::transcription::WhisperTranscriber;
using Times = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using std::chrono::milliseconds;

// Tests compare this text and the next one in full, so a change of wording in the transcriber has
// to be made here as well.
constexpr const char* kTooShort = "Not enough audio was captured. The file has been retained.";
constexpr const char* kNoSignal =
    "No audio signal was captured. Check your audio source and try again. The file has been retained.";

// A sample that differs from frame to frame and is never zero.
float position_sample(std::uint32_t frame) { return static_cast<float>(frame + 1) / 4'194'304.0f; }

// A 16 kHz mono float file of `frames` frames.
std::filesystem::path write_mono(const TempDir& dir, std::uint32_t frames,
                                 const std::function<float(std::uint32_t)>& sample) {
    // Four bytes for each frame, filled by the loop below with the raw bytes of one float.
    std::string payload(std::size_t{frames} * 4, '\0');
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = sample(i);
        std::memcpy(payload.data() + std::size_t{i} * 4, &v, 4);  // little-endian host
    }
    // The name is fixed, so a second call with the same folder overwrites the first recording. A
    // test has to finish with one file before it writes the next.
    const auto path = dir / "recording.wav";
    // Format 3 is IEEE float; then come one channel, 16,000 frames a second, 32 bits a sample and
    // 4 bytes a frame.
    quorla::testing::write_bytes(path, quorla::testing::riff(quorla::testing::fmt_chunk(3, 1, 16'000, 32, 4) +
                                                             quorla::testing::data_chunk(payload)));
    return path;
}

// Keeps the order of the segments, so comparing with a Times value checks their order and number
// as well as their times.
Times times_of(const std::vector<quorla::data::TranscriptSegment>& segments) {
    Times out;
    for (const auto& s : segments) out.emplace_back(s.start_ms, s.end_ms);
    return out;
}

enum class Engine { Scripted, Whisper };

// Each test runs once for each Engine value. The recogniser under test sits behind a recorder, so
// a test can check both the segments and what was asked of the recogniser: runs, samples,
// languages and states. Transcription goes through transcribe(), which builds a new transcriber
// around the current recorder.
class WindowingTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::Scripted) {
            m_inner = std::make_shared<ScriptedRecognizer>();
        } else {
            const char* model = std::getenv("QUORLA_WHISPER_FIXTURE");
            // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
            // null recogniser.
            ASSERT_TRUE(model != nullptr && *model != '\0') << "QUORLA_WHISPER_FIXTURE must name the generated model";
            // The digest is taken from the same file, so the check inside the loader agrees and
            // the tests see only the windowing.
            auto loaded = load_whisper_model(model, quorla::testing::sha256_of_file(model));
            ASSERT_TRUE(loaded) << loaded.error();
            m_inner = std::move(*loaded);
        }
        // Comes last because the recorder wraps whatever m_inner holds at that moment.
        watch_afresh();
    }

    // Forgets the runs recorded so far.
    void watch_afresh() { m_recognizer = std::make_shared<RecordingRecognizer>(m_inner); }

    auto transcribe(const std::filesystem::path& path, std::string_view language = "") {
        auto transcriber = WhisperTranscriber::with_recognizer(m_recognizer, language);
        // EXPECT and not ASSERT: the latter returns without a value, which a function with a
        // result can't do.
        EXPECT_TRUE(transcriber) << transcriber.error();
        return transcriber->transcribe_file(path, "meeting-1", true);
    }

    TempDir m_dir;
    // Stays the same for the whole test, so watch_afresh() can replace the recorder without
    // loading the model again.
    std::shared_ptr<const SpeechRecognizer> m_inner;
    std::shared_ptr<RecordingRecognizer> m_recognizer;
};

TEST_P(WindowingTest, NeedsHalfASecondOfAudio) {
    // 7,999 frames are one short of half a second at 16 kHz. The samples are never zero, so length
    // is the only ground for refusal, and no state has been made by then.
    auto too_short = transcribe(write_mono(m_dir, 7'999, position_sample));
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error(), kTooShort);
    EXPECT_EQ(m_recognizer->states_made(), 0);

    auto shortest = transcribe(write_mono(m_dir, 8'000, position_sample));
    ASSERT_TRUE(shortest) << shortest.error();
    // The recogniser reports 0 to 1,000 ms, but the recording is 500 ms long, so the end is cut to
    // 500.
    EXPECT_EQ(times_of(*shortest), (Times{{0, 500}}));  // the end never passes the recording's
    ASSERT_EQ(shortest->size(), 1u);
    EXPECT_EQ(shortest->front().text, "Quorla fixture words.");
    EXPECT_EQ(shortest->front().session_id, "meeting-1");
    EXPECT_TRUE(shortest->front().is_final);
}

TEST_P(WindowingTest, RecordingWithoutAnyAudibleSampleIsRefused) {
    const std::pair<const char*, float> cases[] = {{"zeros", 0.0f},
                                                   {"not a number", std::numeric_limits<float>::quiet_NaN()},
                                                   {"infinite", std::numeric_limits<float>::infinity()}};
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // 1,000,000 frames are 62.5 s, more than one window, so the verdict has to hold for the
        // whole recording. NaN and infinity count as no signal, just like zeros.
        auto result = transcribe(write_mono(m_dir, 1'000'000, [v = value](std::uint32_t) { return v; }));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kNoSignal);
    }
    // The recorder was not replaced between the cases, so this covers all of them: recordings
    // without signal are refused before a decoding state is made.
    EXPECT_EQ(m_recognizer->states_made(), 0);
}

TEST_P(WindowingTest, OneFrameMoreThanAMinuteMakesASecondWindow) {
    struct Case {
        std::uint32_t frames;
        std::vector<std::size_t> decoded;  // samples per run
    };
    // Sound starts at frame 944,000, and one second of context moves the start to 928,000, which
    // is 58 s. Up to frame 960,000 that makes 32,000 samples. With one frame more, the first
    // window reads it as right margin and the second window starts at 58 s as well, so both decode
    // 32,001 samples.
    const Case cases[] = {
        {960'000, {32'000}},
        // The second window holds one frame and is read with its 32,000-frame left margin; the
        // passage it hears there belongs to the first window.
        {960'001, {32'001, 32'001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        // Each case needs its own recorder, or the runs and the state count of the case before
        // would be added in.
        watch_afresh();
        // Sound only from 59 s on keeps the decoded buffers short.
        auto result =
            transcribe(write_mono(m_dir, c.frames, [](std::uint32_t i) { return i >= 944'000 ? 0.5f : 0.0f; }));
        ASSERT_TRUE(result) << result.error();
        // In the longer recording both windows hear 58 to 59 s. The midpoint, 58.5 s, lies before
        // 60 s, so only the first window's copy is kept and the passage isn't doubled.
        EXPECT_EQ(times_of(*result), (Times{{58'000, 59'000}}));
        std::vector<std::size_t> decoded;
        for (const auto& run : m_recognizer->runs()) decoded.push_back(run.samples);
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(m_recognizer->states_made(), 1);  // one state serves every window
    }
}

TEST_P(WindowingTest, WhatAWindowHearsInItsMarginsIsLeftToItsNeighbours) {
    // 70 s, sound from 31 s to 62 s. Window 0 decodes 30-62 s and also recognises 60-61 s in its
    // right margin; window 1 decodes 58-63 s and recognises 58-59 s in its left margin. Neither
    // holds the midpoint of what it heard in a margin.
    auto result = transcribe(write_mono(
        m_dir, 1'120'000, [](std::uint32_t i) { return i >= 496'000 && i < 992'000 ? position_sample(i) : 0.0f; }));
    ASSERT_TRUE(result) << result.error();
    // The recogniser speaks at the start of every 30 s of its buffer, so window 0 hears 30 s and
    // 60 s, and window 1 hears 58 s. The midpoint 60.5 s is outside window 0 and 58.5 s is outside
    // window 1, so both passages are dropped. Real speech there would be heard by the neighbour as
    // well.
    EXPECT_EQ(times_of(*result), (Times{{30'000, 31'000}}));
    std::vector<std::size_t> decoded;
    for (const auto& run : m_recognizer->runs()) decoded.push_back(run.samples);
    // 30 to 62 s is 32 s or 512,000 samples: the context after the sound is cut off where the
    // margin ends. 58 to 63 s is 5 s or 80,000 samples: here the context before the sound is cut
    // off at the window's left margin.
    EXPECT_EQ(decoded, (std::vector<std::size_t>{512'000, 80'000}));
}

TEST_P(WindowingTest, SilentWindowsAreSkippedAndSpeechKeepsOneSecondOfContext) {
    // Three minutes, audible only from 150.0 to 150.5 s, in the third window.
    auto result = transcribe(
        write_mono(m_dir, 2'880'000, [](std::uint32_t i) { return i >= 2'400'000 && i < 2'408'000 ? 0.5f : 0.0f; }));
    ASSERT_TRUE(result) << result.error();
    // The decoded buffer starts at 149 s, one second before the sound. The recogniser places its
    // words in the buffer's first second, so they land at 149 to 150 s after the shift back to
    // recording time.
    EXPECT_EQ(times_of(*result), (Times{{149'000, 150'000}}));
    ASSERT_EQ(m_recognizer->runs().size(), 1u);
    EXPECT_EQ(m_recognizer->runs()[0].samples, 40'000u);  // 1 s before, 0.5 s audible, 1 s after
}

TEST_P(WindowingTest, DetectedLanguageIsKeptForLaterWindows) {
    struct Case {
        const char* language;
        std::optional<std::string> first, second;
    };
    // With an empty language or "auto" the first run is left to detect, and what it detected is
    // passed to the second. A given language is trimmed and used from the first run on.
    const Case cases[] = {
        {"", std::nullopt, "en"},
        {"auto", std::nullopt, "en"},
        {" en ", "en", "en"},
    };
    // A second of sound in each of two windows keeps the decoded buffers short.
    const auto path = write_mono(m_dir, 1'100'000, [](std::uint32_t i) {
        // The second sound starts at 65.625 s, beyond the first window's right margin at 62 s, so
        // each window decodes exactly one of the two.
        return i < 16'000 || (i >= 1'050'000 && i < 1'066'000) ? 0.5f : 0.0f;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        watch_afresh();
        auto result = transcribe(path, c.language);
        ASSERT_TRUE(result) << result.error();
        // The second buffer starts one second before frame 1,050,000, at 64.625 s, which is
        // rounded down to a multiple of 10 ms: 64,620.
        EXPECT_EQ(times_of(*result), (Times{{0, 1'000}, {64'620, 65'620}}));
        ASSERT_EQ(m_recognizer->runs().size(), 2u);
        EXPECT_EQ(m_recognizer->runs()[0].language, c.first);
        EXPECT_EQ(m_recognizer->runs()[1].language, c.second);
    }
}

// The lambda gives the two instances readable names in place of numbers.
INSTANTIATE_TEST_SUITE_P(Recognizers, WindowingTest, ::testing::Values(Engine::Scripted, Engine::Whisper),
                         [](const auto& info) { return info.param == Engine::Scripted ? "Scripted" : "Whisper"; });

// ---- what only a script can make the recogniser do --------------------------------------------

std::vector<RecognizedSegment> at(std::initializer_list<std::pair<int, int>> ms) {
    std::vector<RecognizedSegment> out;
    // Times count from the start of the decoded buffer, not of the recording; the transcriber adds
    // the offset.
    for (auto [start, end] : ms) out.push_back({milliseconds(start), milliseconds(end), " words"});
    return out;
}

// For tests that need no recorder: the default script and language detection, with a failure to
// build the transcriber passed on as the result's error.
quorla::Result<std::vector<quorla::data::TranscriptSegment>> transcribe_with_script(const std::filesystem::path& path) {
    auto transcriber = WhisperTranscriber::with_recognizer(std::make_shared<ScriptedRecognizer>(), "");
    if (!transcriber) return quorla::fail(transcriber.error());
    return transcriber->transcribe_file(path, "m", true);
}

TEST(WindowingScript, TrimmedStartFallsOnA10msBoundary) {
    TempDir dir;
    // One second of context, 16,000 frames, is taken off first. 16,100 leaves 100 frames or 6.25
    // ms, rounded down to 0; 16,250 leaves 15.625 ms, rounded down to 10; 40,000 leaves exactly
    // 1,500 ms.
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{16'100, 0}, {16'250, 10}, {40'000, 1'500}};
    for (const auto& [first_audible, start_ms] : cases) {
        SCOPED_TRACE(first_audible);
        auto result = transcribe_with_script(
            write_mono(dir, 100'000, [f = first_audible](std::uint32_t i) { return i >= f ? 0.5f : 0.0f; }));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(times_of(*result), (Times{{start_ms, start_ms + 1'000}}));
    }
}

TEST(WindowingScript, LanguageStaysOnDetectionUntilAWindowYieldsText) {
    TempDir dir;
    auto script = std::make_shared<ScriptedRecognizer>(
        [](std::size_t run, std::span<const float>) {
            // The first window gives no text, so its detected language must not be fixed for the
            // rest. The second gives text, and only then is "de" passed on to the third.
            return run == 0 ? std::vector<RecognizedSegment>{} : at({{0, 1'000}});
        },
        "de");
    auto recorder = std::make_shared<RecordingRecognizer>(script);
    auto transcriber = WhisperTranscriber::with_recognizer(recorder, "auto");
    ASSERT_TRUE(transcriber) << transcriber.error();
    auto result = transcriber->transcribe_file(write_mono(dir, 2'880'000, position_sample), "m", true);
    ASSERT_TRUE(result) << result.error();
    // 2,880,000 frames are three windows of 60 s, and since no sample is zero none of them is
    // skipped as silent.
    ASSERT_EQ(recorder->runs().size(), 3u);
    EXPECT_EQ(recorder->runs()[0].language, std::nullopt);
    EXPECT_EQ(recorder->runs()[1].language, std::nullopt);
    EXPECT_EQ(recorder->runs()[2].language, "de");
}

TEST(WindowingScript, SegmentsAreClampedToTheRecordingAndAssignedByMidpoint) {
    TempDir dir;
    // 100 s: window 0 is read from 0, window 1 from 58 s.
    auto script = std::make_shared<ScriptedRecognizer>([](std::size_t run, std::span<const float>) {
        // Deliberately out of order: the result has to come out sorted by start and, for equal
        // starts, by end, so 10 to 11 s precedes 10 to 12 s. The midpoint of 59 to 61 s is exactly
        // 60 s, which is already the next window's, so this copy is dropped.
        if (run == 0) return at({{59'000, 61'000}, {30'000, 32'000}, {10'000, 12'000}, {10'000, 11'000}});
        return at({{1'000, 3'000},      // 59-61 s again: its midpoint 60 s belongs here
                   {40'000, 45'000},    // 98-103 s: ends at the recording's end
                   {42'000, 43'000}});  // starts at the end: nothing left of it
    });
    auto transcriber = WhisperTranscriber::with_recognizer(script, "");
    ASSERT_TRUE(transcriber) << transcriber.error();
    // The samples are audible from the first frame, so no silence is trimmed and the script's
    // times count from 0 and from 58 s exactly.
    auto result = transcriber->transcribe_file(write_mono(dir, 1'600'000, position_sample), "m", true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(times_of(*result),
              (Times{{10'000, 11'000}, {10'000, 12'000}, {30'000, 32'000}, {59'000, 61'000}, {98'000, 100'000}}));
}

TEST(WindowingScript, AnyFailureDropsEverySegmentOfEarlierWindows) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::function<void(ScriptedRecognizer&)> arrange;
        const char* error;
    };
    // 1,000,000 frames of 4 bytes are 62.5 s, enough for two windows. Each frame is set to 0.25,
    // so no case can fail for want of a signal.
    std::string audio(1'000'000 * 4, '\0');
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        const float v = 0.25f;
        std::memcpy(audio.data() + i * 4, &v, 4);
    }
    using quorla::testing::data_chunk;
    using quorla::testing::fmt_chunk;
    using quorla::testing::riff;
    // In the first case the data chunk declares 8,000,000 bytes, or 125 s, but holds half of that.
    // The first window with its margin needs 62 s and can be read; the second needs more than 62.5
    // s and fails, after the first has already been heard.
    const Case cases[] = {
        {"file ends inside the second window", riff(fmt_chunk(3, 1, 16'000, 32, 4) + data_chunk(audio, 8'000'000)),
         [](ScriptedRecognizer&) {}, "Invalid WAV audio: Failed to read enough bytes."},
        {"no decoding state", riff(fmt_chunk(3, 1, 16'000, 32, 4) + data_chunk(audio)),
         [](ScriptedRecognizer& r) { r.fail_states("out of memory"); },
         "Failed to create whisper state: out of memory"},
        {"no channels", riff(fmt_chunk(3, 0, 16'000, 32, 4) + data_chunk(audio)), [](ScriptedRecognizer&) {},
         "Transcription requires 16 kHz audio with at least one channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "recording.wav";
        quorla::testing::write_bytes(path, c.file);
        // A new script for each case, since a failure set by arrange would otherwise carry over to
        // the next.
        auto script = std::make_shared<ScriptedRecognizer>();
        c.arrange(*script);
        auto transcriber = WhisperTranscriber::with_recognizer(script, "");
        ASSERT_TRUE(transcriber) << transcriber.error();
        auto result = transcriber->transcribe_file(path, "m", true);
        // The result holds either segments or an error, so a failure in a late window leaves the
        // caller no partial transcript.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
