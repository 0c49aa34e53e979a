#include "recording/capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/capture_clock.h"
#include "capture/capture_timeline.h"
#include "capture/wav_archive.h"
#include "core/log.h"
#include "core/sample_rate.h"
#include "core/time.h"
#include "data/repository.h"
#include "data/sqlite.h"
#include "models/model_files.h"
#include "platform/events.h"
#include "recording/end_store.h"
#include "recording/file_syncer.h"
#include "recording/live_chunker.h"
#include "recording/process.h"
#include "recording/recording_space.h"
#include "recording/source_gaps.h"
#include "core/utf8.h"

namespace quorla::recording {
namespace {

using capture::CaptureMessage;
using capture::Frame;
using capture::RecvError;
using platform::MonotonicInstant;

constexpr auto kDiskCheckInterval = std::chrono::seconds(1);
// How long (2 s) the recording waits, from its first source's first audio, for the others'
// before it starts without them; a source later than that has the stretch before it named.
constexpr std::uint64_t kStartWaitSamples = 2 * kSampleRate;

SystemTime utc_now(const CaptureContext& context) {
    return context.utc_now ? context.utc_now() : std::chrono::system_clock::now();
}

// What a recording's loop starts from, besides the context and the inputs.
struct CaptureLoopOptions {
    std::filesystem::path folder;  // where the recording file is, whose free space is read
    capture::CaptureManager& manager;
    capture::CaptureReceiver receiver;
    capture::archive::WavWriter& writer;
    transcription::live::LiveWorker* live = nullptr;  // null without live captions
    bool low_disk_warning = false;                    // the warning the start found
    bool fallback_reported = false;                   // the start already reported a fallback source
    MonotonicInstant start_instant;
};

// Everything of one running recording that the turns change. Owned by the recording thread.
class CaptureLoop {
public:
    CaptureLoop(const CaptureContext& context, const CaptureInputs& inputs, CaptureLoopOptions options)
        : m_context(context),
          m_inputs(inputs),
          m_folder(std::move(options.folder)),
          m_manager(options.manager),
          m_receiver(std::move(options.receiver)),
          m_writer(options.writer),
          m_syncer(inputs.recording_path),
          m_live(options.live),
          m_chunker(inputs.audio_source),
          m_gaps(inputs.audio_source),
          m_low_disk_warning(options.low_disk_warning),
          m_fallback_reported(options.fallback_reported),
          m_next_disk_check(options.start_instant),
          m_start_instant(options.start_instant) {}

    // Turns until the stopping turn is done.
    Status run() {
        for (;;) {
            TRY_ASSIGN(const bool stopped, turn());
            if (stopped) return {};
        }
    }

    std::uint64_t written() const { return m_mixer.written_position(); }
    std::optional<StopReason> stop_reason() const { return m_stop_reason; }
    // Where on the capture's clock the recording's file begins.
    std::uint64_t origin() const { return m_origin.value_or(0); }

    // The gaps not stored yet, those still open ending where the recording ends.
    std::vector<data::RecordingGap> unsaved_gaps() {
        m_gaps.finish(written());
        for (auto& gap : m_gaps.take()) m_unsaved_gaps.push_back(std::move(gap));
        return std::move(m_unsaved_gaps);
    }

private:
    // What one turn does about the recording's end.
    struct TurnDecision {
        bool stopping = false;                    // this is the stopping turn
        std::optional<StopReason> automatic;      // a stop the recording decided itself
        std::uint64_t limit = kTimeLimitSamples;  // audio from here on is left out
        bool tolerate = false;                    // an automatic save goes on past a failing source or clock
    };

