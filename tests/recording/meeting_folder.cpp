/*
 * Prepares a temporary data folder holding a real store, a linked speech model and recording
 * files, so tests exercise final processing and recovery on an actual file system. The constructor
 * comes first: inserting rows, reading them back and linking speaker models rely on the
 * directories and the store it creates. The free functions make 16 kHz sample vectors and write
 * them as WAV files, and the crashed variant starts from an empty finished file and appends raw
 * frames to it.
 */
#include "recording/meeting_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include "capture/wav_archive.h"
#include "support/wav_bytes.h"

namespace quorla::recording::testing {

namespace fs = std::filesystem;

// m_data_dir is built from m_temp, which works because the header declares m_temp first.
// m_repository is declared last, so the store is destroyed before the temporary folder.
MeetingFolder::MeetingFolder(std::chrono::milliseconds busy_timeout) : m_data_dir(m_temp / "data") {
    fs::create_directories(recordings());
    fs::create_directories(m_data_dir / "models");
    const char* model = std::getenv("QUORLA_WHISPER_FIXTURE");
    if (model == nullptr || *model == '\0') {
        ADD_FAILURE() << "QUORLA_WHISPER_FIXTURE must name the generated model";
    } else {
        fs::create_symlink(model, m_data_dir / "models" / "ggml-base.bin");
    }
    auto repository = data::Repository::open(m_data_dir / "velmo_quint.db", busy_timeout);
    if (!repository) {
        ADD_FAILURE() << repository.error();
        // Going on would leave m_repository null, and repository() dereferences it without a
        // check.
        std::abort();
    }
    m_repository = std::move(*repository);
}

void MeetingFolder::insert(const MeetingRow& row) {
    data::Session session;
    session.id = row.id;
    session.title = "Weekly sync";
    session.started_at = row.started_at;
    session.ended_at = row.ended_at;
    // has_audio decides first: when it is false, the path stays unset even if the row names one.
    if (row.has_audio) session.audio_path = row.audio_path.value_or(recording_file(row.id).string());
    session.status = row.status;
    session.audio_mode = row.audio_mode;
    const Status inserted = m_repository->insert_session(session, true);
    ASSERT_TRUE(inserted) << inserted.error();
}

data::Session MeetingFolder::session(const std::string& id) {
    auto session = m_repository->get_session(id);
    // The outer check catches a failed read, the inner one a read that found no such meeting.
    if (!session || !*session) {
        ADD_FAILURE() << "meeting " << id << " cannot be read";
        return {};
    }
    return **session;
}

void MeetingFolder::install_speaker_models(bool wrong_segmentation_output) const {
    const char* dir = std::getenv("QUORLA_FIXTURE_DIR");
    const fs::path fixtures = fs::path(dir ? dir : ".") / "speakers";
    const fs::path target = m_data_dir / "models" / "speakers";
    fs::create_directories(target);
    fs::create_symlink(wrong_segmentation_output ? fixtures / "segmentation-wrong-output.onnx"
                                                 : fixtures / "test" / "segmentation-3.0.onnx",
                       target / "segmentation-3.0.onnx");
    fs::create_symlink(fixtures / "test" / "wespeaker_en_voxceleb_CAM++.onnx",
                       target / "wespeaker_en_voxceleb_CAM++.onnx");
}

std::vector<float> tone(std::uint32_t frames, float amplitude) {
    std::vector<float> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 16'000.0));
    }
    return samples;
}

std::vector<float> voice(std::uint32_t frames) {
    std::vector<float> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Frame 1,700 gives 1,700 / 1,600 = 1, which is odd, so only the 0.1 level remains there.
        const bool on = (i / 1'600) % 2 == 0;
        const double tone = on ? 0.3 * std::sin(2.0 * std::numbers::pi * 1'000.0 * i / 16'000.0) : 0.0;
        samples[i] = static_cast<float>(0.1 + tone);
    }
    return samples;
}

void write_recording(const fs::path& path, const std::vector<float>& microphone, const std::vector<float>& system) {
    auto writer = capture::archive::WavWriter::create(path);
    ASSERT_TRUE(writer) << writer.error();
    for (std::size_t i = 0; i < microphone.size(); ++i) {
        // The microphone sets the length: a shorter system channel is padded with silence and a
        // longer one is cut off.
        ASSERT_TRUE(writer->write_frame(microphone[i], i < system.size() ? system[i] : 0.0f));
    }
    const Status finalized = writer->finalize();
    ASSERT_TRUE(finalized) << finalized.error();
}

void write_crashed_recording(const fs::path& path, const std::vector<float>& microphone, std::size_t stray_bytes) {
    // No microphone samples means a finalized header for zero frames, which the append below
    // leaves as it is.
    write_recording(path, {});
    std::string frames;
    frames.reserve(microphone.size() * 8 + stray_bytes);
    for (float sample : microphone) frames += quorla::testing::f32le(sample) + quorla::testing::f32le(0.0f);
    frames.append(stray_bytes, '\x7f');
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(frames.data(), static_cast<std::streamsize>(frames.size()));
}

}  // namespace quorla::recording::testing
