// Model downloads through the real dispatcher, from a server on 127.0.0.1, with the events the
// interface receives.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/app_harness.h"
#include "support/meeting_store_fixture.h"
#include "core/ids.h"
#include "models/model_files.h"
#include "models/model_test_files.h"
#include "support/http_server.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/sanitizer.h"

namespace quorla::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHarness;
using testing::HttpServer;
using testing::ScriptedResponse;

// The constructor body runs after all members are ready, so it can fill `state`, a reference into
// the harness. `state` has to be declared after `harness` for that reason. Models are installed
// below the temporary folder, and both base URLs lead to the local server.
class ModelDownloadCommands : public ::testing::Test {
protected:
    ModelDownloadCommands() {
        state.data_dir = m_dir / "data";
        state.model_sources.speech_base_url = m_server.url("/models/");
        state.model_sources.speaker_base_url = m_server.url("/speakers/");
        state.model_sources.limits = {.connect_timeout = 5s, .stall_timeout = 5s};
    }

    // Picks events by the word "download" in their name and keeps the order in which the shell
    // received them, which the tests index into.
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
    // The digest table is keyed by file name. Registering the hash of the served body is what lets
    // the finished file pass verification.
    state.model_sources.sha256["ggml-tiny.bin"] = sha256_hex(body);
    m_server.on("/models/ggml-tiny.bin", ScriptedResponse{.body = body, .piece_size = 512 * 1024});