    // The first that applies: the computer slept, the time limit, low disk, the user's stop;
    // else the recording goes on, following a changed input.
    Result<TurnDecision> decide(const capture::CaptureClock& clock, std::uint64_t wall) {
        const bool low_disk = check_disk(clock.now());
        std::optional<std::uint64_t> cut;
        if (auto slept = m_context.sleep.last_sleep(); slept && *slept >= m_start_instant)
            cut = in_file(clock.samples_at(*slept));

        if (cut && *cut < kTimeLimitSamples)
            return TurnDecision{.automatic = StopReason::Sleep, .limit = *cut, .tolerate = true};
        if (wall >= kTimeLimitSamples) return TurnDecision{.automatic = StopReason::TimeLimit};
        if (low_disk) return TurnDecision{.automatic = StopReason::LowDisk, .limit = wall, .tolerate = true};
        if (m_inputs.stop_flag && m_inputs.stop_flag->load(std::memory_order_acquire))
            return TurnDecision{.stopping = true};
        TRY_ASSIGN(auto changed, m_manager.refresh_input());
        if (changed) {
            if (changed->warning && !m_fallback_reported) {
                m_context.processing.diagnostics.enqueue(DiagnosticsEvent::AudioSourceFallback);
                m_fallback_reported = true;
            }
            publish_device(m_context, m_inputs.session_id, *changed);
        }
        for (const auto source : {capture::CaptureSource::Microphone, capture::CaptureSource::SystemAudio})
            m_gaps.observe(source, m_manager.lost_cause(source), written());
        return TurnDecision{};
    }

    // A position of the capture's clock in the file, which begins at the origin.
    std::uint64_t in_file(std::uint64_t position) const {
        if (!m_origin) return 0;
        return position > *m_origin ? position - *m_origin : 0;
    }

    // The file begins once every source the recording uses has delivered its first audio, so
    // that starting streams cost no gap; a source more than kStartWaitSamples later than the
    // first one is not waited for. Until then what arrives is held. `stopping` begins it at
    // once; what was held is then taken in below `limit`.
    void place_origin(std::uint64_t now, bool stopping, std::uint64_t limit) {
        if (m_origin) return;
        const bool microphone_used = m_inputs.audio_source != data::AudioSource::SystemAudio;
        const bool system_used = m_inputs.audio_source != data::AudioSource::Microphone;
        const auto& [microphone, system] = m_first_heard;
        std::optional<std::uint64_t> first;
        std::optional<std::uint64_t> last;
        bool all = true;
        for (const auto& [used, heard] : {std::pair{microphone_used, microphone}, std::pair{system_used, system}}) {
            if (!used) continue;
            if (!heard) {
                all = false;
                continue;
            }
            first = std::min(first.value_or(*heard), *heard);
            last = std::max(last.value_or(*heard), *heard);
        }
        if (first && all) {
            m_origin = *last;
        } else if (first && (stopping || now >= *first + kStartWaitSamples)) {
            m_origin = *first;
        } else if (!first && (stopping || now >= kStartWaitSamples)) {
            // Nothing at all yet: the file runs from the clock's start, its silence named.
            m_origin = 0;
        }
        if (!m_origin) return;
        if (*m_origin > 0)
            log::info("The recording begins " + std::to_string(*m_origin / kSamplesPerMs) +
                      " ms after its sources were opened");
        for (auto& held : std::exchange(m_held, {})) {
            CaptureMessage message = std::move(held);
            receive(message, limit);
        }
    }

    // Stores the gaps closed so far. One the store refuses waits for a later turn, and whatever
    // is left goes with the end of the recording.
    void store_gaps() {
        for (auto& gap : m_gaps.take()) m_unsaved_gaps.push_back(std::move(gap));
        if (m_unsaved_gaps.empty()) return;
        // Tried again next turn anyway: a held store must not stall the capture for its lock.
        data::sqlite::NoBusyWait no_wait;
        while (!m_unsaved_gaps.empty()) {
            if (!m_context.processing.repository.save_recording_gap(m_inputs.session_id, m_unsaved_gaps.front())) break;
            m_unsaved_gaps.erase(m_unsaved_gaps.begin());
        }
    }

