#include "transcription/whisper_recognizer.h"

#include <whisper.h>

#include <fmt/core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ids.h"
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

// What an open file is, as far as the kernel tells: any write, truncation or rename over the
// inode moves the change time, which no program can set back.
struct Identity {
    std::uint64_t size = 0, inode = 0, device = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const auto ns = [](const struct timespec& at) {
        return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    };
    return Identity{static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::uint64_t>(info.st_dev), ns(info.st_mtim), ns(info.st_ctim)};
}

// The SHA-256 of the whole file behind `fd`; positional reads leave the stream where it is.
Result<std::string> digest_of(int fd) {
    auto digest = sha256_of_fd(fd);
    if (!digest) return fail(std::strerror(digest.error()));
    return std::move(*digest);
}

bool poll_cancel(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_seq_cst); }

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
            segments.push_back(
                {std::chrono::milliseconds(whisper_full_get_segment_t0_from_state(m_state.get(), i) * 10),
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

Result<std::shared_ptr<SpeechRecognizer>> load_whisper_model(const std::filesystem::path& path,
                                                             std::string_view expected_sha256) {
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
    // whisper.cpp trusts what it reads (a damaged header or tensor can abort the process), so
    // the descriptor it reads from is hashed first, and the file must not change until the load
    // is over: what is loaded is then exactly the bytes that were verified, whatever is renamed
    // over the model's name meanwhile.
    const int fd = ::fileno(file->get());
    const auto before = identity_of(fd);
    if (!before) return fail("the model file's metadata cannot be read: " + errno_text());
    auto digest = digest_of(fd);
    if (!digest) return fail("the model file cannot be read: " + digest.error());
    if (expected_sha256.empty() || *digest != expected_sha256)
        return fail("the file is not the published model (its SHA-256 is " + *digest + ")");
    if (test_hooks::before_model_read) test_hooks::before_model_read(path);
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
    std::shared_ptr<whisper_context> context(raw, ContextDeleter{});
    if (identity_of(fd) != before) {
        // The change time also moves when the file is renamed over or its mode changes, which
        // leaves its bytes as they were: those decide.
        auto again = digest_of(fd);
        if (!again || *again != *digest) return fail("the model file changed while it was loaded");
    }
    return std::make_shared<WhisperModel>(std::move(context));
}

}  // namespace quorla::transcription
