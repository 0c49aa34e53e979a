// The test host recording while the sound server goes away and comes back, on a private
// PulseAudio and a private PipeWire session: while it is gone the recording says that nothing
// is being recorded and that both sources are lost, and once capture resumes the meeting names
// the stretch that was not recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host_process.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;
using capture::testing::PulseServer;
using capture::testing::SoundServerKind;

Result<std::unique_ptr<HostProcess>> start_host(const std::filesystem::path& data_dir) {
    std::filesystem::create_directories(data_dir / "models");
    std::filesystem::copy_file(std::string(QUORLA_FIXTURE_DIR) + "/ggml-fixture-tiny.bin",
                               data_dir / "models" / "ggml-tiny.bin");
    TRY_ASSIGN(auto host, HostProcess::start(data_dir, {}, {"--pulse-audio"}));
    TRY_ASSIGN(auto settings, host->invoke("get_settings"));
    settings["model"] = "Tiny";
    settings["live_transcription"] = false;
    TRY(host->invoke("update_settings", {{"settings", settings}}));
    return host;
}

// The description of the running recording's sources, or null.
Json active_device(HostProcess& host) {
    std::this_thread::sleep_for(50ms);  // a look is a request to the host: not too often
    auto info = host.invoke("get_audio_device_info");
    if (!info) return nullptr;
    return (*info)["active"];
}

std::string warning_of(const Json& active) {
    if (!active.is_object() || !active["warning"].is_string()) return "";
    return active["warning"].get<std::string>();
}

class HostSoundServerGone : public ::testing::TestWithParam<SoundServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, HostSoundServerGone, ::testing::ValuesIn(capture::testing::kSoundServers),
                         [](const auto& info) { return std::string(capture::testing::name_of(info.param)); });

TEST_P(HostSoundServerGone, NothingIsRecordedIsSaidWhileTheServerIsGoneAndTheGapIsNamedAfter) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    auto add_microphone = [&] {
        ASSERT_TRUE((*server)->add_microphone("quorla_test_mic", "Test_Microphone"));
        ASSERT_TRUE((*server)->set_default_source("quorla_test_mic"));
    };
    add_microphone();
    TempDir temp;
    auto host = start_host(temp / "data");
    ASSERT_TRUE(host) << host.error();
    auto started = (*host)->invoke("start_recording", {{"audioSource", "automatic"}});
    ASSERT_TRUE(started) << started.error();
    const std::string id = started->get<std::string>();
    ASSERT_TRUE(poll_until([&] { return active_device(**host).is_object(); }, 10s));
    EXPECT_EQ(warning_of(active_device(**host)), "");
    std::this_thread::sleep_for(2s);

    (*server)->stop_processes();
    Json gone;
    ASSERT_TRUE(poll_until(
        [&] {
            gone = active_device(**host);
            return warning_of(gone).starts_with("Nothing is being recorded");
        },
        8s, [&] { return warning_of(gone); }));
    EXPECT_EQ(gone["microphoneLost"], true);
    EXPECT_EQ(gone["systemAudioLost"], true);
    EXPECT_TRUE(warning_of(gone).starts_with("Nothing is being recorded: the sound server is not running ("))
        << warning_of(gone);
    EXPECT_TRUE(warning_of(gone).ends_with(". Recording resumes when it is back.")) << warning_of(gone);
    // It stays said for as long as the server is gone.
    for (int look = 0; look < 10; ++look) {
        std::this_thread::sleep_for(300ms);
        const Json now = active_device(**host);
        EXPECT_TRUE(warning_of(now).starts_with("Nothing is being recorded")) << warning_of(now);
        EXPECT_EQ(now["systemAudioLost"], true);
    }

    ASSERT_TRUE((*server)->start_again());
    add_microphone();
    Json back;
    EXPECT_TRUE(poll_until(
        [&] {
            back = active_device(**host);
            return back.is_object() && back["warning"].is_null();
        },
        15s, [&] { return warning_of(back); }));
    EXPECT_EQ(back["microphoneLost"], false);
    EXPECT_EQ(back["systemAudioLost"], false);

    ASSERT_TRUE((*host)->invoke("stop_recording"));
    Json meeting;
    ASSERT_TRUE(poll_until(
        [&] {
            std::this_thread::sleep_for(50ms);
            auto read = (*host)->invoke("get_session", {{"sessionId", id}});
            if (read) meeting = *read;
            return read && (*read)["status"] != "recording" && !(*read)["recordingGaps"].empty();
        },
        20s, [&] { return meeting.dump(); }));
    ASSERT_EQ(meeting["recordingGaps"].size(), 1u) << meeting.dump();
    const Json& gap = meeting["recordingGaps"][0];
    EXPECT_EQ(gap["cause"], "sound_server");
    // The server went 2 s after the start and was gone for 3 s and more.
    EXPECT_GE(gap["startMs"].get<std::int64_t>(), 1'500);
    EXPECT_LE(gap["startMs"].get<std::int64_t>(), 8'000);
    EXPECT_GE(gap["endMs"].get<std::int64_t>() - gap["startMs"].get<std::int64_t>(), 3'000);
    (*host)->stop();
}

}  // namespace
}  // namespace quorla::testing
