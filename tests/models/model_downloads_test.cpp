/*
 * Runs the speech and speaker model downloads against an HTTP server inside the test, and checks
 * the returned error, the requests, the events and the files left on disk. The fixture points the
 * model sources at that server; a test then scripts a body, pins that body's SHA-256 in the
 * sources and downloads into a temporary data folder. Bodies are generated at the real models'
 * sizes, so no published model is needed. Googletest builds a new fixture for each test, but
 * within one test requests and events add up until they are cleared or counted from a snapshot.
 */
#include <gtest/gtest.h>

#include "core/ids.h"
#include "models/model_downloads.h"
#include "models/model_files.h"
#include "models/model_verdicts.h"
#include "models/model_test_files.h"
#include "models/verified_download.h"
#include "platform/fakes/recording_event_sink.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorla::models {
namespace {

using namespace std::chrono_literals;
using data::WhisperModel;
using quorla::testing::HttpServer;
using quorla::testing::ScriptedResponse;
using test::file_names;
using test::pattern_body;
using test::read_file;
using test::write_file;

constexpr std::string_view kIncomplete = "Downloaded speech model is incomplete or invalid. Please try again.";

class ModelDownloads : public ::testing::Test {
protected:
    // Both addresses end in a slash and the file's name follows it: /speech/ plus ggml-base.bin is
    // asked for as /speech/ggml-base.bin. The short limits keep a hung transfer from holding up
    // the test run.
    ModelDownloads() {
        m_sources.speech_base_url = m_server.url("/speech/");
        m_sources.speaker_base_url = m_server.url("/speakers/");
        m_sources.limits = {.connect_timeout = 5s, .stall_timeout = 2s};
    }

    std::filesystem::path models() const { return m_data / "models"; }
    // Lies inside models(), and file_names() lists folders too, so a speakers folder would show up
    // in a listing of models().
    std::filesystem::path speakers() const { return m_data / "models" / "speakers"; }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : m_events.events()) names.push_back(e.name);
        return names;
    }

    HttpServer m_server;
    quorla::testing::TempDir m_data;
    platform::RecordingEventSink m_events;
    ModelSources m_sources;
};

TEST_F(ModelDownloads, DownloadModelFetchesOnlyListedNames) {
    // Nothing is scripted, so every request gets 404: enough to see what was asked for.
    for (const char* name : {"base", "ggml-base.bin"}) {
        SCOPED_TRACE(name);
        m_events.clear();
        auto done = download_model(m_data.path(), name, m_events, m_sources);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "Model download failed: HTTP status 404");
        EXPECT_EQ(m_server.requests().back().target, "/speech/ggml-base.bin");
        // A 404 leaves the start announced, but neither progress nor completion follows it.
        ASSERT_EQ(event_names(), std::vector<std::string>{"model-download-started"});
        EXPECT_EQ(m_events.events()[0].payload, Json("ggml-base.bin"));
        EXPECT_TRUE(file_names(models()).empty());
    }
    const auto asked = m_server.requests().size();
    // Wrong case, no extension, a leading space, a folder in front and an unlisted size: names are
    // matched whole, not trimmed or reduced to their last part.
    for (const char* name : {"Base", "ggml-base", " tiny", "models/ggml-tiny.bin", "ggml-large.bin"}) {
        SCOPED_TRACE(name);
        m_events.clear();
        auto done = download_model(m_data.path(), name, m_events, m_sources);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "Unsupported speech model");
        EXPECT_EQ(done.error().kind(), ErrorKind::BadDownload);
        EXPECT_TRUE(m_events.events().empty());
    }
    EXPECT_EQ(m_server.requests().size(), asked);
}