    // One turn: waits for audio, decides, takes in what was delivered and writes. Returns
    // whether it was the stopping turn.
    Result<bool> turn() {
        const auto& clock = *m_manager.clock();
        auto received = m_receiver.recv_for(m_context.turn_timeout);
        const std::uint64_t now = clock.samples_now();
        const std::uint64_t wall = in_file(now);
        TRY_ASSIGN(const TurnDecision decision, decide(clock, wall));
        const std::uint64_t limit = decision.limit;
        const bool tolerate = decision.tolerate;
        bool stopping = decision.stopping;

        if (decision.automatic) {
            // The user may have stopped this recording meanwhile: then theirs is the stop and
            // no reason is recorded.
            TRY_ASSIGN(const bool was_current, m_context.recording_state.request_stop_if_current(m_inputs.session_id));
            if (was_current) m_stop_reason = decision.automatic;
            stopping = true;
        }
        if (stopping) {
            if (auto stopped = m_manager.stop(); !stopped) {
                if (!tolerate) return std::unexpected(std::move(stopped).error());
                log::warn("Audio source stopped during automatic save: " + stopped.error());
            }
        }

        if (received) {
            arrived(*received, limit);
        } else if (received.error() == RecvError::Disconnected && !stopping) {
            return fail(std::string(kDeviceDisconnected));
        }
        // Everything else the sources delivered meanwhile goes in before anything is written:
        // a turn that came late (a slow disk, a busy machine) must not write delivered audio
        // as silence.
        while (auto waiting = m_receiver.try_recv()) arrived(*waiting, limit);

        if (!tolerate && clock.overflowed()) return fail(std::string(kCouldNotKeepUp));

        place_origin(now, stopping, limit);
        if (m_origin) {
            const std::uint64_t at = in_file(now);
            std::uint64_t target = m_gate.target(at);
            if (stopping) target = std::min(limit, std::max(m_received_end, at));
            TRY(write_up_to(target));
        }
        store_gaps();

        m_context.processing.events.emit(
            events::kRecordingProgress,
            Json{{"sessionId", m_inputs.session_id}, {"duration", static_cast<double>(written()) / kSampleRate}});

        if (auto failed = m_syncer.error(); failed && !m_disk_full) {
            if (!m_syncer.out_of_space()) return fail(std::move(*failed));
            m_disk_full = true;
        }
        if (!m_disk_full && written() - m_last_sync >= kSyncIntervalSamples) {
            TRY(written_or_full(m_writer.flush(), ""));
            m_syncer.request();
            m_last_sync = written();
        }
        if (m_disk_full && !stopping) {
            TRY(stop_on_full_disk());
            stopping = true;
        }
        return stopping;
    }

    // A write the disk had no room for: nothing more is written, and the recording ends as
    // when the free space check finds the disk full, with what the file holds.
    Status written_or_full(Status written, std::string_view prefix) {
        if (written) return written;
        if (!m_writer.out_of_space()) return fail(std::string(prefix) + written.error());
        m_disk_full = true;
        return {};
    }

    Status stop_on_full_disk() {
        log::warn("The recording " + m_inputs.session_id + " stops: its disk is full (" +
                  std::to_string(m_writer.frames_written()) + " frames saved)");
        TRY_ASSIGN(const bool was_current, m_context.recording_state.request_stop_if_current(m_inputs.session_id));
        if (was_current) m_stop_reason = StopReason::LowDisk;
        if (auto stopped = m_manager.stop(); !stopped)
            log::warn("Audio source stopped during automatic save: " + stopped.error());
        return {};
    }

    // A buffer from the channel: held until the file's origin is known, then taken in at its
    // place in the file.
    void arrived(CaptureMessage& message, std::uint64_t limit) {
        auto* buffer = std::get_if<capture::AudioBuffer>(&message);
        if (!buffer || buffer->samples.empty()) return;
        heard(buffer->source, buffer->start);
        if (!m_origin) {
            m_held.push_back(std::move(*buffer));
            return;
        }
        receive(message, limit);
    }

    // Takes a buffer's samples below `limit` (in the file) in: they wait in the pending list
    // until the mixer has room for them. What lies before the origin was heard while the
    // sources were still starting.
    void receive(CaptureMessage& message, std::uint64_t limit) {
        auto* buffer = std::get_if<capture::AudioBuffer>(&message);
        if (!buffer) return;
        const std::uint64_t origin = m_origin.value_or(0);
        if (buffer->start < origin) {
            const std::uint64_t before = origin - buffer->start;
            if (before >= buffer->samples.size()) return;
            buffer->samples.erase(buffer->samples.begin(),
                                  buffer->samples.begin() + static_cast<std::ptrdiff_t>(before));
            buffer->crossfade -= std::min<std::size_t>(buffer->crossfade, before);
            buffer->start = origin;
        }
        buffer->start -= origin;
        if (buffer->start >= limit) return;
        const std::uint64_t room = limit - buffer->start;
        if (buffer->samples.size() > room) buffer->samples.resize(static_cast<std::size_t>(room));
        if (buffer->samples.empty()) return;
        const std::uint64_t end = capture::saturating_add(buffer->start, buffer->samples.size());
        m_gate.delivered(buffer->source, end);
        m_received_end = std::max(m_received_end, end);
        m_pending_end = std::max(m_pending_end, end);
        m_pending.push_back(std::move(*buffer));
    }

