// Model downloads through the real dispatcher, from a server on 127.0.0.1, with the events the
// interface receives.
#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "core/ids.h"
#include "models/model_files.h"
#include "models/model_test_files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorla::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHarness;
using testing::HttpServer;
using testing::ScriptedResponse;

class ModelDownloadCommands : public ::testing::Test {
protected:
    ModelDownloadCommands() {
        state.data_dir = m_dir / "data";
        state.model_sources.speech_base_url = m_server.url("/models/");
        state.model_sources.speaker_base_url = m_server.url("/speakers/");
        state.model_sources.limits = {.connect_timeout = 5s, .stall_timeout = 5s};
    }

    std::vector<std::pair<std::string, Json>> download_events() const {
        std::vector<std::pair<std::string, Json>> events;
        for (auto& event : harness.shell.events())
            if (event.first.find("download") != std::string::npos) events.push_back(event);
        return events;
    }

    testing::TempDir m_dir;
    HttpServer m_server;
    AppHarness harness;
    AppState& state = harness.manage_state();
};

TEST_F(ModelDownloadCommands, DownloadModelInstallsTheVerifiedFileAndReportsProgress) {
    const std::string body = models::test::pattern_body(models::speech_model(data::WhisperModel::Tiny).size, "lmgg");
    state.model_sources.sha256["ggml-tiny.bin"] = sha256_hex(body);
    m_server.on("/models/ggml-tiny.bin", ScriptedResponse{.body = body, .piece_size = 512 * 1024});

    EXPECT_EQ(harness.call("check_model_exists", {{"modelName", "tiny"}}).value(), Json(false));
    // 74 MiB over loopback: more time than a plain command gets.
    auto answer = harness.shell.call("download_model", {{"modelName", "tiny"}}, false, 120s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(harness.call("check_model_exists", {{"modelName", "ggml-tiny.bin"}}).value(), Json(true));

    const auto events = download_events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), std::pair(std::string("model-download-started"), Json("ggml-tiny.bin")));
    EXPECT_EQ(events.back(), std::pair(std::string("model-download-complete"), Json("ggml-tiny.bin")));
    EXPECT_EQ(to_compact_json(events[1].second), R"({"model":"ggml-tiny.bin","total":77691713,"downloaded":0})");
    EXPECT_EQ(to_compact_json(events[events.size() - 2].second),
              R"({"model":"ggml-tiny.bin","total":77691713,"downloaded":77691713})");
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].first, "model-download-progress");
}

TEST_F(ModelDownloadCommands, FailuresReachTheInterfaceAndKeepTheEarlierFile) {
    const std::string body = models::test::pattern_body(models::speech_model(data::WhisperModel::Tiny).size, "lmgg");
    state.model_sources.sha256["ggml-tiny.bin"] = std::string(64, '0');
    m_server.on("/models/ggml-tiny.bin", ScriptedResponse{.body = body, .piece_size = 512 * 1024});
    fs::create_directories(state.models_dir());
    models::test::write_file(state.models_dir() / "ggml-tiny.bin", "the earlier file");

    struct Case {
        const char* command;
        Json args;
        const char* want;
    };
    const Case cases[] = {
        {"download_model", {{"modelName", "tiny"}},
         "Downloaded speech model is incomplete or invalid. Please try again."},
        {"download_model", {{"modelName", "Tiny"}}, "Unsupported speech model"},
        // Nothing is served for the speaker models.
        {"download_speaker_models", Json::object(), "Model download failed: HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto answer = harness.shell.call(c.command, c.args, false, 120s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.want);
    }
    EXPECT_EQ(models::test::file_names(state.models_dir()), (std::vector<std::string>{"ggml-tiny.bin", "speakers"}));
    EXPECT_EQ(models::test::read_file(state.models_dir() / "ggml-tiny.bin"), "the earlier file");
    for (const auto& [name, payload] : download_events()) EXPECT_NE(name, "model-download-complete");
}

}  // namespace
}  // namespace quorla::app