TEST_F(ModelDownloads, DownloadModelReplacesTheFileWithAVerifiedModel) {
    const auto size = speech_model(WhisperModel::Tiny).size;
    // Size, magic and digest all have to fit: the body opens with the bytes lmgg that
    // model_ready() looks for, and its own digest is pinned on the next line in place of the
    // published model's.
    const std::string body = pattern_body(size, "lmgg");
    m_sources.sha256["ggml-tiny.bin"] = sha256_hex(body);
    m_server.on("/speech/ggml-tiny.bin", ScriptedResponse{.body = body, .piece_size = 256 * 1024});
    std::filesystem::create_directories(models());
    write_file(models() / "ggml-tiny.bin", "an older, broken download");

    auto done = download_model(m_data.path(), "tiny", m_events, m_sources);
    ASSERT_TRUE(done) << done.error();
    // No temporary file is left; the digest checked on the way in is remembered for the file.
    EXPECT_EQ(file_names(models()), (std::vector<std::string>{".verified-models.json", "ggml-tiny.bin"}));
    EXPECT_TRUE(model_ready(models() / "ggml-tiny.bin"));
    EXPECT_EQ(check_speech_model(models(), WhisperModel::Tiny, sha256_hex(body)), ModelVerdict::Ready);

    auto events = m_events.events();
    // At the least a start, a report of 0, a report of the full size and the completion.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().name, "model-download-started");
    EXPECT_EQ(events.back().name, "model-download-complete");
    EXPECT_EQ(events.back().payload, Json("ggml-tiny.bin"));
    auto progress = m_events.payloads("model-download-progress");
    EXPECT_EQ(progress.size(), events.size() - 2);
    EXPECT_EQ(to_compact_json(progress.front()), R"({"model":"ggml-tiny.bin","total":77691713,"downloaded":0})");
    EXPECT_EQ(to_compact_json(progress.back()), R"({"model":"ggml-tiny.bin","total":77691713,"downloaded":77691713})");
    // About one event per 100 KiB.
    EXPECT_GE(progress.size(), size / kProgressStep / 2);
    // Reports between the first and the last are at least a step apart, so they number at most
    // size / step; the reports of 0 and of the full size make the + 2. With a step of 102,400
    // bytes, 77,691,713 / 102,400 gives 758, so 379 to 760 reports pass. The lower bound is loose
    // because a report waits for the piece that crosses the step.
    EXPECT_LE(progress.size(), size / kProgressStep + 2);
}

TEST_F(ModelDownloads, DownloadModelKeepsTheOldFileWhenTheDownloadIsRefused) {
    const auto size = speech_model(WhisperModel::Tiny).size;
    // Of the right length, so the size check lets it through and the digest or the format has to
    // refuse it.
    const std::string not_ggml(size, 'x');
    m_server.on("/speech/ggml-tiny.bin", ScriptedResponse{.body = not_ggml, .piece_size = 256 * 1024});
    struct Case {
        std::string digest;
        std::string_view want;
    };
    // Both cases send the same body, which is no ggml model. The first is still refused as
    // incomplete, which shows that the digest is compared before the format is looked at.
    const Case cases[] = {
        {std::string(64, 'a'), kIncomplete},
        // The right digest of a file that is no ggml model.
        {sha256_hex(not_ggml), "Invalid speech model format"},
    };
    std::filesystem::create_directories(models());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        m_events.clear();
        write_file(models() / "ggml-tiny.bin", "the earlier file");
        m_sources.sha256["ggml-tiny.bin"] = c.digest;
        auto done = download_model(m_data.path(), "ggml-tiny.bin", m_events, m_sources);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.want);
        EXPECT_EQ(done.error().kind(), ErrorKind::BadDownload);
        EXPECT_EQ(read_file(models() / "ggml-tiny.bin"), "the earlier file");
        // A refusal leaves neither a temporary file nor .verified-models.json behind.
        EXPECT_EQ(file_names(models()), std::vector<std::string>{"ggml-tiny.bin"});
        EXPECT_TRUE(m_events.payloads("model-download-complete").empty());
    }
}

class SpeakerDownloads : public ModelDownloads {
protected:
    // The base constructor has already run, so the server and its addresses are ready. Each body
    // starts with its file name, which makes the two differ, and its digest must be taken before
    // the body is moved into the response.
    SpeakerDownloads() {
        for (const auto& model : speaker_models()) {
            std::string body = pattern_body(model.size, model.file_name);
            m_sources.sha256[std::string(model.file_name)] = sha256_hex(body);
            m_server.on("/speakers/" + std::string(model.address_segment),
                        ScriptedResponse{.body = std::move(body), .piece_size = 256 * 1024});
        }
    }
};