    // A source's first audio (on the capture's clock): its meter stops saying that it starts.
    void heard(capture::CaptureSource source, std::uint64_t start) {
        auto& first = m_first_heard[source == capture::CaptureSource::Microphone ? 0 : 1];
        if (!first) first = start;
    }

    // Hands the mixer every pending sample that fits into its two seconds ahead of the written
    // position.
    Status feed() {
        const std::uint64_t room = capture::saturating_add(written(), capture::kMixerLookahead);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->start >= room) {
                ++it;
                continue;
            }
            const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(it->samples.size(), room - it->start));
            // A hole in the source's audio: what lies before it fades out (what follows blends in).
            auto& pushed_end = m_pushed_end[it->source == capture::CaptureSource::Microphone ? 0 : 1];
            if (pushed_end && it->start > *pushed_end)
                m_mixer.fade_out(it->source, *pushed_end, capture::kCrossfadeSamples);
            pushed_end = std::max(pushed_end.value_or(0), it->start + fits);
            TRY(m_mixer.push(it->source, it->start, std::span<const float>(it->samples).first(fits), it->crossfade));
            // What lies below the written position came too late to be placed: not kept.
            m_gaps.kept(it->source, std::max(it->start, written()), it->start + fits);
            if (fits == it->samples.size()) {
                it = m_pending.erase(it);
                continue;
            }
            it->samples.erase(it->samples.begin(), it->samples.begin() + static_cast<std::ptrdiff_t>(fits));
            it->start += fits;
            it->crossfade -= std::min(it->crossfade, fits);
            ++it;
        }
        if (m_pending.empty()) m_pending_end = 0;
        return {};
    }

    // Writes up to `target`, feeding the mixer between blocks. A source running ahead of the
    // wall clock (by the stamping's tolerance) with more than the mixer's two seconds gets room
    // by writing early, as far as its audio needs; a backlog (audio up to the wall clock) only
    // ever waits, for the other source's backlog may still be on its way.
    Status write_up_to(std::uint64_t target) {
        for (;;) {
            TRY(feed());
            std::uint64_t goal = target;
            const std::uint64_t ahead =
                capture::saturating_add(in_file(m_manager.clock()->samples_now()), capture::kContinuityTolerance);
            if (m_pending_end > ahead && m_pending_end > capture::saturating_add(written(), capture::kMixerLookahead))
                goal = std::max(goal, m_pending_end - capture::kMixerLookahead);
            if (written() >= goal || m_disk_full) return {};
            TRY(write_block(goal));
        }
    }

    // Reads the free space once a second; true when it has run out. A failed read changes
    // nothing this turn.
    bool check_disk(MonotonicInstant now) {
        if (now < m_next_disk_check) return false;
        m_next_disk_check = now + kDiskCheckInterval;
        auto free_bytes = m_context.free_space.available_bytes(m_folder);
        if (!free_bytes) return false;
        const bool warning = space_is_low(*free_bytes);
        if (warning != m_low_disk_warning) {
            m_context.recording_state.set_low_disk_warning(m_inputs.session_id, warning);
            m_context.processing.events.emit(events::kRecordingLowDisk,
                                             Json{{"sessionId", m_inputs.session_id}, {"warning", warning}});
            m_low_disk_warning = warning;
        }
        return space_runs_out(*free_bytes);
    }

    Status write_block(std::uint64_t target) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(target - written(), kBlockFrames));
        const std::span<Frame> frames(m_frames.data(), n);
        m_mixer.take(frames);

        double mono_sum = 0.0;
        double microphone_sum = 0.0;
        double system_sum = 0.0;
        for (const auto& [microphone, system] : frames) {
            TRY(written_or_full(m_writer.write_frame(microphone, system), kCouldNotSave));
            if (m_disk_full) return {};
            float mono = (microphone + system) * 0.5f;
            if (m_inputs.audio_source == data::AudioSource::Microphone) mono = microphone;
            if (m_inputs.audio_source == data::AudioSource::SystemAudio) mono = system;
            mono_sum += static_cast<double>(mono) * static_cast<double>(mono);
            microphone_sum += static_cast<double>(microphone) * static_cast<double>(microphone);
            system_sum += static_cast<double>(system) * static_cast<double>(system);
            if (m_live) m_chunker.add(mono, microphone, system);
        }

        if (m_live) {
            if (auto chunk = m_chunker.take_full(written())) {
                // A worker that ended has said why (its model cannot be read); that notice stays.
                if (!m_live->push(std::move(chunk->samples), chunk->start_ms, std::move(chunk->label)) &&
                    !m_live->ended()) {
                    m_context.processing.events.emit(
                        events::kLiveStatus,
                        Json{{"sessionId", m_inputs.session_id}, {"error", std::string(kLiveCatchingUp)}});
                }
            }
        }

        const double count = static_cast<double>(n);
        const float level = static_cast<float>(std::sqrt(mono_sum / count));
        const bool microphone_used = m_inputs.audio_source != data::AudioSource::SystemAudio;
        const bool system_used = m_inputs.audio_source != data::AudioSource::Microphone;
        m_context.processing.events.emit(events::kAudioLevel,
                                         Json{{"sessionId", m_inputs.session_id},
                                              {"level", level},
                                              {"microphoneLevel", std::sqrt(microphone_sum / count)},
                                              {"systemLevel", std::sqrt(system_sum / count)},
                                              {"microphoneStarting", microphone_used && !m_first_heard[0]},
                                              {"systemStarting", system_used && !m_first_heard[1]}});
        return {};
    }

    const CaptureContext& m_context;
    const CaptureInputs& m_inputs;
    const std::filesystem::path m_folder;
    capture::CaptureManager& m_manager;
    capture::CaptureReceiver m_receiver;
    capture::archive::WavWriter& m_writer;
    FileSyncer m_syncer;
    transcription::live::LiveWorker* m_live;  // null without live captions

    capture::TimelineMixer m_mixer;
    WriteGate m_gate;
    // Received buffers (or their rests) that did not fit into the mixer yet, in arrival order.
    std::list<capture::AudioBuffer> m_pending;
    std::uint64_t m_pending_end = 0;  // largest end in m_pending, 0 when it is empty
    // Where each source's audio handed to the mixer ends (microphone, system audio).
    std::array<std::optional<std::uint64_t>, 2> m_pushed_end{};
    std::uint64_t m_received_end = 0;  // largest end of any buffer received
    std::array<Frame, kBlockFrames> m_frames{};
    LiveChunker m_chunker;
    std::uint64_t m_last_sync = 0;
    std::optional<StopReason> m_stop_reason;
    // Where each source's first audio lies on the capture's clock (microphone, system audio);
    // none before it came.
    std::array<std::optional<std::uint64_t>, 2> m_first_heard{};
    // Where the file begins on the capture's clock; none while the sources are still starting.
    std::optional<std::uint64_t> m_origin;
    std::vector<capture::AudioBuffer> m_held;  // what arrived before the origin was known
    SourceGaps m_gaps;
    std::vector<data::RecordingGap> m_unsaved_gaps;
    bool m_disk_full = false;  // a write found no room: nothing more is written
    bool m_low_disk_warning;
    bool m_fallback_reported;
    MonotonicInstant m_next_disk_check;
    const MonotonicInstant m_start_instant;
};

}  // namespace

