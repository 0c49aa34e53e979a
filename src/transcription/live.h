#pragma once
// Live captions: while a meeting is recorded, six-second chunks of it are recognised on a
// worker thread of their own and stored as non-final transcript segments, which the final
// transcript later replaces. The worker must never slow the recording, so it takes at most two
// waiting chunks and the recording loop drops what it refuses.
//
// Threading: a LiveWorker is owned and driven by the recording thread (`push`, `finish`); its
// worker thread shares only the queue and the cancel flag with it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "data/records.h"
#include "transcription/live_queue.h"
#include "transcription/whisper.h"

namespace quorla::data {
class Repository;
}
namespace quorla::platform {
class EventSink;
}

namespace quorla::transcription::live {

// Chunks at most this many wait while another is recognised.
inline constexpr std::size_t kQueueCapacity = 2;
// Starts the `live-status` of a worker whose model could not be loaded, before the loader's text.
inline constexpr std::string_view kCaptionsOff = "Live captions are off. ";
// A chunk quieter than this (root mean square) is silence and is not recognised.
inline constexpr float kSilenceLevel = 0.0002f;
// whisper.cpp's spectrogram reads 200 samples past the first one whatever the buffer's length,
// so shorter buffers are padded with silence up to this many samples.
inline constexpr std::size_t kMinimumRecognizedSamples = 201;

struct LiveChunk {
    std::vector<float> samples;        // mono, 16 kHz
    std::uint64_t start_ms = 0;        // timeline position of the first sample
    std::optional<std::string> label;  // "microphone" or "meeting-audio": the segments' speaker id
};

// Recognises one chunk: its segments start at `start_ms`, stock phrases are dropped and the
// rest carry `label` as their speaker id. Setting `cancel` aborts the recognition with an error.
Result<std::vector<data::TranscriptSegment>> transcribe_chunk(const WhisperTranscriber& transcriber,
                                                              std::span<const float> samples,
                                                              std::string_view session_id, std::uint64_t start_ms,
                                                              const std::optional<std::string>& label,
                                                              std::shared_ptr<std::atomic<bool>> cancel);

// The root mean square of the samples in double precision, as a float; 0 for no samples.
float chunk_level(std::span<const float> samples);

// Loads the speech model for a recording. Tests put scripted recognisers behind it.
using TranscriberLoader =
    std::function<Result<WhisperTranscriber>(const std::filesystem::path& model_file, std::string_view language)>;

// What the worker reaches outside itself. The referenced objects must outlive the worker
// (until `finish` or its destructor returns) and carry their own locking.
struct LiveContext {
    data::Repository& repository;
    platform::EventSink& events;
    // Unset means WhisperTranscriber::with_language with no digest, which loads nothing.
    TranscriberLoader load_transcriber;
};

// Where the worker thread is with its model load (live.cpp).
struct LiveLoadState;

class LiveWorker {
public:
    // Starts the worker thread for one recording and returns at once. The model is the settings'
    // `model` in `models_dir`, recognised in the settings' `language`.
    static LiveWorker start(LiveContext context, std::string session_id, const std::filesystem::path& models_dir,
                            const data::UserSettings& settings);

    LiveWorker(LiveWorker&& other) noexcept = default;
    LiveWorker& operator=(LiveWorker&&) = delete;
    LiveWorker(const LiveWorker&) = delete;
    LiveWorker& operator=(const LiveWorker&) = delete;
    // Finishes the worker if `finish` was not called.
    ~LiveWorker();

    // Offers a chunk without waiting. False when the queue is full, the worker has ended or
    // `finish` was called: the chunk is dropped.
    bool push(std::vector<float> samples, std::uint64_t start_ms, std::optional<std::string> label);

    // Whether the worker thread has ended by itself (its model could not be loaded) or
    // `finish` was called: no chunk is taken any more, and the worker said why.
    bool ended() const { return !m_queue || m_queue->closed(); }

    // Cancels the chunk in progress, drops the queued ones and waits for the worker thread;
    // a worker still loading its model is let go instead (it ends when the load returns and
    // touches nothing of the context after it).
    void finish();

private:
    LiveWorker(std::shared_ptr<BoundedQueue<LiveChunk>> queue, std::shared_ptr<std::atomic<bool>> cancel)
        : m_queue(std::move(queue)), m_cancel(std::move(cancel)) {}

    std::shared_ptr<BoundedQueue<LiveChunk>> m_queue;  // the sending end; null after finish
    std::shared_ptr<std::atomic<bool>> m_cancel;       // also the recogniser's abort signal
    std::shared_ptr<LiveLoadState> m_load_state;       // shared with the worker thread
    std::thread m_thread;
};

}  // namespace quorla::transcription::live
