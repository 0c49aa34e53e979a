// The live-caption worker: chunks of a running recording become stored non-final segments and
// `transcript-updated` events, without ever making the recording wait.
#include "transcription/live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/log.h"
#include "data/repository.h"
#include "platform/fakes/recording_event_sink.h"
#include "support/placed_model.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "transcription/whisper_recognizer.h"

namespace {

namespace fs = std::filesystem;
namespace live = quorla::transcription::live;
using quorla::Result;
using quorla::data::TranscriptSegment;
using quorla::platform::RecordingEventSink;
using quorla::transcription::RecognizedSegment;
using quorla::transcription::RecognizerState;
using quorla::transcription::SpeechRecognizer;
using quorla::transcription::WhisperTranscriber;
using std::chrono::milliseconds;

constexpr std::size_t kChunk = 96'000;  // six seconds at 16 kHz

// A 440 Hz sine with a peak of 0.3, for chunks that must reach the recogniser instead of being
// skipped as silence.
std::vector<float> tone(std::size_t frames) {
    std::vector<float> pcm(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        pcm[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16'000.0));
    }
    return pcm;
}

// The worker acts on its own thread, so tests poll for its effects. False means the limit ran out
// first.
bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(60'000)) {
    return static_cast<bool>(quorla::testing::poll_until(done, limit));
}

// A recogniser run by the test: each run calls the script with the run's number, its samples and
// the abort flag. Safe to watch from the test thread while the worker runs it.
class ScriptRecognizer final : public SpeechRecognizer {
public:
    using Script = std::function<Result<std::vector<RecognizedSegment>>(int run, std::span<const float>,
                                                                        const std::atomic<bool>* cancel)>;
    explicit ScriptRecognizer(Script script) : m_script(std::move(script)) {}

    // The state keeps a reference to this recogniser, so the recogniser must outlive it.
    Result<std::unique_ptr<RecognizerState>> make_state() const override { return std::make_unique<State>(*this); }

    int runs() const { return m_runs.load(); }
    std::vector<std::size_t> sizes() const {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }

private:
    class State final : public RecognizerState {
    public:
        explicit State(const ScriptRecognizer& owner) : m_owner(owner) {}
        Result<std::vector<RecognizedSegment>> run(std::span<const float> samples, const std::optional<std::string>&,
                                                   const std::atomic<bool>* cancel) override {
            {
                // The lock covers the bookkeeping and is released before the script runs;
                // otherwise sizes() would block for as long as a script waits.
                std::lock_guard lock(m_owner.m_mutex);
                m_owner.m_sizes.push_back(samples.size());
            }
            // The first run gets number 0. The counter goes up before the script is entered, so
            // runs() already includes a run still in progress.
            return m_owner.m_script(m_owner.m_runs++, samples, cancel);
        }
        std::optional<std::string> detected_language() const override { return "en"; }

    private:
        const ScriptRecognizer& m_owner;
    };

    Script m_script;
    // Mutable because states see their recogniser through a const reference, yet must still record
    // their runs.
    mutable std::atomic<int> m_runs{0};
    mutable std::mutex m_mutex;
    mutable std::vector<std::size_t> m_sizes;  // guarded by m_mutex
};

// One segment from 0.5 to 1.5 seconds into its chunk. The worker adds the chunk's own position, so
// a chunk pushed at 6'000 ms is stored as starting at 6'500.
Result<std::vector<RecognizedSegment>> words(std::string text) {
    return std::vector<RecognizedSegment>{{milliseconds(500), milliseconds(1'500), std::move(text)}};
}

// Gives a test a folder with the generated model linked in, a repository holding session m1, and a
// sink that records events. A test starts a worker on these, pushes chunks, and then checks the
// stored segments and the recorded events.
class LiveWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(models_dir());
        const char* model = std::getenv("QUORLA_WHISPER_FIXTURE");
        ASSERT_TRUE(model && *model) << "QUORLA_WHISPER_FIXTURE must name the generated model";
        // Base is the one model size placed here, so the default loader finds no file when a test
        // selects another size.
        fs::create_symlink(model, models_dir() / "ggml-base.bin");
        auto repository = quorla::data::Repository::open(m_temp / "velmo_quint.db");
        ASSERT_TRUE(repository) << repository.error();
        m_repository = std::move(*repository);
        quorla::data::Session session;
        session.id = "m1";
        session.title = "Weekly sync";
        session.started_at = "2026-03-02T10:00:00+01:00";
        session.status = "recording";
        ASSERT_TRUE(m_repository->insert_session(session, false));
        m_settings.language = "en";
    }

    fs::path models_dir() const { return m_temp / "models"; }

    // The real whisper.cpp unless a test gives a loader of its own.
    live::LiveWorker start(live::TranscriberLoader loader = quorla::testing::load_placed_model) {
        // A test that wants another model size sets it in m_settings before calling this.
        return live::LiveWorker::start({*m_repository, m_events, std::move(loader)}, "m1", models_dir(), m_settings);
    }

    // A loader that hands out `recognizer` and remembers the model file it was asked for.
    live::TranscriberLoader load(std::shared_ptr<const SpeechRecognizer> recognizer) {
        // The worker calls this loader and so writes m_loaded; tests read that field after
        // finish(), when the load is over.
        return [this, recognizer](const fs::path& file, std::string_view language) {
            m_loaded = file;
            return WhisperTranscriber::with_recognizer(recognizer, language);
        };
    }

    // A failed read counts as a test failure and comes back as an empty list, so callers need no
    // error handling of their own.
    std::vector<TranscriptSegment> stored() {
        auto segments = m_repository->get_segments("m1");
        EXPECT_TRUE(segments) << segments.error();
        return segments ? *segments : std::vector<TranscriptSegment>{};
    }

    // Counts chunks announced, not segments stored: a chunk whose text is cleaned away completely
    // still sends this event.
    std::size_t updates() const { return m_events.payloads("transcript-updated").size(); }

    // Declared ahead of the repository so that it is destroyed after it: the folder is removed
    // once the repository that uses the database inside it is gone.
    quorla::testing::TempDir m_temp;
    std::unique_ptr<quorla::data::Repository> m_repository;
    RecordingEventSink m_events;
    quorla::data::UserSettings m_settings;
    fs::path m_loaded;
};

TEST_F(LiveWorkerTest, StoresRecognisedChunksAsLiveSegmentsAtTheirTimelinePosition) {
    auto worker = start();  // the real whisper.cpp on the generated model
    ASSERT_TRUE(worker.push(tone(kChunk), 6'000, "microphone"));
    // Waiting for the update is needed before finish(), which drops chunks still queued and aborts
    // the one in progress.
    ASSERT_TRUE(wait_until([&] { return updates() == 1; })) << updates() << " updates";
    ASSERT_TRUE(worker.push(tone(kChunk), 12'000, std::nullopt));
    ASSERT_TRUE(wait_until([&] { return updates() == 2; })) << updates() << " updates";
    worker.finish();

    const auto segments = stored();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].start_ms, 6'000u);
    // The generated model yields a segment from 0 to 1'000 ms within the chunk, and the chunk's
    // position is added to both ends: 6'000 + 1'000 = 7'000.
    EXPECT_EQ(segments[0].end_ms, 7'000u);
    EXPECT_EQ(segments[0].text, "Quorla fixture words.");
    EXPECT_EQ(segments[0].speaker_id, "microphone");
    EXPECT_EQ(segments[1].start_ms, 12'000u);
    // A chunk pushed without a speaker is stored without one; it does not inherit "microphone"
    // from the chunk before.
    EXPECT_EQ(segments[1].speaker_id, std::nullopt);
    for (const auto& segment : segments) {
        EXPECT_FALSE(segment.is_final);
        EXPECT_EQ(segment.session_id, "m1");
    }
    const auto events = m_events.events();
    // Exactly one event per chunk: neither loading the model nor finish() adds one.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "transcript-updated");
        EXPECT_EQ(event.payload.dump(), R"({"sessionId":"m1","live":true})");
    }
}

TEST_F(LiveWorkerTest, PadsChunksTooShortForTheSpectrogram) {
    // whisper.cpp reads 200 samples ahead of the first whatever the length; the sanitizer builds
    // catch any read past a short chunk.
    auto recorder = std::make_shared<ScriptRecognizer>(
        [](int, std::span<const float>, const std::atomic<bool>*) { return words(" short"); });
    auto worker = start(load(recorder));
    ASSERT_TRUE(worker.push(tone(100), 0, std::nullopt));
    ASSERT_TRUE(wait_until([&] { return updates() == 1; })) << updates() << " updates";
    worker.finish();
    // The recogniser receives the padded length, not the 100 samples that were pushed.
    EXPECT_EQ(recorder->sizes(), std::vector<std::size_t>{live::kMinimumRecognizedSamples});

    auto real = WhisperTranscriber::with_language(models_dir() / "ggml-base.bin", "en",
                                                  quorla::testing::sha256_of_file(models_dir() / "ggml-base.bin"));
    ASSERT_TRUE(real) << real.error();
    // A single sample, then the look-ahead length itself and one more, where an off-by-one in the
    // padding would show.
    for (const std::size_t frames : {std::size_t{1}, std::size_t{200}, std::size_t{201}}) {
        SCOPED_TRACE(frames);
        // Calls the recognition step directly, with no queue or worker thread in play. The flag
        // stays false, so nothing cancels the run.
        auto segments = live::transcribe_chunk(*real, tone(frames), "m1", 0, std::nullopt,
                                               std::make_shared<std::atomic<bool>>(false));
        ASSERT_TRUE(segments) << segments.error();
        // Too little sound for words is a success with an empty list, not an error.
        EXPECT_TRUE(segments->empty());
    }
}

TEST_F(LiveWorkerTest, SkipsSilenceAndEmptyChunksButAnnouncesChunksCleanedToNothing) {
    // Run 0 yields a stock phrase that is removed completely, run 1 yields text that is kept.
    // Matching runs to chunks this way relies on skipped chunks not using up a run number.
    auto recognizer = std::make_shared<ScriptRecognizer>([](int run, std::span<const float>, const std::atomic<bool>*) {
        return run == 0 ? words(" Thanks for watching!") : words(" Hello there.");
    });
    auto worker = start(load(recognizer));
    // The level of a constant chunk is exactly its sample value, so the chunk pushed at this value
    // below sits right on the threshold.
    EXPECT_EQ(live::chunk_level(std::vector<float>(kChunk, live::kSilenceLevel)), live::kSilenceLevel);

    ASSERT_TRUE(worker.push(std::vector<float>(kChunk, 0.0f), 0, std::nullopt));
    // An empty chunk is accepted like any other, as a false push means a full or closed queue.
    // This chunk and the silent one may fill both places while the model loads, which is why the
    // next push is retried.
    ASSERT_TRUE(worker.push({}, 6'000, std::nullopt));
    // Exactly at the threshold counts as sound; the recogniser only hears stock phrases in it.
    ASSERT_TRUE(wait_until([&] { return worker.push(std::vector<float>(kChunk, live::kSilenceLevel), 12'000, "x"); }));
    ASSERT_TRUE(wait_until([&] { return updates() == 1; })) << updates() << " updates";
    // Below the threshold, so it brings no update. The count goes from 1 to 2 through the tone
    // that follows.
    ASSERT_TRUE(worker.push(std::vector<float>(kChunk, 0.00019f), 18'000, std::nullopt));
    ASSERT_TRUE(worker.push(tone(kChunk), 24'000, "meeting-audio"));
    ASSERT_TRUE(wait_until([&] { return updates() == 2; })) << updates() << " updates";
    worker.finish();

    // Five chunks were pushed and two were recognised: the one at the threshold and the tone.
    EXPECT_EQ(recognizer->runs(), 2);
    EXPECT_EQ(m_loaded, models_dir() / "ggml-base.bin");
    const auto segments = stored();
    ASSERT_EQ(segments.size(), 1u);
    // The recogniser returned this text with a leading space, which is trimmed before storing.
    EXPECT_EQ(segments[0].text, "Hello there.");
    // The chunk's position of 24'000 plus the 500 ms at which words() places its segment.
    EXPECT_EQ(segments[0].start_ms, 24'500u);
    EXPECT_EQ(segments[0].speaker_id, "meeting-audio");
    // Skipping a chunk is normal operation and is not reported as a failure.
    EXPECT_TRUE(m_events.payloads("live-status").empty());
}

TEST_F(LiveWorkerTest, QueueHoldsTwoChunksAndRefusesTheRest) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto recognizer = std::make_shared<ScriptRecognizer>(
        [](int, std::span<const float>, const std::atomic<bool>*) { return words(" Hello."); });
    auto loader = load(recognizer);
    // The file for this size need not exist, because the loader from load() notes the path without
    // opening it.
    m_settings.model = quorla::data::WhisperModel::Small;
    auto worker = start([&, released](const fs::path& file, std::string_view language) {
        released.wait();  // the worker is busy loading: nothing leaves the queue
        return loader(file, language);
    });
    EXPECT_TRUE(worker.push(tone(kChunk), 0, std::nullopt));
    EXPECT_TRUE(worker.push(tone(kChunk), 6'000, std::nullopt));
    // The refusal comes while the loader is still blocked, so push does not wait for room. That is
    // what keeps a slow worker from holding up the recording.
    EXPECT_FALSE(worker.push(tone(kChunk), 12'000, std::nullopt));
    release.set_value();
    ASSERT_TRUE(wait_until([&] { return updates() == 2; })) << updates() << " updates";
    worker.finish();
    // After finish() the queue is closed, so push refuses even though there is room.
    EXPECT_FALSE(worker.push(tone(kChunk), 18'000, std::nullopt));

    EXPECT_EQ(m_loaded, models_dir() / "ggml-small.bin");
    const auto segments = stored();
    ASSERT_EQ(segments.size(), 2u);
    // The two accepted chunks keep their order and land at 0 + 500 and 6'000 + 500. The refused
    // one at 12'000 leaves nothing behind.
    EXPECT_EQ(segments[0].start_ms, 500u);
    EXPECT_EQ(segments[1].start_ms, 6'500u);
}

TEST_F(LiveWorkerTest, AModelThatCannotLoadIsReportedOnceAndLaterChunksAreRefused) {
    m_settings.model = quorla::data::WhisperModel::Medium;  // not installed
    auto worker = start();
    // The report arrives before a chunk has been pushed, so the worker loads its model at the
    // start rather than on first use.
    ASSERT_TRUE(wait_until([&] { return !m_events.payloads("live-status").empty(); }))
        << m_events.events().size() << " events";
    // The thread closes the queue as it ends.
    ASSERT_TRUE(wait_until([&] { return !worker.push(tone(kChunk), 0, std::nullopt); }));
    worker.finish();

    const auto events = m_events.events();
    // Chunks accepted in the short time before the queue closed cause no further reports, and
    // neither does finish().
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "live-status");
    // Built at run time because the message contains the path of the temporary folder.
    const quorla::Json want = {{"sessionId", "m1"},
                               {"error", "Live captions are off. Model file not found: \"" +
                                             (models_dir() / "ggml-medium.bin").string() + "\""}};
    EXPECT_EQ(events[0].payload, want);
}

TEST_F(LiveWorkerTest, AFailedChunkIsReportedAndTheNextOneIsTried) {
    // The return type is spelled out because fail() and words() return different types, from which
    // a lambda cannot deduce one.
    auto recognizer = std::make_shared<ScriptRecognizer>(
        [](int run, std::span<const float>, const std::atomic<bool>*) -> Result<std::vector<RecognizedSegment>> {
            if (run == 0) return quorla::fail("out of memory");
            return words(" Hello.");
        });
    auto worker = start(load(recognizer));
    ASSERT_TRUE(worker.push(tone(kChunk), 0, std::nullopt));
    // Waiting for the report first makes sure the second chunk goes to a worker that has already
    // had a failure, which must not have closed its queue.
    ASSERT_TRUE(wait_until([&] { return !m_events.events().empty(); })) << "no event";
    ASSERT_TRUE(worker.push(tone(kChunk), 6'000, std::nullopt));
    ASSERT_TRUE(wait_until([&] { return updates() == 1; })) << updates() << " updates";
    worker.finish();

    const auto events = m_events.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "live-status");
    EXPECT_EQ(events[0].payload.dump(), R"({"sessionId":"m1","error":"Transcription failed: out of memory"})");
    // The failed chunk stores nothing; the single segment belongs to the second chunk.
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(LiveWorkerTest, FinishAbortsTheChunkInProgressAndDropsQueuedOnes) {
    std::promise<void> started;
    auto recognizer = std::make_shared<ScriptRecognizer>(
        [&started](int run, std::span<const float>,
                   const std::atomic<bool>* cancel) -> Result<std::vector<RecognizedSegment>> {
            // Limited to run 0 because setting a promise twice throws.
            if (run == 0) started.set_value();
            while (cancel && !cancel->load()) std::this_thread::sleep_for(milliseconds(1));
            // An aborted run ends in an error like any failed one. The worker has to tell them
            // apart by the raised flag, or stopping a recording would send a live-status event.
            return quorla::fail("aborted");
        });
    auto worker = start(load(recognizer));
    ASSERT_TRUE(worker.push(tone(kChunk), 0, std::nullopt));
    // From here the first chunk is inside the recogniser. The second then stays queued, so
    // finish() meets both situations at once: a run to abort and a chunk to drop.
    started.get_future().wait();
    ASSERT_TRUE(worker.push(tone(kChunk), 6'000, std::nullopt));
    worker.finish();

    // A second run would mean that the queued chunk was taken up after the stop.
    EXPECT_EQ(recognizer->runs(), 1);
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(stored().empty());
}

// The recording stops while whisper.cpp works on a chunk: the pass is cancelled, and the log
// says so as a milestone, with no error line, whisper.cpp's own report of the abandoned run
// included.
TEST_F(LiveWorkerTest, FinishDuringARealPassCancelsItWithoutAnErrorLine) {
    // The real recogniser on the generated model, telling when a run begins.
    class Signalling final : public SpeechRecognizer {
    public:
        explicit Signalling(std::shared_ptr<SpeechRecognizer> real) : m_real(std::move(real)) {}
        // Wraps the real state so that its run can be signalled; a failure to make that state is
        // passed on to the caller.
        Result<std::unique_ptr<RecognizerState>> make_state() const override {
            TRY_ASSIGN(auto state, m_real->make_state());
            return std::make_unique<State>(std::move(state), m_started);
        }
        // May be called once, since a promise hands out its future a single time and throws on a
        // second request.
        std::shared_future<void> started() const { return m_started->get_future().share(); }

    private:
        class State final : public RecognizerState {
        public:
            State(std::unique_ptr<RecognizerState> real, std::shared_ptr<std::promise<void>> started)
                : m_real(std::move(real)), m_started(std::move(started)) {}
            Result<std::vector<RecognizedSegment>> run(std::span<const float> samples,
                                                       const std::optional<std::string>& language,
                                                       const std::atomic<bool>* cancel) override {
                // Signals just before the real work begins. A second run would throw here, so this
                // recogniser serves a test that pushes one chunk.
                m_started->set_value();
                return m_real->run(samples, language, cancel);
            }
            std::optional<std::string> detected_language() const override { return m_real->detected_language(); }

        private:
            std::unique_ptr<RecognizerState> m_real;
            std::shared_ptr<std::promise<void>> m_started;
        };
        std::shared_ptr<SpeechRecognizer> m_real;
        // Shared with the states, which can then signal without a reference back to this
        // recogniser.
        std::shared_ptr<std::promise<void>> m_started = std::make_shared<std::promise<void>>();
    };
    // Loaded ahead of the capture below, so lines written by the load are not part of the text
    // that is searched.
    auto real = quorla::transcription::load_whisper_model(
        models_dir() / "ggml-base.bin", quorla::testing::sha256_of_file(models_dir() / "ggml-base.bin"));
    ASSERT_TRUE(real) << real.error();
    auto recognizer = std::make_shared<Signalling>(*real);
    auto started = recognizer->started();

    quorla::log::install();  // once per process; later calls change nothing
    // Colour codes inside a log line would break up the plain text searched for below.
    quorla::testing::ScopedEnv plain{"NO_COLOR", "1"};
    ::testing::internal::CaptureStdout();
    {
        // The worker lives in an inner block so that it is finished and destroyed before the
        // captured output is collected.
        auto worker = start(load(recognizer));
        ASSERT_TRUE(worker.push(tone(kChunk), 0, std::nullopt));
        // Without this wait, finish() could find the chunk still queued and drop it, and no pass
        // would be there to cancel.
        started.wait();
        worker.finish();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(" ERROR "), std::string::npos) << out;
    // Finding an INFO line shows that the capture worked; the absence of ERROR alone would also
    // hold for empty output.
    EXPECT_NE(out.find("  INFO ThreadId("), std::string::npos) << out;
    EXPECT_NE(out.find("Live caption pass cancelled: the recording stopped session_id=m1\n"), std::string::npos) << out;
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(stored().empty());
}

// A recording that ends while the model still loads does not wait for the load: the worker is
// let go, finishes loading on its own and then touches neither the store nor the events.
TEST_F(LiveWorkerTest, FinishDuringTheModelLoadDoesNotWaitForIt) {
    // Held through a shared pointer and captured by value in the loader: the worker's thread can
    // still be using the gate after finish() has returned, when references to locals of this test
    // might no longer be valid.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<bool> returned{false};
    };
    auto gate = std::make_shared<Gate>();
    auto recognizer = std::make_shared<ScriptRecognizer>(
        [](int, std::span<const float>, const std::atomic<bool>*) { return words(" Hello."); });
    auto worker = start(
        [gate, recognizer, released = gate->release.get_future().share()](const fs::path&, std::string_view language) {
            gate->entered.set_value();
            released.wait();
            auto loaded = WhisperTranscriber::with_recognizer(recognizer, language);
            // Set just before returning, so seeing it tells that the load is over, but not yet
            // what the worker does with the result. The short watch at the end covers that.
            gate->returned = true;
            return loaded;
        });
    ASSERT_TRUE(worker.push(tone(kChunk), 0, std::nullopt));
    // Makes sure the load has begun, so that finish() meets a load in progress and not a worker
    // yet to start.
    gate->entered.get_future().wait();

    // Runs on a second thread because the loader is released further down: a finish() that waited
    // for it would hang this thread, whereas here it shows as a timeout.
    auto finishing = std::async(std::launch::async, [&] { worker.finish(); });
    const bool before_the_load =
        finishing.wait_for(quorla::testing::hang_guard(std::chrono::seconds(30))) == std::future_status::ready;
    // Released before the outcome is asserted, so that the loader and a waiting finish() can both
    // end even when the check fails.
    gate->release.set_value();
    finishing.wait();
    ASSERT_TRUE(before_the_load) << "finish waited for the model load";
    ASSERT_TRUE(wait_until([&] { return gate->returned.load(); }));
    // The thread ends right after the load; nothing of the chunk may follow.
    EXPECT_FALSE(wait_until([&] { return recognizer->runs() > 0 || !m_events.events().empty(); }, milliseconds(200)));
    EXPECT_TRUE(stored().empty());
}

TEST_F(LiveWorkerTest, ARaisedCancelFlagAbortsTheRealRecognizer) {
    auto real = WhisperTranscriber::with_language(models_dir() / "ggml-base.bin", "en",
                                                  quorla::testing::sha256_of_file(models_dir() / "ggml-base.bin"));
    ASSERT_TRUE(real) << real.error();
    // Raised before the run starts, so the outcome does not depend on timing.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto segments = live::transcribe_chunk(*real, tone(kChunk), "m1", 0, std::nullopt, cancel);
    // Cancelling gives an error rather than an empty list, which would look like a chunk without
    // words.
    EXPECT_FALSE(segments);
}

}  // namespace
