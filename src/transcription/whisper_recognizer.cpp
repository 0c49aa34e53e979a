#include "transcription/whisper_recognizer.h"

#include <whisper.h>

#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/regular_file.h"

namespace quorla::transcription {

namespace {

struct ContextDeleter {
    void operator()(whisper_context* ctx) const noexcept { whisper_free(ctx); }
};
struct StateDeleter {
    void operator()(whisper_state* state) const noexcept { whisper_free_state(state); }
};
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

// The cancel flag of the recognition running on this thread, if any. whisper.cpp reports the
// run it abandons at our request as failed work ("failed to encode", "failed to decode"); a run
// cancelled because its recording stopped failed nothing, so its lines are milestones.
thread_local const std::atomic<bool>* t_run_cancel = nullptr;

bool run_cancelled() { return t_run_cancel && t_run_cancel->load(std::memory_order_seq_cst); }

struct RunCancelScope {
    explicit RunCancelScope(const std::atomic<bool>* cancel) : m_previous(t_run_cancel) { t_run_cancel = cancel; }
    ~RunCancelScope() { t_run_cancel = m_previous; }
    RunCancelScope(const RunCancelScope&) = delete;
    RunCancelScope& operator=(const RunCancelScope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

void forward_log(ggml_log_level level, const char* text, void*) {
    std::string_view message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    if (message.empty()) return;
    if ((level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN) && run_cancelled()) {
        log::info(message, {{"cancelled", "true"}});
        return;
    }
    switch (level) {
        case GGML_LOG_LEVEL_ERROR: log::error(message); break;
        case GGML_LOG_LEVEL_WARN: log::warn(message); break;
        case GGML_LOG_LEVEL_INFO:
        case GGML_LOG_LEVEL_NONE: log::info(message); break;
        // Debug output is dropped by our log anyway; continuation pieces are progress dots.
        case GGML_LOG_LEVEL_DEBUG:
        case GGML_LOG_LEVEL_CONT: break;
    }
}

bool poll_cancel(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_seq_cst);
}

class WhisperState final : public RecognizerState {
public:
    WhisperState(std::shared_ptr<whisper_context> ctx, StatePtr state)
        : m_ctx(std::move(ctx)), m_state(std::move(state)) {}

    Result<std::vector<RecognizedSegment>> run(std::span<const float> samples,
                                               const std::optional<std::string>& language,
                                               const std::atomic<bool>* cancel) override {
        auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.greedy.best_of = 1;
        params.language = language ? language->c_str() : nullptr;
        params.no_context = true;
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.max_len = 120;
        params.split_on_word = true;
        params.suppress_blank = true;
        params.suppress_nst = true;
        if (cancel) {
            params.abort_callback = poll_cancel;
            params.abort_callback_user_data = const_cast<std::atomic<bool>*>(cancel);
        }
        const int code = [&] {
            RunCancelScope scope(cancel);
            return whisper_full_with_state(m_ctx.get(), m_state.get(), params, samples.data(),
                                           static_cast<int>(samples.size()));
        }();
        if (code != 0) return fail(fmt::format("whisper.cpp stopped with error code {}", code));

        std::vector<RecognizedSegment> segments;
        const int count = whisper_full_n_segments_from_state(m_state.get());
        segments.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(m_state.get(), i);
            // whisper.cpp counts time in hundredths of a second.
            segments.push_back({std::chrono::milliseconds(whisper_full_get_segment_t0_from_state(m_state.get(), i) * 10),
                                std::chrono::milliseconds(whisper_full_get_segment_t1_from_state(m_state.get(), i) * 10),
                                text ? text : ""});
        }
        return segments;
    }

    std::optional<std::string> detected_language() const override {
        const char* code = whisper_lang_str(whisper_full_lang_id_from_state(m_state.get()));
        if (!code) return std::nullopt;
        return std::string(code);
    }

private:
    std::shared_ptr<whisper_context> m_ctx;  // keeps the model alive while this state exists
    StatePtr m_state;
};

class WhisperModel final : public SpeechRecognizer {
public:
    explicit WhisperModel(std::shared_ptr<whisper_context> ctx) : m_ctx(std::move(ctx)) {}

    Result<std::unique_ptr<RecognizerState>> make_state() const override {
        StatePtr state(whisper_init_state(m_ctx.get()));
        if (!state) return fail("whisper.cpp could not set up its decoding memory");
        return std::make_unique<WhisperState>(m_ctx, std::move(state));
    }

private:
    std::shared_ptr<whisper_context> m_ctx;
};

}  // namespace

void route_whisper_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forward_log, nullptr); });
}

bool whisper_knows_language(std::string_view language) {
    // whisper_lang_id would answer the same, but logs an error for every unknown name.
    for (int id = 0; id <= whisper_lang_max_id(); ++id) {
        const char* code = whisper_lang_str(id);
        const char* name = whisper_lang_str_full(id);
        if ((code && language == code) || (name && language == name)) return true;
    }
    return false;
}

Result<std::shared_ptr<SpeechRecognizer>> load_whisper_model(const std::filesystem::path& path) {
    route_whisper_log();
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    // Read through a stream of our own, opened only on a regular file, so that whatever stands
    // under the model's name (a pipe, a folder, a device) can never hold or feed the loader.
    auto file = open_regular_stream(path);
    if (!file) return fail("whisper.cpp could not read the file as a Whisper model: " + file.error());
    whisper_model_loader loader{};
    loader.context = file->get();
    loader.read = [](void* context, void* output, std::size_t size) -> std::size_t {
        auto* stream = static_cast<std::FILE*>(context);
        const std::size_t got = std::fread(output, 1, size, stream);
        // A short read leaves no stale bytes behind for the loader to take as the model's.
        if (got < size) std::memset(static_cast<char*>(output) + got, 0, size - got);
        return got;
    };
    loader.eof = [](void* context) { return std::feof(static_cast<std::FILE*>(context)) != 0; };
    loader.close = [](void*) {};
    whisper_context* raw = whisper_init_with_params_no_state(&loader, params);
    if (!raw) return fail("whisper.cpp could not read the file as a Whisper model");
    return std::make_shared<WhisperModel>(std::shared_ptr<whisper_context>(raw, ContextDeleter{}));
}

}  // namespace quorla::transcription
