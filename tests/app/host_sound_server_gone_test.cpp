// The test host recording while the sound server goes away and comes back, on a private
// PulseAudio and a private PipeWire session: while it is gone the recording says that nothing
// is being recorded and that both sources are lost, and once capture resumes the meeting names
// the stretch that was not recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The meeting's stretches that the sound server's absence left unrecorded, one per source:
// both sources hang on the server. The file begins once both sources have started, so no
// stretch is the start's.
std::vector<Json> server_gaps(const Json& meeting) {
    std::vector<Json> found;
    std::set<std::string> sources;
    for (const auto& gap : meeting["recordingGaps"]) {
        EXPECT_NE(gap["cause"], "starting") << meeting.dump();
        if (gap["cause"] != "sound_server") continue;
        EXPECT_TRUE(sources.insert(gap["source"].get<std::string>()).second) << meeting.dump();
        found.push_back(gap);
    }
    EXPECT_EQ(sources, (std::set<std::string>{"microphone", "system_audio"})) << meeting.dump();
    return found;
}

void add_microphone(PulseServer& server) {
    ASSERT_TRUE(server.add_microphone("quorla_test_mic", "Test_Microphone"));
    ASSERT_TRUE(server.set_default_source("quorla_test_mic"));
}

// The server starts again with its microphone: the running recording's warning goes and
// neither source is lost any more.
void bring_back(PulseServer& server, HostProcess& host) {
    ASSERT_TRUE(server.start_again());
    ASSERT_NO_FATAL_FAILURE(add_microphone(server));
    Json back;
    EXPECT_TRUE(poll_until(
        [&] {
            back = active_device(host);
            return back.is_object() && back["warning"].is_null();
        },
        15s, [&] { return warning_of(back); }));
    EXPECT_EQ(back["microphoneLost"], false);
    EXPECT_EQ(back["systemAudioLost"], false);
}

class HostSoundServerGone : public ::testing::TestWithParam<SoundServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, HostSoundServerGone, ::testing::ValuesIn(capture::testing::kSoundServers),
                         [](const auto& info) { return std::string(capture::testing::name_of(info.param)); });

TEST_P(HostSoundServerGone, NothingIsRecordedIsSaidWhileTheServerIsGoneAndTheGapIsNamedAfter) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    ASSERT_NO_FATAL_FAILURE(add_microphone(**server));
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

    ASSERT_NO_FATAL_FAILURE(bring_back(**server, **host));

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
    // The server went 2 s after the start and was gone for 3 s and more. The file begins once
    // both sources have started, up to a second or two after the start on PulseAudio.
    for (const Json& gap : server_gaps(meeting)) {
        EXPECT_GT(gap["startMs"].get<std::int64_t>(), 0);
        EXPECT_LE(gap["startMs"].get<std::int64_t>(), 8'000);
        EXPECT_GE(gap["endMs"].get<std::int64_t>() - gap["startMs"].get<std::int64_t>(), 3'000);
    }
    (*host)->stop();
}

// A "both" recording whose sound server stays away for 15 s (longer than a microphone is
// waited for) waits for it: every look while it is gone says that nothing is being recorded and
// why, with both sources lost together, and the recording goes on once it is back and ends as
// the user stops it, the stretch named.
TEST_P(HostSoundServerGone, ABothRecordingWaitsOutALongOutageAndSaysSoThroughout) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    ASSERT_NO_FATAL_FAILURE(add_microphone(**server));
    TempDir temp;
    auto host = start_host(temp / "data");
    ASSERT_TRUE(host) << host.error();
    auto started = (*host)->invoke("start_recording", {{"audioSource", "both"}});
    ASSERT_TRUE(started) << started.error();
    const std::string id = started->get<std::string>();
    ASSERT_TRUE(poll_until([&] { return active_device(**host).is_object(); }, 10s));
    std::this_thread::sleep_for(2s);

    (*server)->stop_processes();
    const auto stopped = std::chrono::steady_clock::now();
    bool said = false;
    while (std::chrono::steady_clock::now() - stopped < 15s) {
        const Json now = active_device(**host);
        ASSERT_TRUE(now.is_object()) << "the recording ended while the server was away";
        const std::string warning = warning_of(now);
        // Meeting audio said lost while the microphone is not: both hang on the same server.
        if (now["systemAudioLost"] == true) {
            EXPECT_EQ(now["microphoneLost"], true) << warning;
        }
        if (warning.starts_with("Nothing is being recorded")) said = true;
        if (!said) continue;
        EXPECT_TRUE(warning.starts_with("Nothing is being recorded: the sound server is not running (")) << warning;
        EXPECT_TRUE(warning.ends_with(". Recording resumes when it is back.")) << warning;
        EXPECT_EQ(now["microphoneLost"], true);
        EXPECT_EQ(now["systemAudioLost"], true);
    }
    EXPECT_TRUE(said) << "the outage was never said";
    auto state = (*host)->invoke("get_recording_state");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["isRecording"], true) << state->dump();

    ASSERT_NO_FATAL_FAILURE(bring_back(**server, **host));

    ASSERT_TRUE((*host)->invoke("stop_recording"));
    Json meeting;
    ASSERT_TRUE(poll_until(
        [&] {
            std::this_thread::sleep_for(50ms);
            auto read = (*host)->invoke("get_session", {{"sessionId", id}});
            if (read) meeting = *read;
            return read && (*read)["status"] != "recording" && (*read)["status"] != "processing";
        },
        60s, [&] { return meeting.dump(); }));
    // It ended as the user stopped it: nothing was played, so the only failure it may give is
    // the silence it truly recorded.
    if (meeting["status"] != "ready") {
        EXPECT_EQ(meeting["last_error"],
                  "No audio signal was captured. Check your audio source and try again. The file has been retained.")
            << meeting.dump();
    }
    for (const Json& gap : server_gaps(meeting))
        EXPECT_GE(gap["endMs"].get<std::int64_t>() - gap["startMs"].get<std::int64_t>(), 13'000) << meeting.dump();
    (*host)->stop();
}

