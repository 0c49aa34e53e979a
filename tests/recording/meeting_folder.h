#pragma once
// A data folder of the test's own for final processing and recovery: the meeting store, the
// recordings folder, the generated speech model installed as ggml-base.bin, and recording files
// written the way the capture writes them, finished or cut off by a crash.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/repository.h"
#include "recording/seams.h"
#include "support/temp_dir.h"

namespace quorla::recording::testing {

// One meeting row as the recording start writes it, plus what a later step may have set.
struct MeetingRow {
    std::string id;
    std::string status = "recording";
    std::string started_at = "2026-03-02T10:00:00+01:00";
    std::optional<std::string> ended_at;
    // Stored as given; recording_file(id) when unset and has_audio is true.
    std::optional<std::string> audio_path;
    bool has_audio = true;
    std::string audio_mode = "microphone";
};

class MeetingFolder {
public:
    // `busy_timeout` is the store's wait for another connection's write lock.
    explicit MeetingFolder(std::chrono::milliseconds busy_timeout = data::Repository::kBusyTimeout);

    const std::filesystem::path& data_dir() const { return m_data_dir; }
    std::filesystem::path recordings() const { return m_data_dir / "recordings"; }
    std::filesystem::path recording_file(const std::string& id) const { return recordings() / (id + ".wav"); }
    data::Repository& repository() { return *m_repository; }

    void insert(const MeetingRow& row);
    data::Session session(const std::string& id);

    // Links the generated speaker models (or the one with the wrong output shape) into
    // models/speakers.
    void install_speaker_models(bool wrong_segmentation_output = false) const;

private:
    quorla::testing::TempDir m_temp;
    std::filesystem::path m_data_dir;
    std::unique_ptr<data::Repository> m_repository;
};

// Samples of a 440 Hz tone, or of silence when `amplitude` is 0.
std::vector<float> tone(std::uint32_t frames, float amplitude = 0.3f);

// Samples the generated speaker models take for one voice: a DC level they read as a speaking
// class, with a 1 kHz tone switched every 100 ms on top.
std::vector<float> voice(std::uint32_t frames);

// A finished recording: the capture's own writer, `microphone` on channel 0 and `system` (or
// silence) on channel 1.
void write_recording(const std::filesystem::path& path, const std::vector<float>& microphone,
                     const std::vector<float>& system = {});

// A recording cut off by a crash: the header still describes no audio, the frames follow, and
// `stray_bytes` of a last frame that was never completed.
void write_crashed_recording(const std::filesystem::path& path, const std::vector<float>& microphone,
                             std::size_t stray_bytes);

// Keeps every queued report, in order.
class RecordedDiagnostics final : public DiagnosticsSink {
public:
    void enqueue(DiagnosticsEvent event, std::optional<quorla::NativeDetails>) override { m_events.push_back(event); }
    const std::vector<DiagnosticsEvent>& events() const { return m_events; }

private:
    std::vector<DiagnosticsEvent> m_events;
};

}  // namespace quorla::recording::testing
