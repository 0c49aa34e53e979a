#include "transcription/live.h"

#include <cmath>
#include <mutex>

#include "core/guarded.h"
#include "core/json.h"
#include "core/log.h"
#include "data/repository.h"
#include "models/model_files.h"
#include "platform/event_sink.h"
#include "platform/events.h"
#include "transcription/postprocess.h"

namespace quorla::transcription::live {

// Whether the worker is loading its model, and whether the recording stopped wanting it
// meanwhile. Both guarded by `mutex`.
struct LiveLoadState {
    std::mutex mutex;
    bool loading = false;
    bool abandoned = false;
};

namespace {

struct WorkerInputs {
    LiveContext context;
    std::string session_id;
    std::filesystem::path model_file;
    std::string language;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<BoundedQueue<LiveChunk>> queue;
    std::shared_ptr<LiveLoadState> load_state;
};

void emit_status(platform::EventSink& events, const std::string& session_id, const std::string& error) {
    Json payload = Json::object();
    payload["sessionId"] = session_id;
    payload["error"] = error;
    events.emit(events::kLiveStatus, payload);
}

void emit_updated(platform::EventSink& events, const std::string& session_id) {
    Json payload = Json::object();
    payload["sessionId"] = session_id;
    payload["live"] = true;
    events.emit(events::kTranscriptUpdated, payload);
}

void run_worker(WorkerInputs& in) {
    // Without a loader no digest is known, and no model file is trusted.
    const auto load = in.context.load_transcriber
                          ? in.context.load_transcriber
                          : TranscriberLoader([](const std::filesystem::path& file, std::string_view language) {
                                return WhisperTranscriber::with_language(file, language, {});
                            });
    {
        // A recording that ended before the load began needs no model.
        std::lock_guard lock(in.load_state->mutex);
        if (in.cancel->load()) return;
        in.load_state->loading = true;
    }
    auto transcriber = load(in.model_file, in.language);
    {
        // A recording that ended during the load has let this thread go: it may touch nothing
        // of the recording's any more (the store and the events may be gone).
        std::lock_guard lock(in.load_state->mutex);
        in.load_state->loading = false;
        if (in.load_state->abandoned) return;
    }
    if (!transcriber) {
        emit_status(in.context.events, in.session_id, std::string(kCaptionsOff) + transcriber.error());
        return;
    }

    while (auto chunk = in.queue->pop()) {
        if (in.cancel->load()) return;
        if (chunk->samples.empty() || chunk_level(chunk->samples) < kSilenceLevel) continue;

        auto segments =
            transcribe_chunk(*transcriber, chunk->samples, in.session_id, chunk->start_ms, chunk->label, in.cancel);
        if (!segments) {
            // An abort because the recording ended is no failure: said once, as a milestone.
            if (in.cancel->load()) {
                log::info("Live caption pass cancelled: the recording stopped", {{"session_id", in.session_id}});
                return;
            }
            emit_status(in.context.events, in.session_id, segments.error());
            continue;
        }
        // Announced even when nothing survived the clean-up, so the interface refreshes once per
        // chunk; a storage failure only costs this chunk's captions.
        if (in.context.repository.insert_segments(*segments)) emit_updated(in.context.events, in.session_id);
    }
}

}  // namespace

float chunk_level(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (const float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

Result<std::vector<data::TranscriptSegment>> transcribe_chunk(const WhisperTranscriber& transcriber,
                                                              std::span<const float> samples,
                                                              std::string_view session_id, std::uint64_t start_ms,
                                                              const std::optional<std::string>& label,
                                                              std::shared_ptr<std::atomic<bool>> cancel) {
    // Trailing silence does not move any segment, so padding keeps the chunk's timing.
    std::vector<float> padded;
    if (samples.size() < kMinimumRecognizedSamples) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(kMinimumRecognizedSamples, 0.0f);
        samples = padded;
    }
    TRY_ASSIGN(auto segments,
               transcriber.transcribe_cancellable(samples, session_id, start_ms, false, std::move(cancel)));
    postprocess::remove_hallucinations(segments);
    for (auto& segment : segments) segment.speaker_id = label;
    return segments;
}

LiveWorker LiveWorker::start(LiveContext context, std::string session_id, const std::filesystem::path& models_dir,
                             const data::UserSettings& settings) {
    LiveWorker worker(std::make_shared<BoundedQueue<LiveChunk>>(kQueueCapacity),
                      std::make_shared<std::atomic<bool>>(false));
    worker.m_load_state = std::make_shared<LiveLoadState>();
    WorkerInputs inputs{std::move(context),
                        std::move(session_id),
                        models_dir / std::string(models::speech_model(settings.model).file_name),
                        settings.language,
                        worker.m_cancel,
                        worker.m_queue,
                        worker.m_load_state};
    worker.m_thread = std::thread([in = std::move(inputs)]() mutable {
        run_guarded("Live transcription worker", [&] { run_worker(in); });
        // The worker is gone: later chunks must be refused rather than pile up.
        in.queue->close();
    });
    return worker;
}

LiveWorker::~LiveWorker() { finish(); }

bool LiveWorker::push(std::vector<float> samples, std::uint64_t start_ms, std::optional<std::string> label) {
    if (!m_queue) return false;
    return m_queue->try_push(LiveChunk{std::move(samples), start_ms, std::move(label)});
}

void LiveWorker::finish() {
    if (m_cancel) m_cancel->store(true);
    if (m_queue) {
        m_queue->close();
        m_queue.reset();
    }
    if (!m_thread.joinable()) return;
    if (m_load_state) {
        // A model still loading cannot be interrupted, and nothing is left for it to caption:
        // the recording's end must not wait for it. The thread finishes the load and ends.
        std::lock_guard lock(m_load_state->mutex);
        if (m_load_state->loading) {
            m_load_state->abandoned = true;
            m_thread.detach();
            return;
        }
    }
    m_thread.join();
}

}  // namespace quorla::transcription::live