std::string_view stop_reason_name(StopReason reason) {
    switch (reason) {
        case StopReason::Sleep: return "sleep";
        case StopReason::TimeLimit: return "time_limit";
        case StopReason::LowDisk: return "low_disk";
    }
    return "sleep";
}

void publish_device(const CaptureContext& context, std::string_view session_id, const capture::AudioDeviceInfo& info) {
    Json payload = capture::to_json(info);
    payload["sessionId"] = std::string(session_id);
    if (context.recording_state.set_active_device(session_id, payload))
        context.processing.events.emit(events::kAudioDeviceInfo, payload);
}

Result<std::size_t> capture(const CaptureContext& context, const CaptureInputs& inputs) {
    const auto& processing = context.processing;
    const std::string& id = inputs.session_id;

    // Start: nothing after a failure here needs undoing but the file and the sources.
    const auto models_dir = models::models_dir(processing.data_dir);
    const auto folder = inputs.recording_path.parent_path();
    if (folder.empty()) return fail(std::string(kFolderUnavailable));
    TRY_ASSIGN(const bool initial_warning, check_recording_space(context.free_space, folder));
    TRY_ASSIGN(auto writer, capture::archive::WavWriter::create(inputs.recording_path));
    TRY(writer.flush());

    capture::CaptureManager manager(context.platform);
    const MonotonicInstant start_instant = context.platform.clock->monotonic_now();
    const SystemTime start_time = utc_now(context);
    TRY_ASSIGN(auto started, manager.start_capture(inputs.audio_source));

    const auto device = manager.device_info();
    const bool fallback_reported = device.warning.has_value();
    if (fallback_reported) processing.diagnostics.enqueue(DiagnosticsEvent::AudioSourceFallback);
    publish_device(context, id, device);

    std::optional<transcription::live::LiveWorker> live;
    if (inputs.settings.live_transcription) {
        live.emplace(transcription::live::LiveWorker::start(
            {processing.repository, processing.events, context.load_live_transcriber}, id, models_dir,
            inputs.settings));
    }

    CaptureLoop loop(context, inputs,
                     {.folder = folder,
                      .manager = manager,
                      .receiver = std::move(started.receiver),
                      .writer = writer,
                      .live = live ? &*live : nullptr,
                      .low_disk_warning = initial_warning,
                      .fallback_reported = fallback_reported,
                      .start_instant = start_instant});
    context.recording_state.set_low_disk_warning(id, initial_warning);
    if (inputs.start_reporter) inputs.start_reporter->report({});

    auto looped = loop.run();

    // End of capture: the file is made final before anything else, whatever went wrong.
    auto stopped = manager.stop();
    auto finalized = writer.finalize();
    // The last buffered frames may find the disk full too: the file holds what fit, whole.
    if (!finalized && writer.out_of_space()) finalized = Status{};
    if (live) live->finish();

    const auto reason = loop.stop_reason();
    // The file's own frames: after a write the disk had no room for, the loop had taken more.
    const SystemTime end_time =
        reason ? start_time + std::chrono::milliseconds((loop.origin() + writer.frames_written()) / kSamplesPerMs)
               : utc_now(context);
    const std::string ended_at = format_rfc3339(end_time);
    const std::string audio_path = utf8::lossy(inputs.recording_path.native());
    Status outcome = !looped ? looped : !stopped ? stopped : finalized;
    // The recording has ended for the user as soon as its file is final: a store that refuses
    // the end's writes (a full disk is the usual reason for a low-disk stop) must not keep the
    // recording screen up until it accepts them.
    bool announced = false;
    auto announce_stop = [&] {
        if (!reason || announced || !outcome) return;
        announced = true;
        processing.events.emit(events::kRecordingAutoStopped,
                               Json{{"sessionId", id}, {"reason", std::string(stop_reason_name(*reason))}});
    };
    TRY(store_until_accepted(
        context, id, [&] { return processing.repository.update_session_end(id, ended_at, audio_path); },
        announce_stop));
    for (const auto& gap : loop.unsaved_gaps())
        TRY(store_until_accepted(context, id, [&] { return processing.repository.save_recording_gap(id, gap); }));

    processing.diagnostics.enqueue(outcome ? DiagnosticsEvent::RecordingSaved : DiagnosticsEvent::RecordingFailed);
    if (reason && context.refresh_tray) context.refresh_tray();
    TRY(outcome);

    TRY(store_until_accepted(
        context, id, [&] { return processing.repository.set_session_status(id, "processing", std::nullopt); },
        announce_stop));
    announce_stop();
    if (processing.exiting.load(std::memory_order_acquire)) return fail(ErrorKind::Exiting, kExitingAudioSaved);
    // Only now does a quit stop waiting for this meeting: its end and its status are stored.
    // Every other way out leaves the removal to run_recording, after the final status.
    context.recording_state.remove_pipeline(id);
    return process(processing, id, inputs.settings, true);
}

}  // namespace quorla::recording