TEST_F(SpeakerDownloads, InstallsBothModelsInOrder) {
    std::filesystem::create_directories(speakers());
    write_file(speakers() / "segmentation-3.0.onnx", "old");

    auto done = download_speaker_models(m_data.path(), m_events, m_sources);
    ASSERT_TRUE(done) << done.error();

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/speakers/segmentation-3.0.onnx");
    // The plus signs travel as %2B in the address, while the installed file keeps them as they
    // are.
    EXPECT_EQ(requests[1].target, "/speakers/wespeaker_en_voxceleb_CAM%2B%2B.onnx");
    EXPECT_EQ(file_names(speakers()),
              (std::vector<std::string>{"segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx"}));
    for (const auto& model : speaker_models()) {
        EXPECT_EQ(std::filesystem::file_size(speakers() / model.file_name), model.size);
    }

    // Only progress events, each model's running from 0 to its size.
    auto progress = m_events.payloads("speaker-download-progress");
    EXPECT_EQ(progress.size(), m_events.events().size());
    EXPECT_EQ(to_compact_json(progress.front()), R"({"model":"segmentation-3.0.onnx","total":5983836,"downloaded":0})");
    EXPECT_EQ(to_compact_json(progress.back()),
              R"({"model":"wespeaker_en_voxceleb_CAM++.onnx","total":29292684,"downloaded":29292684})");
}

TEST_F(SpeakerDownloads, StopsAtTheFirstFailureKeepingWhatWasInstalled) {
    struct Case {
        const char* name;
        const char* broken_file;
        std::string_view want;
        std::vector<std::string> installed;
    };
    // Models are installed one by one without rolling back: a bad second digest leaves the first
    // model in place, while a bad first one stops before the second is asked for.
    const Case cases[] = {
        {"first refused", "segmentation-3.0.onnx", kIncomplete, {}},
        {"second refused", "wespeaker_en_voxceleb_CAM++.onnx", kIncomplete, {"segmentation-3.0.onnx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(speakers());
        // A copy, so the digest broken for one case is whole again in the next.
        auto sources = m_sources;
        sources.sha256[c.broken_file] = std::string(64, 'f');
        const auto asked = m_server.requests().size();
        auto done = download_speaker_models(m_data.path(), m_events, sources);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.want);
        EXPECT_EQ(file_names(speakers()), c.installed);
        // One request for each installed model plus the refused one: 0 + 1 in the first case, 1 +
        // 1 in the second.
        EXPECT_EQ(m_server.requests().size() - asked, c.installed.size() + 1);
    }
}

TEST_F(SpeakerDownloads, WithoutAPinnedDigestNothingIsTransferredAndTheAnswerSaysWhatToDo) {
    // The built-in table has no digests for the published files yet.
    for (const auto& model : speaker_models())
        EXPECT_EQ(built_in_model_sources().expected_sha256(model.file_name), "") << model.file_name;

    // Each pass changes one entry. Changing just the second model's must also stop the first
    // model's transfer, so both digests have to be looked at before the first request.
    for (const char* unpinned : {"segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx"}) {
        SCOPED_TRACE(unpinned);
        auto sources = m_sources;
        sources.sha256[unpinned] = "";
        auto done = download_speaker_models(m_data.path(), m_events, sources);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(),
                  "Speaker models can’t be downloaded here because their published files can’t be verified. To "
                  "label speakers, copy segmentation-3.0.onnx (5,983,836 bytes) and wespeaker_en_voxceleb_CAM++.onnx "
                  "(29,292,684 bytes) into " +
                      speakers().string() + ".");
        EXPECT_TRUE(m_server.requests().empty());
        EXPECT_TRUE(m_events.events().empty());
        EXPECT_FALSE(std::filesystem::exists(speakers()));
    }
}

}  // namespace
}  // namespace quorla::models