// What the recording screen said, and when.
struct Said {
    std::chrono::steady_clock::time_point at;
    std::string warning;
    bool microphone_lost = false;
    bool system_audio_lost = false;
};

// Looks at the running recording's sentence until `until` is true, without the pause of
// `active_device`: the texts' timing is what is measured.
void record_texts(HostProcess& host, std::vector<Said>& said, const std::function<bool()>& until) {
    do {
        auto info = host.invoke("get_audio_device_info");
        if (!info || !(*info)["active"].is_object()) continue;
        const Json& active = (*info)["active"];
        said.push_back({std::chrono::steady_clock::now(), warning_of(active), active["microphoneLost"] == true,
                        active["systemAudioLost"] == true});
        std::this_thread::sleep_for(10ms);
    } while (!until());
}

// No text outlives its cause by more than a quarter of a second: a lost microphone is said
// when it goes, the server's absence is not named once it answers again, the microphone is
// back once it is there, a switch to another microphone says nothing, and a stream reopened
// on the same output never says it switches.
// Meeting audio is said reconnecting until its new stream's first sound.
TEST_P(HostSoundServerGone, TheScreenTextsFollowTheirCausesWithinAQuarterSecond) {
    constexpr auto kOutlives = 250ms;
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    ASSERT_NO_FATAL_FAILURE(add_microphone(**server));
    TempDir temp;
    auto host = start_host(temp / "data");
    ASSERT_TRUE(host) << host.error();
    auto started = (*host)->invoke("start_recording", {{"audioSource", "both"}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(poll_until([&] { return active_device(**host).is_object(); }, 10s));
    std::this_thread::sleep_for(2s);

    std::vector<Said> said;
    using Clock = std::chrono::steady_clock;
    auto after = [](Clock::time_point from, std::chrono::milliseconds span) {
        return [from, span] { return Clock::now() - from >= span; };
    };

    // The microphone goes while the server stays.
    const char* module = GetParam() == SoundServerKind::PipeWire ? "module-remap-source" : "module-virtual-source";
    ASSERT_TRUE((*server)->pactl({"unload-module", module}));
    const auto microphone_gone = Clock::now();
    record_texts(**host, said, after(microphone_gone, 1500ms));
    ASSERT_NO_FATAL_FAILURE(add_microphone(**server));
    const auto microphone_added = Clock::now();
    record_texts(**host, said, after(microphone_added, 2s));
    // Another microphone becomes the default: a switch, which is no loss and says nothing.
    ASSERT_TRUE((*server)->add_microphone("quorla_test_mic_2", "Test_Microphone_2"));
    ASSERT_TRUE((*server)->set_default_source("quorla_test_mic_2"));
    const auto microphone_switched = Clock::now();
    record_texts(**host, said, after(microphone_switched, 2s));

    (*server)->stop_processes();
    const auto stopped = Clock::now();
    record_texts(**host, said, after(stopped, 3s));
    ASSERT_TRUE((*server)->start_again());
    const auto answers = Clock::now();
    record_texts(**host, said, after(answers, 1s));
    ASSERT_NO_FATAL_FAILURE(add_microphone(**server));
    const auto back = Clock::now();
    record_texts(**host, said, after(back, 2s));

    const std::string reconnecting =
        "System audio unavailable. Waiting for an audio output to record: Meeting audio is reconnecting to "
        "“Test_Speakers”.";
    bool lost_said = false;
    for (const Said& s : said) {
        const auto at = [&](Clock::time_point from) { return s.at - from; };
        EXPECT_EQ(s.warning.find("switching to"), std::string::npos) << s.warning;
        if (s.at >= microphone_gone && s.at < microphone_added) {
            if (at(microphone_gone) > kOutlives) {
                EXPECT_TRUE(s.microphone_lost) << s.warning;
            }
            lost_said = lost_said || s.microphone_lost;
        }
        if (s.at >= microphone_added + kOutlives && s.at < stopped) {
            EXPECT_EQ(s.warning, "");
            EXPECT_FALSE(s.microphone_lost);
        }
        if (s.at >= answers + kOutlives) {
            EXPECT_EQ(s.warning.find("sound server"), std::string::npos)
                << s.warning << " " << std::chrono::duration_cast<std::chrono::milliseconds>(at(answers)).count()
                << " ms after the server answered";
        }
        // Meeting audio is back with the new stream's first sound, which an idle output may
        // take a while to give: until then it says so, and nothing else.
        if (s.at >= back + kOutlives) {
            if (s.warning != reconnecting) {
                EXPECT_EQ(s.warning, "") << std::chrono::duration_cast<std::chrono::milliseconds>(at(back)).count()
                                         << " ms after the microphone was back";
            }
            EXPECT_EQ(s.system_audio_lost, s.warning == reconnecting) << s.warning;
            EXPECT_FALSE(s.microphone_lost);
        }
    }
    EXPECT_TRUE(lost_said);
    Json last;
    EXPECT_TRUE(poll_until(
        [&] {
            last = active_device(**host);
            return last.is_object() && last["warning"].is_null() && last["systemAudioLost"] == false;
        },
        10s, [&] { return warning_of(last); }));
    ASSERT_TRUE((*host)->invoke("stop_recording"));
    (*host)->stop();
}

// Starting while no sound server runs says so, whichever source is asked for: neither a
// microphone nor meeting audio can be had without one.
TEST_P(HostSoundServerGone, StartingWithoutASoundServerSaysNoneAnswers) {
    auto server = PulseServer::start(GetParam());
    ASSERT_TRUE(server) << server.error();
    (*server)->stop_processes();
    TempDir temp;
    auto host = start_host(temp / "data");
    ASSERT_TRUE(host) << host.error();
    for (const char* source : {"automatic", "microphone", "system_audio", "both"}) {
        SCOPED_TRACE(source);
        auto started = (*host)->invoke("start_recording", {{"audioSource", source}});
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with("No sound server answers on this computer (")) << started.error();
        EXPECT_TRUE(started.error().ends_with("). Start PulseAudio or PipeWire, then start the recording again."))
            << started.error();
        auto state = (*host)->invoke("get_recording_state");
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ((*state)["isRecording"], false);
    }
    (*host)->stop();
}

}  // namespace
}  // namespace quorla::testing
