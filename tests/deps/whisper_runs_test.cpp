// Runs the real whisper.cpp on the generated fixture model
// (scripts/make_whisper_fixture.py). Other suites rely on what is checked
// here: the model loads, detects English and transcribes any audio as the
// same words, one segment per 30 s window, and an abort request stops
// whisper_full with an error.

#include <whisper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kFixtureText = " Quorla fixture words.";
constexpr int kWindowCs = 3000;        // whisper decodes 30 s windows; times are in 10 ms units
constexpr int kSegmentLengthCs = 100;  // the fixture closes each segment with <|1.00|>

struct ContextDeleter {
    void operator()(whisper_context* ctx) const noexcept { whisper_free(ctx); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextDeleter>;

void discard_log(ggml_log_level, const char*, void*) {}

std::vector<float> sine(double seconds) {
    std::vector<float> pcm(static_cast<size_t>(seconds * WHISPER_SAMPLE_RATE));
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / WHISPER_SAMPLE_RATE));
    }
    return pcm;
}

std::vector<float> noise(double seconds) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> pcm(static_cast<size_t>(seconds * WHISPER_SAMPLE_RATE));
    for (auto& s : pcm) s = dist(rng);
    return pcm;
}

std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * WHISPER_SAMPLE_RATE), 0.0f);
}

whisper_full_params greedy_auto_language() {
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.language = "auto";  // makes whisper_full run language detection first
    // No retry at a higher temperature: dividing the logits by t < 1 would
    // sharpen a weak model and hide that plain greedy decoding is unsure.
    params.temperature_inc = 0.0f;
    params.n_threads = 2;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    return params;
}

class WhisperFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        whisper_log_set(discard_log, nullptr);
        const char* path = std::getenv("QUORLA_WHISPER_FIXTURE");
        ASSERT_TRUE(path != nullptr && *path != '\0')
            << "QUORLA_WHISPER_FIXTURE must name the model made by scripts/make_whisper_fixture.py";
        auto cparams = whisper_context_default_params();
        cparams.use_gpu = false;
        m_ctx.reset(whisper_init_from_file_with_params(path, cparams));
        ASSERT_NE(m_ctx, nullptr) << "whisper.cpp could not load the fixture model " << path;
    }

    ContextPtr m_ctx;
};

TEST_F(WhisperFixtureTest, TranscribesAnyAudioAsTheFixedWordsInEnglish) {
    struct Case {
        const char* name;
        std::vector<float> pcm;
        std::vector<int64_t> segment_starts_cs;
    };
    const Case cases[] = {
        {"sine 3 s", sine(3.0), {0}},
        {"noise 3 s", noise(3.0), {0}},
        {"silence 1 s", silence(1.0), {0}},
        {"sine 65 s: one segment per window", sine(65.0), {0, kWindowCs, 2 * kWindowCs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(whisper_full(m_ctx.get(), greedy_auto_language(), c.pcm.data(), static_cast<int>(c.pcm.size())), 0);
        EXPECT_EQ(whisper_full_lang_id(m_ctx.get()), whisper_lang_id("en"));

        const int n = whisper_full_n_segments(m_ctx.get());
        ASSERT_EQ(n, static_cast<int>(c.segment_starts_cs.size()));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::string(whisper_full_get_segment_text(m_ctx.get(), i)), kFixtureText);
            EXPECT_EQ(whisper_full_get_segment_t0(m_ctx.get(), i), c.segment_starts_cs[i]);
            EXPECT_EQ(whisper_full_get_segment_t1(m_ctx.get(), i), c.segment_starts_cs[i] + kSegmentLengthCs);
        }

        // <|0.00|>, three words, <|1.00|>, each a clear winner: anything less
        // and whisper.cpp would retry with temperature sampling.
        ASSERT_EQ(whisper_full_n_tokens(m_ctx.get(), 0), 5);
        for (int t = 0; t < 5; ++t) {
            EXPECT_GT(whisper_full_get_token_p(m_ctx.get(), 0, t), 0.99f) << "token " << t;
        }
    }
}

TEST_F(WhisperFixtureTest, AbortStopsTranscriptionWithAnError) {
    struct Run {
        std::atomic<bool> abort{false};
        int segments_seen = 0;
    };
    auto params_for = [](Run& run) {
        auto params = greedy_auto_language();
        params.abort_callback = [](void* data) { return static_cast<Run*>(data)->abort.load(); };
        params.abort_callback_user_data = &run;
        return params;
    };
    const auto pcm = sine(65.0);

    {
        SCOPED_TRACE("abort requested before the start");
        Run run;
        run.abort = true;
        EXPECT_NE(whisper_full(m_ctx.get(), params_for(run), pcm.data(), static_cast<int>(pcm.size())), 0);
        EXPECT_EQ(whisper_full_n_segments(m_ctx.get()), 0);
    }
    {
        // The flag is only read between steps, so the window in progress
        // finishes; its segment stays readable after the failed call.
        SCOPED_TRACE("abort requested after the first segment");
        Run run;
        auto params = params_for(run);
        params.new_segment_callback = [](whisper_context*, whisper_state*, int, void* data) {
            auto* r = static_cast<Run*>(data);
            ++r->segments_seen;
            r->abort = true;
        };
        params.new_segment_callback_user_data = &run;
        EXPECT_NE(whisper_full(m_ctx.get(), params, pcm.data(), static_cast<int>(pcm.size())), 0);
        EXPECT_EQ(run.segments_seen, 1);
        ASSERT_EQ(whisper_full_n_segments(m_ctx.get()), 1);
        EXPECT_EQ(std::string(whisper_full_get_segment_text(m_ctx.get(), 0)), kFixtureText);
    }
}

}  // namespace
