// The model checks and the capture permissions through the real dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/app_harness.h"
#include "core/ids.h"
#include "core/log.h"
#include "models/model_files.h"
#include "platform/fakes/fake_app_launcher.h"
#include "platform/fakes/fake_system_audio_source.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// A file of `size` bytes that starts with `head`; sparse, so even the largest model costs no disk.
void make_file(const fs::path& path, std::uint64_t size, std::string_view head = "lmgg") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, size);
}

class ModelChecks : public ::testing::Test {
protected:
    ModelChecks() { state.data_dir = m_dir / "data"; }

    fs::path models() const { return state.data_dir / "models"; }
    fs::path speakers() const { return models() / "speakers"; }

    testing::TempDir m_dir;
    AppHarness harness;
    AppState& state = harness.manage_state();
};

TEST_F(ModelChecks, CheckModelExistsWantsTheExactSizeTheMagicAndThePublishedContent) {
    constexpr std::uint64_t kBase = 147'951'465;
    // The sparse stand-in below is the published file as far as this test's table knows.
    state.model_sources.sha256["ggml-base.bin"] = sha256_hex(std::string("lmgg") + std::string(kBase - 4, '\0'));
    struct Case {
        const char* name;
        std::uint64_t size;
        std::string_view head;
        bool want;
    };
    const Case cases[] = {
        {"intact", kBase, "lmgg", true},
        {"one byte short", kBase - 1, "lmgg", false},
        {"one byte long", kBase + 1, "lmgg", false},
        {"wrong magic", kBase, "ggml", false},
        {"too short for the magic", 2, "lm", false},
        {"other content", kBase, "lmgg!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_file(models() / "ggml-base.bin", c.size, c.head);
        for (const char* name : {"base", "ggml-base.bin"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(harness.call("check_model_exists", {{"modelName", name}}).value(), Json(c.want));
        }
    }
    fs::remove(models() / "ggml-base.bin");
    EXPECT_EQ(harness.call("check_model_exists", {{"modelName", "base"}}).value(), Json(false));

    // Names the models module does not know are an error, not a missing file.
    make_file(models() / "Base", kBase);
    for (const char* name : {"Base", "ggml-base", "", " base", "../models/ggml-base.bin", "model.bin"}) {
        SCOPED_TRACE(name);
        auto answer = harness.call("check_model_exists", {{"modelName", name}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Unsupported speech model");
    }
}

TEST_F(ModelChecks, SpeakerModelsNeedBothFilesAtTheirExactSizes) {
    const fs::path segmentation = speakers() / "segmentation-3.0.onnx";
    const fs::path embedding = speakers() / "wespeaker_en_voxceleb_CAM++.onnx";
    auto ready = [&] { return harness.call("speaker_models_ready").value(); };

    EXPECT_EQ(ready(), Json(false));
    make_file(segmentation, 5'983'836, "");
    EXPECT_EQ(ready(), Json(false));
    fs::create_directories(embedding);
    EXPECT_EQ(ready(), Json(false));
    fs::remove(embedding);
    // A link to a file of the exact size counts as present.
    make_file(m_dir / "elsewhere" / "embedding.onnx", 29'292'684, "");
    fs::create_symlink(m_dir / "elsewhere" / "embedding.onnx", embedding);
    EXPECT_EQ(ready(), Json(true));
    fs::resize_file(segmentation, 5'983'835);
    EXPECT_EQ(ready(), Json(false));
}

TEST_F(ModelChecks, SpeakerModelsPlaceNamesTheFolderAndTheExactFiles) {
    auto place = harness.call("speaker_models_place");
    ASSERT_TRUE(place) << place.error();
    EXPECT_EQ(*place, Json::parse(R"({"folder":")" + speakers().string() +
                                  R"(","files":[)"
                                  R"({"name":"segmentation-3.0.onnx","size":5983836},)"
                                  R"({"name":"wespeaker_en_voxceleb_CAM++.onnx","size":29292684}],)"
                                  R"("downloadable":false})"));
    // With a digest for both files the download can be checked, so it is offered.
    state.model_sources.sha256 = {{"segmentation-3.0.onnx", std::string(64, 'a')},
                                  {"wespeaker_en_voxceleb_CAM++.onnx", std::string(64, 'b')}};
    EXPECT_EQ(harness.call("speaker_models_place").value()["downloadable"], Json(true));
}

TEST_F(ModelChecks, SpeechModelsPlaceNamesEveryPlacedFileThatIsNotUsedAndWhy) {
    const Json accepted = Json::parse(R"([{"name":"ggml-tiny.bin","size":77691713},)"
                                      R"({"name":"ggml-base.bin","size":147951465},)"
                                      R"({"name":"ggml-small.bin","size":487601967},)"
                                      R"({"name":"ggml-medium.bin","size":1533763059}])");
    // No models folder yet: the four accepted files, nothing found.
    auto empty = harness.call("speech_models_place");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, Json::parse(R"({"folder":")" + models().string() + R"(","files":)" + accepted.dump() +
                                  R"(,"unused":[]})"));

    // The sparse stand-in is the published tiny file as far as this test's table knows.
    state.model_sources.sha256["ggml-tiny.bin"] = sha256_hex(std::string("lmgg") + std::string(77'691'713 - 4, '\0'));
    make_file(models() / "ggml-tiny.bin", 77'691'713);            // ready: not listed
    make_file(models() / "ggml-base.bin", 1'000'000);             // the Base name at another size
    make_file(models() / "ggml-small.bin", 487'601'967, "GGUF");  // right size, not ggml
    make_file(models() / "ggml-large-v3.bin", 3'000);             // not one of the four
    make_file(models() / "base.bin", 10);                         // not a ggml-*.bin: not the user's model
    fs::create_directories(models() / "ggml-medium.bin");         // a folder is no file, but named
    auto place = harness.call("speech_models_place");
    ASSERT_TRUE(place) << place.error();
    EXPECT_EQ(
        (*place)["unused"],
        Json::parse(R"([)"
                    R"({"name":"ggml-base.bin","size":1000000,"reason":"size","expectedSize":147951465},)"
                    R"({"name":"ggml-large-v3.bin","size":3000,"reason":"name","expectedSize":null},)"
                    R"({"name":"ggml-medium.bin","size":0,"reason":"kind","expectedSize":1533763059},)"
                    R"({"name":"ggml-small.bin","size":487601967,"reason":"content","expectedSize":487601967}])"));
}

TEST_F(ModelChecks, OpeningTheSpeakerModelsFolderCreatesItAndHandsItToTheFileManager) {
    auto launcher = std::make_shared<platform::FakeAppLauncher>();
    state.app_launcher = launcher;
    state.app_launch_wait = std::chrono::milliseconds(200);
    // A space in the data folder's path must reach the file manager as one folder.
    state.data_dir = m_dir / "my data";
    ASSERT_FALSE(fs::exists(speakers()));
    EXPECT_EQ(harness.call("open_speaker_models_folder"), Result<Json>(Json(nullptr)));
    EXPECT_TRUE(fs::is_directory(speakers()));
    ASSERT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(launcher->launches()[0].uri, "file://" + (m_dir / "my%20data" / "models" / "speakers").string());
    EXPECT_EQ(launcher->launches()[0].kind, platform::HandlerKind::Folder);
    EXPECT_EQ(launcher->launches()[0].app_id, std::nullopt);

    launcher->answer_with(platform::FakeAppLauncher::Answer::Failed);
    auto refused = harness.call("open_speaker_models_folder");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Could not open the speaker models folder. Open " + speakers().string() + " in your file manager.");
}

// A source whose permission prompt fails outright.
class BrokenPromptSource final : public platform::SystemAudioSource {
public:
    Result<std::vector<platform::CaptureTarget>> shareable_content() override { return fail("none"); }
    bool preflight_access() override { return false; }
    bool request_access() override { throw std::runtime_error("the prompt crashed"); }
    std::unique_ptr<platform::SystemAudioStream> create_stream(const platform::CaptureTarget&,
                                                               platform::SystemAudioHandler) override {
        return nullptr;
    }
};

TEST(CapturePermissions, AnswerThroughTheSystemAudioSource) {
    auto fake = std::make_shared<platform::FakeSystemAudioSource>();
    struct Case {
        const char* name;
        std::shared_ptr<platform::SystemAudioSource> source;
        bool granted;
        Result<Json> check;
        Result<Json> request;
        // What the log says of a request that threw: the work and the exception's reason.
        const char* logged = nullptr;
    };
    const Case cases[] = {
        {"granted", fake, true, Json(true), Json(true)},
        {"refused", fake, false, Json(false), Json(false)},
        {"no system audio on this machine", nullptr, false, Json(false), Json(false)},
        {"the prompt fails", std::make_shared<BrokenPromptSource>(), false, Json(false),
         fail("Could not request meeting audio access."),
         "Requesting meeting audio access failed error=the prompt crashed\n"},
    };
    log::install();  // once per process; later calls change nothing
    testing::ScopedEnv plain("NO_COLOR", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness harness;
        harness.manage_state().capture_platform.system_audio = c.source;
        fake->set_access(c.granted);
        const auto asked = fake->access_requests();
        EXPECT_EQ(harness.call("check_screen_recording_permission"), c.check);
        // The check alone never prompts.
        EXPECT_EQ(fake->access_requests(), asked);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(harness.call("request_screen_recording_permission"), c.request);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.logged) {
            EXPECT_NE(out.find(c.logged), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find(" failed"), std::string::npos) << out;
        }
    }
}

TEST(CapturePermissions, ThereIsNoAudioPrivacyPaneToOpen) {
    AppHarness harness;
    for (bool microphone : {true, false}) {
        SCOPED_TRACE(microphone);
        auto answer = harness.call("open_audio_privacy_settings", {{"microphone", microphone}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(),
                  "Linux has no privacy setting for meeting audio. Check your microphone and output in your desktop's "
                  "sound settings.");
    }
    EXPECT_TRUE(harness.shell.opened_urls().empty());
}

}  // namespace
}  // namespace quorla::app