    // The command takes the short name as well as the file name. Asking with one before the
    // download and the other after it shows that both lead to the same file.
    EXPECT_EQ(harness.call("check_model_exists", {{"modelName", "tiny"}}).value(), Json(false));
    // 74 MiB over loopback: more time than a plain command gets.
    auto answer = harness.shell.call("download_model", {{"modelName", "tiny"}}, false, 120s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(harness.call("check_model_exists", {{"modelName", "ggml-tiny.bin"}}).value(), Json(true));

    const auto events = download_events();
    // Four is the least that keeps the checks below apart: started, progress at 0, progress at the
    // full size, complete. With three events, index 1 and index size - 2 would be the same one.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), std::pair(std::string("model-download-started"), Json("ggml-tiny.bin")));
    EXPECT_EQ(events.back(), std::pair(std::string("model-download-complete"), Json("ggml-tiny.bin")));
    // Comparing the compact text pins the key order as well as the values.
    EXPECT_EQ(to_compact_json(events[1].second), R"({"model":"ggml-tiny.bin","total":77691713,"downloaded":0})");
    EXPECT_EQ(to_compact_json(events[events.size() - 2].second),
              R"({"model":"ggml-tiny.bin","total":77691713,"downloaded":77691713})");
    // Covers what lies between the first and the last event. Writing `i + 1 < size` avoids
    // subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].first, "model-download-progress");
}

TEST_F(ModelDownloadCommands, FailuresReachTheInterfaceAndKeepTheEarlierFile) {
    const std::string body = models::test::pattern_body(models::speech_model(data::WhisperModel::Tiny).size, "lmgg");
    state.model_sources.sha256["ggml-tiny.bin"] = std::string(64, '0');
    // With a digest listed for each speaker file the command gets as far as asking the server, so
    // the failure seen is the 404.
    for (const auto& model : models::speaker_models())
        state.model_sources.sha256[std::string(model.file_name)] = std::string(64, '0');
    m_server.on("/models/ggml-tiny.bin", ScriptedResponse{.body = body, .piece_size = 512 * 1024});
    fs::create_directories(state.models_dir());
    // A short text in place of a model makes it plain in the final read whether a failed download
    // touched the file.
    models::test::write_file(state.models_dir() / "ggml-tiny.bin", "the earlier file");

    struct Case {
        const char* command;
        Json args;
        const char* want;
    };
    // The cases fail at different stages: after a whole transfer, on the name before any transfer,
    // and on the server's status. Names are case-sensitive, so "tiny" is accepted and "Tiny" is
    // not.
    const Case cases[] = {
        {"download_model",
         {{"modelName", "tiny"}},
         "Downloaded speech model is incomplete or invalid. Please try again."},
        {"download_model", {{"modelName", "Tiny"}}, "Unsupported speech model"},
        // Nothing is served for the speaker models.
        {"download_speaker_models", Json::object(), "Model download failed: HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Calls the shell directly to set a 120 s limit, because the first case transfers the full
        // body before it can fail.
        auto answer = harness.shell.call(c.command, c.args, false, 120s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.want);
        // An unknown name and a failed transfer carry the same error kind; only the text tells
        // them apart.
        EXPECT_EQ(answer.error().kind(), ErrorKind::BadDownload);
    }
    // The list must match exactly, so a leftover partial file would fail it. The test creates only
    // the models folder itself; "speakers" comes from the speaker command.
    EXPECT_EQ(models::test::file_names(state.models_dir()), (std::vector<std::string>{"ggml-tiny.bin", "speakers"}));
    EXPECT_EQ(models::test::read_file(state.models_dir() / "ggml-tiny.bin"), "the earlier file");
    // A failed download may still report that it started, but none of the three may report
    // completion.
    for (const auto& [name, payload] : download_events()) EXPECT_NE(name, "model-download-complete");
}

// Answers of requests sent without waiting for them.
class PendingAnswers {
public:
    // The callback keeps a plain `this`, so this object must outlive each reply it hands out. A
    // second answer for a slot would replace the first and not raise the count.
    std::shared_ptr<platform::Reply> reply(std::size_t slot) {
        return std::make_shared<platform::Reply>([this, slot](Result<Json> answer) {
            std::lock_guard lock(m_mutex);
            m_answers[slot] = std::move(answer);
            m_arrived.notify_all();
        });
    }
    // Waits until `count` answers are in.
    bool wait_for(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before sleeping, so answers that came in earlier count, and a
        // spurious wake-up goes back to waiting. The result is false if the time runs out with too
        // few.
        return m_arrived.wait_for(lock, timeout, [&] { return m_answers.size() >= count; });
    }
    // Throws `std::out_of_range` for a slot that has no answer yet, so call it after `wait_for`
    // has succeeded. It returns a copy, made under the lock.
    Result<Json> answer(std::size_t slot) {
        std::lock_guard lock(m_mutex);
        return m_answers.at(slot);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    // Keyed by slot, so answers may arrive in any order and the size is the number of slots
    // answered.
    std::map<std::size_t, Result<Json>> m_answers;
};

class SlowDownloads : public testing::MeetingStoreTest {
protected:
    SlowDownloads() {
        state().model_sources.speech_base_url = m_server.url("/models/");
        state().model_sources.speaker_base_url = m_server.url("/speakers/");
        // The stall timeout of 3 s is shorter than the server's pause of 10 s, so it is the client
        // that ends each download.
        state().model_sources.limits = {.connect_timeout = 5s, .stall_timeout = 3s};
        for (const auto& model : models::speaker_models())
            state().model_sources.sha256[std::string(model.file_name)] = std::string(64, '0');
        // Every file starts and then trickles nothing: each download holds on until it stalls.
        auto trickle = [](std::uint64_t size) {
            // The declared length is the model's real size, but only 1024 of the 4096 bytes go out
            // before the pause. The transfer therefore looks genuine and stays open.
            return ScriptedResponse{.body = std::string(4096, 'x'),
                                    .declared_length = size,
                                    .piece_size = 1024,
                                    .stall_after = 1024,
                                    .stall_for = 10'000ms};
        };
        m_server.on("/models/ggml-tiny.bin", trickle(models::speech_model(data::WhisperModel::Tiny).size));
        m_server.on("/models/ggml-base.bin", trickle(models::speech_model(data::WhisperModel::Base).size));
        m_server.on("/speakers/segmentation-3.0.onnx", trickle(models::kSegmentationModel.size));
    }

    // Returns without waiting for the command to finish; the answer lands in `m_pending` under
    // `slot`.
    void send(const std::string& name, Json args, std::size_t slot) {
        harness.dispatcher.dispatch(platform::CommandRequest{
            .name = name, .args = std::move(args), .window = "main", .reply = m_pending.reply(slot)});
    }

    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        // Adds 1 for each request whose path matches exactly, since the comparison converts to 0
        // or 1.
        for (const auto& request : m_server.requests()) n += request.path() == path;
        return n;
    }

    HttpServer m_server;
    PendingAnswers m_pending;
};

// More downloads than the runtime has workers (two here): recording control and the meeting
// list still answer at once, and two requests for the same model share one transfer.
TEST_F(SlowDownloads, LeaveRecordingControlAnsweringAndShareOneTransferPerFile) {
    // Slots 0 and 1 ask for one file under its two names, so sharing has to work on the resolved
    // file and not on the text sent. Four commands thus make three transfers.
    send("download_model", {{"modelName", "tiny"}}, 0);
    send("download_model", {{"modelName", "ggml-tiny.bin"}}, 1);
    send("download_model", {{"modelName", "base"}}, 2);
    send("download_speaker_models", Json::object(), 3);
    ASSERT_TRUE(quorla::testing::poll_until([&] { return m_server.requests().size() >= 3; }, 5s,
                                            [&] { return std::to_string(m_server.requests().size()) + " transfers"; }));
    // The poll stops at three or more; this check then rules out a fourth request, such as a
    // second one for the tiny model.
    ASSERT_EQ(m_server.requests().size(), 3u) << "the three transfers did not start";

    for (const char* command : {"get_recording_state", "stop_recording", "get_sessions"}) {
        SCOPED_TRACE(command);
        const auto asked = std::chrono::steady_clock::now();
        auto answer = harness.shell.call(command, Json::object(), false, 5s);
        // One second is well below the 3 s stall timeout, so a command that had to wait for a
        // download to free a worker would miss it. The 5 s call limit leaves room to measure a
        // late answer.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        if (std::string_view(command) == "stop_recording") {
            // Nothing is recording, so this refusal is the proper answer and shows that the
            // command really ran.
            EXPECT_EQ(answer.error(), "Not recording");
        } else {
            EXPECT_TRUE(answer) << answer.error();
        }
    }

    ASSERT_TRUE(m_pending.wait_for(4, 30s)) << "the downloads never ended";
    // Counted after all four answers are in, so it also shows that the stalled transfer was not
    // followed by another for the joined request.
    EXPECT_EQ(requests_for("/models/ggml-tiny.bin"), 1u);
    const auto first = m_pending.answer(0);
    const auto joined = m_pending.answer(1);
    ASSERT_FALSE(first);
    ASSERT_FALSE(joined);
    // The request that joined gets the outcome of the shared transfer, failure text included.
    EXPECT_EQ(joined.error(), first.error());
}

}  // namespace
}  // namespace quorla::app
