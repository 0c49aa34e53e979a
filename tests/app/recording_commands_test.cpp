// Recording control, retried transcription and the retained audio, through the real dispatcher
// over a real meeting store, the generated speech model and scripted sound played on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/credential_stores.h"
#include "app/recording_bridge.h"
#include "app/store_commands_fixture.h"
#include "capture/mic_capture.h"
#include "data/sqlite.h"
#include "data/cloud_records.h"
#include "host/scripted_audio.h"
#include "models/model_verdicts.h"
#include "transcription/whisper.h"
#include "platform/fakes/fake_free_space.h"
#include "platform/fakes/memory_secret_store.h"
#include "recording/recording_space.h"
#include "recording/retention_task.h"
#include "support/fixture_model.h"
#include "support/mock_provider.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/special_files.h"

namespace quorla::testing {
namespace {

// The texts the user reads, written out.
constexpr std::string_view kNotEnoughSpaceText =
    "Not enough free disk space to record. Free up space on your recording drive and try again.";
constexpr std::string_view kSpaceCheckFailedText = "Could not check free space on your recording drive: ";

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the generated model hears in any audible audio, as the clean-up stores it.
constexpr char kFixtureWords[] = "Quorla fixture words.";
constexpr char kNoMicrophone[] =
    "No microphone is available. Connect one or choose System audio in Quorla’s audio settings.";

class RecordedDiagnostics final : public quorla::DiagnosticsSink {
public:
    void enqueue(quorla::DiagnosticsEvent event, std::optional<quorla::NativeDetails>) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<quorla::DiagnosticsEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<quorla::DiagnosticsEvent> m_events;
};

class RecordingCommands : public StoreCommands {
protected:
    void SetUp() override {
        fs::create_symlink(std::getenv("QUORLA_TINY_FIXTURE"), model_file());
        auto settings = store().get_settings();
        ASSERT_TRUE(settings);
        settings->model = data::WhisperModel::Tiny;
        settings->speaker_labels = false;
        settings->live_transcription = false;
        ASSERT_TRUE(store().update_settings(*settings));
        state().capture_platform = m_audio.platform();
        state().free_space = m_free_space;
        state().diagnostics = m_diagnostics;
    }
    void TearDown() override { wait_until_idle(); }

    fs::path model_file() { return state().models_dir() / "ggml-tiny.bin"; }
    void set_audio_source(data::AudioSource source) {
        auto settings = store().get_settings();
        ASSERT_TRUE(settings);
        settings->audio_source = source;
        ASSERT_TRUE(store().update_settings(*settings));
    }
    data::Session meeting(const std::string& id) {
        auto session = store().get_session(id);
        EXPECT_TRUE(session && *session) << id;
        return session && *session ? **session : data::Session{};
    }
    // A finished meeting whose audio file was kept.
    void add_retained_meeting(const std::string& id, bool with_file = true) {
        data::Session session;
        session.id = id;
        session.title = "Kept " + id;
        session.started_at = "2026-05-02T09:00:00+00:00";
        session.ended_at = "2026-05-02T09:30:00+00:00";
        session.audio_path = (state().recordings_dir() / (id + ".wav")).string();
        ASSERT_TRUE(store().insert_session(session, true));
        if (with_file) std::ofstream(*session.audio_path) << "RIFF";
    }

    // The payload of the first `name` event for `id` (by its sessionId), waiting for it.
    // The limit only guards against a hang: transcribing on two busy cores can take minutes.
    Json wait_for_event(const std::string& name, const std::string& id, std::chrono::seconds limit = 180s) {
        Json found;
        EXPECT_TRUE(quorla::testing::poll_until(
            [&] {
                harness.shell.pump();
                for (const auto& [event, payload] : harness.shell.events())
                    if (event == name && payload.is_object() && payload.value("sessionId", "") == id) {
                        found = payload;
                        return true;
                    }
                return false;
            },
            limit,
            [&] {
                // What the meeting got instead, and where it stands.
                std::string seen;
                for (const auto& [event, payload] : harness.shell.events())
                    if (payload.is_object() && payload.value("sessionId", "") == id) seen += " " + event;
                const auto session = store().get_session(id);
                return "no " + name + " for " + id + "; its events:" + (seen.empty() ? " none" : seen) +
                       "; its status: " + (session && *session ? (*session)->status : std::string("unknown"));
            },
            10ms));
        return found;
    }
    bool reported(quorla::DiagnosticsEvent event) const {
        const auto events = m_diagnostics->events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    void wait_for_events(const std::string& name, std::size_t count) {
        std::size_t seen = 0;
        EXPECT_TRUE(quorla::testing::poll_until(
            [&] {
                harness.shell.pump();
                seen = 0;
                for (const auto& [event, payload] : harness.shell.events()) seen += event == name;
                return seen >= count;
            },
            180s, [&] { return std::to_string(seen) + " " + name + " of " + std::to_string(count); }));
    }
    // Waits until no recording or transcription holds a meeting, so that no thread outlives the
    // test's App.
    void wait_until_idle() {
        EXPECT_TRUE(quorla::testing::poll_until(
            [&] {
                harness.shell.pump();
                return state().recording->lock()->busy_sessions.empty();
            },
            180s, [] { return std::string("a pipeline is still running"); }));
    }
    // Records a second and a half of scripted sound, then stops and waits for the final
    // transcript. Returns the meeting's id.
    std::string record_meeting(Json args = Json::object()) {
        auto id = ok("start_recording", std::move(args));
        EXPECT_TRUE(id.is_string());
        if (!id.is_string()) return {};
        m_audio.play(1500ms);
        EXPECT_EQ(ok("stop_recording", {{"expectedSessionId", id}}), id);
        wait_for_event("transcription-complete", id.get<std::string>());
        wait_until_idle();
        return id.get<std::string>();
    }

    testhost::ScriptedAudio m_audio{testhost::Pace::OnDemand};
    std::shared_ptr<platform::FakeFreeSpace> m_free_space = std::make_shared<platform::FakeFreeSpace>();
    std::shared_ptr<RecordedDiagnostics> m_diagnostics = std::make_shared<RecordedDiagnostics>();
};

// Every refusal before the meeting row is written, in the order the checks run: each case
// leaves the store and the recording slot as they were.
TEST_F(RecordingCommands, StartRefusesBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Json args;
        std::string want;
    };
    const platform::FakeInputDeviceSpec microphone{
        .id = "scripted-microphone", .name = "Scripted Microphone", .config = {16'000, 1, platform::SampleFormat::F32}};
    auto no_microphone = [this] { m_audio.host()->set_default_device(std::nullopt); };
    auto exiting = [this] { state().exiting = true; };
    const std::vector<Case> cases = {
        {"already recording",
         [this] { ASSERT_TRUE(state().recording->lock()->begin_session("other")); },
         {},
         "Already recording"},
        {"exiting, even when idle", exiting, {}, "The app is saving and closing"},
        {"exactly 128 MiB free",
         [this] { m_free_space->set_available(recording::kStopFreeBytes); },
         {},
         std::string(kNotEnoughSpaceText)},
        {"one byte over 128 MiB passes the space check",
         [&] {
             m_free_space->set_available(recording::kStopFreeBytes + 1);
             exiting();
         },
         {},
         "The app is saving and closing"},
        {"free space unreadable",
         [this] { m_free_space->set_error("Input/output error"); },
         {},
         std::string(kSpaceCheckFailedText) + "Input/output error"},
        {"speech model missing",
         [this] { fs::remove(model_file()); },
         {},
         "Download the selected tiny speech model in Settings before recording."},
        {"microphone source without a device", no_microphone, {{"audioSource", "microphone"}}, kNoMicrophone},
        {"both without a device", no_microphone, {{"audioSource", "both"}}, kNoMicrophone},
        {"microphone access refused",
         [this] { m_audio.host()->set_authorization(platform::MicrophoneAuthorization::Denied); },
         {{"audioSource", "microphone"}},
         capture::kMicrophoneAccessMessage},
        {"the interface's spelling defers to the saved source",
         [&] {
             no_microphone();
             set_audio_source(data::AudioSource::Microphone);
         },
         {{"audioSource", "SystemAudio"}},
         kNoMicrophone},
        {"system audio never probes the microphone",
         [&] {
             no_microphone();
             m_audio.host()->set_authorization(platform::MicrophoneAuthorization::Denied);
             exiting();
         },
         {{"audioSource", "system_audio"}},
         "The app is saving and closing"},
        {"automatic records without a microphone",
         [&] {
             no_microphone();
             exiting();
         },
         {{"audioSource", "automatic"}},
         "The app is saving and closing"},
        {"automatic ignores refused access",
         [&] {
             m_audio.host()->set_authorization(platform::MicrophoneAuthorization::Denied);
             exiting();
         },
         {{"audioSource", "automatic"}},
         "The app is saving and closing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(refused("start_recording", c.args), c.want);
        auto sessions = store().get_sessions();
        ASSERT_TRUE(sessions);
        EXPECT_EQ(sessions->size(), 1u) << "no meeting row was written";
        // Back to a machine that could record.
        state().exiting = false;
        state().recording->lock()->finish_session("other");
        m_free_space->set_error(std::nullopt);
        m_free_space->set_available(1ull << 40);
        m_audio.host()->set_default_device(microphone);
        m_audio.host()->set_authorization(platform::MicrophoneAuthorization::Authorized);
        set_audio_source(data::AudioSource::Automatic);
        if (!fs::exists(model_file())) fs::create_symlink(std::getenv("QUORLA_TINY_FIXTURE"), model_file());
    }
    // Only the missing model is reported to diagnostics.
    EXPECT_EQ(m_diagnostics->events(), std::vector{quorla::DiagnosticsEvent::RecordingStartFailed});
}

// Whatever stands under the model's name, the commands answer: the model screen names the file
// and why, a recording is refused before anything is written, and the good file placed
// afterwards is offered at once. Damage the size and magic let through is found by its digest,
// so no such file ever reaches whisper.cpp.
TEST_F(RecordingCommands, ADamagedOrSpecialModelFileIsNamedAndRefusedAndAGoodOneIsTakenAtOnce) {
    const fs::path fixture = std::getenv("QUORLA_TINY_FIXTURE");
    auto damaged_copy = [&](std::uint64_t at, std::size_t length) {
        return [&fixture, this, at, length] {
            fs::copy_file(fixture, model_file());
            std::fstream out(model_file(), std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(at));
            for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>((i * 37 + 11) % 256));
        };
    };
    struct Case {
        std::string name;
        std::function<void()> make;
        const char* reason;  // in speech_models_place's `unused`; null: not listed
    };
    std::vector<Case> cases = {
        {"header damaged", damaged_copy(4, 64), "damaged"},
        {"body damaged", damaged_copy((1u << 20) + 3, 4096), "damaged"},
        {"truncated",
         [&] {
             fs::copy_file(fixture, model_file());
             fs::resize_file(model_file(), 50'000'000);
         },
         "size"},
    };
    for (const auto& special : kSpecialFiles)
        cases.push_back({std::string(special.name),
                         [this, kind = special.kind] { ASSERT_TRUE(make_special_file(model_file(), kind)); },
                         special.kind == SpecialFile::DanglingLink ? nullptr : "kind"});
    // A write-only system file: what cannot be read (mode 000 does not stop root).
    cases.push_back(
        {"cannot be read", [this] { fs::create_symlink("/proc/sys/vm/drop_caches", model_file()); }, "unreadable"});
    const auto sessions_before = store().get_sessions();
    ASSERT_TRUE(sessions_before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(model_file());
        c.make();
        EXPECT_EQ(ok("check_model_exists", {{"modelName", "tiny"}}), Json(false));
        Json unused = ok("speech_models_place")["unused"];
        if (c.reason) {
            ASSERT_EQ(unused.size(), 1u) << unused.dump();
            EXPECT_EQ(unused[0]["name"], "ggml-tiny.bin");
            EXPECT_EQ(unused[0]["reason"], c.reason);
            if (std::string_view(c.reason) == "unreadable") EXPECT_EQ(unused[0]["cause"], "Permission denied");
            else EXPECT_FALSE(unused[0].contains("cause"));
        } else {
            EXPECT_EQ(unused, Json::array());
        }
        auto started = call("start_recording", {{"audioSource", "microphone"}});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "Download the selected tiny speech model in Settings before recording.");
    }
    auto sessions_after = store().get_sessions();
    ASSERT_TRUE(sessions_after);
    EXPECT_EQ(sessions_after->size(), sessions_before->size());
    fs::remove_all(model_file());
    fs::copy_file(fixture, model_file());
    EXPECT_EQ(ok("check_model_exists", {{"modelName", "tiny"}}), Json(true));
    EXPECT_EQ(ok("speech_models_place")["unused"], Json::array());
}

// Two roads past the check that lets a recording start: a damaged file renamed over the verified
// one before the live captions load it, and a remembered verdict written for a damaged file.
// whisper.cpp reads neither (it would abort on the damaged header): the captions are off with
// the unreadable model's sentence, the meeting fails with it and keeps its audio, and the
// commands answer on.
TEST_F(RecordingCommands, AModelDamagedAfterItsCheckIsNeverLoaded) {
    const std::string unreadable =
        "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its "
        "audio is saved. Download the model again in Settings, then choose Retry saved audio.";
    const fs::path fixture = std::getenv("QUORLA_TINY_FIXTURE");
    auto damaged_copy = [&fixture](const fs::path& file) {
        fs::copy_file(fixture, file, fs::copy_options::overwrite_existing);
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(4);
        for (int i = 0; i < 64; ++i) out.put(static_cast<char>((i * 37 + 11) % 256));
    };
    auto settings = store().get_settings();
    ASSERT_TRUE(settings);
    settings->live_transcription = true;
    ASSERT_TRUE(store().update_settings(*settings));

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const fs::path swapped_in = state().models_dir() / "swapped-in.bin";
    const std::vector<Case> cases = {
        {"renamed over between the check and the load",
         [&] {
             damaged_copy(swapped_in);
             state().live_transcriber_loader = [&](const fs::path& file, std::string_view language,
                                                   std::string_view digest) {
                 fs::rename(swapped_in, file);
                 return transcription::WhisperTranscriber::with_language(file, language, digest);
             };
         }},
        {"a verdict written for a damaged file",
         [&] {
             state().live_transcriber_loader = {};
             fs::remove(model_file());
             damaged_copy(model_file());
             models::remember_digest(model_file(), tiny_fixture_sha256());
             EXPECT_EQ(ok("check_model_exists", {{"modelName", "tiny"}}), Json(true)) << "the verdict was not read";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Json id = ok("start_recording", {{"audioSource", "microphone"}});
        ASSERT_TRUE(id.is_string());
        EXPECT_EQ(wait_for_event("live-status", id)["error"], "Live captions are off. " + unreadable);
        m_audio.play(1500ms);
        EXPECT_EQ(ok("stop_recording", {{"expectedSessionId", id}}), id);
        EXPECT_EQ(wait_for_event("transcription-error", id)["error"], unreadable);
        wait_until_idle();
        const auto ended = meeting(id);
        EXPECT_EQ(ended.status, "failed");
        EXPECT_TRUE(ended.audio_path && fs::exists(*ended.audio_path)) << "the audio was not kept";
    }
}

// The refusals that a setting can mend carry their kind to the interface, before the meeting row
// is written (the microphone) and after it (meeting audio, found by the recording thread).
TEST_F(RecordingCommands, RefusalsASettingMendsCarryTheirKind) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* source;
        ErrorKind kind;
        const char* want;
    };
    const Case cases[] = {
        {"no microphone", [this] { m_audio.host()->set_default_device(std::nullopt); }, "microphone",
         ErrorKind::NoMicrophone,
         "No microphone is available. Connect one or choose System audio in Quorla’s audio settings."},
        {"microphone access refused",
         [this] { m_audio.host()->set_authorization(platform::MicrophoneAuthorization::Denied); }, "both",
         ErrorKind::MicrophoneRefused,
         "Enable Quorla in your desktop's settings → Privacy & Security → Microphone, then try again."},
        {"meeting audio refused",
         [this] {
             m_audio.system_audio()->set_content(fail("not permitted"));
             m_audio.system_audio()->set_access(false);
         },
         "system_audio", ErrorKind::SystemAudioRefused,
         "Allow Quorla to record from your desktop's sound server, or choose Microphone only in Quorla’s audio "
         "settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto answer = call("start_recording", {{"audioSource", c.source}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.want);
        EXPECT_EQ(answer.error().kind(), c.kind);
        EXPECT_EQ(ok("get_recording_state")["isRecording"], false);
        m_audio.host()->set_default_device(
            platform::FakeInputDeviceSpec{.id = "scripted-microphone",
                                          .name = "Scripted Microphone",
                                          .config = {16'000, 1, platform::SampleFormat::F32}});
        m_audio.host()->set_authorization(platform::MicrophoneAuthorization::Authorized);
        m_audio.system_audio()->set_content(
            std::vector<platform::CaptureTarget>{{"scripted-output", "Scripted Output"}});
        m_audio.system_audio()->set_access(true);
    }
}

TEST_F(RecordingCommands, StopRefusals) {
    EXPECT_EQ(refused("stop_recording"), "Not recording");
    const Error stopped = refused("stop_recording", {{"expectedSessionId", "gone"}});
    EXPECT_EQ(stopped, "That recording has already stopped.");
    EXPECT_EQ(stopped.kind(), ErrorKind::AlreadyStopped);
    EXPECT_EQ(refused("stop_recording").kind(), ErrorKind::Other);
    ASSERT_TRUE(state().recording->lock()->begin_session("current"));
    EXPECT_EQ(refused("stop_recording", {{"expectedSessionId", "earlier"}}), "That recording has already stopped.");
    EXPECT_TRUE(state().recording->lock()->is_recording) << "a refused stop leaves the capture running";
    EXPECT_EQ(ok("stop_recording", {{"expectedSessionId", nullptr}}), "current");
    state().recording->lock()->finish_session("current");
}

TEST_F(RecordingCommands, DeviceInfoWithoutAnInputDevice) {
    m_audio.host()->set_default_device(std::nullopt);
    set_audio_source(data::AudioSource::SystemAudio);
    EXPECT_EQ(
        ok("get_audio_device_info").dump(),
        R"({"defaultDevice":"None","availableDevices":[],"source":"SystemAudio","active":null,"soundServer":true})");
}

// From start to a stored transcript through commands only.
TEST_F(RecordingCommands, RecordingBecomesAReadyMeetingWithItsTranscript) {
    auto id_json = ok("start_recording", {{"title", "  Weekly sync  "}, {"audioSource", nullptr}});
    ASSERT_TRUE(id_json.is_string());
    const std::string id = id_json;

    const auto recording = ok("get_recording_state");
    EXPECT_EQ(recording["isRecording"], true);
    EXPECT_EQ(recording["sessionId"], id);
    EXPECT_EQ(recording["busySessionIds"], Json::array({id}));
    const auto started = meeting(id);
    EXPECT_EQ(started.title, "Weekly sync");
    EXPECT_EQ(started.status, "recording");
    EXPECT_EQ(started.audio_mode, "automatic");
    EXPECT_EQ(started.audio_path, (state().recordings_dir() / (id + ".wav")).string());
    auto controls = store().meeting_cloud_controls(id);
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->revision, 1);
    EXPECT_EQ(controls->mode, data::CloudMode::Manual);

    wait_for_event("audio-device-info", id);
    const auto devices = ok("get_audio_device_info");
    EXPECT_EQ(devices["defaultDevice"], "Scripted Microphone");
    EXPECT_EQ(devices["availableDevices"], Json::array({"Scripted Microphone"}));
    EXPECT_EQ(devices["source"], "Automatic");
    EXPECT_EQ(devices["active"]["sessionId"], id);

    m_audio.play(1500ms);
    EXPECT_EQ(ok("stop_recording", {{"expectedSessionId", id}}), id);
    EXPECT_EQ(ok("get_audio_device_info")["active"], nullptr);
    // The slot is free at once, while the meeting is still being processed.
    EXPECT_EQ(ok("get_recording_state")["isRecording"], false);

    const auto done = wait_for_event("transcription-complete", id);
    wait_until_idle();
    const auto finished = meeting(id);
    EXPECT_EQ(finished.status, "ready");
    EXPECT_TRUE(finished.ended_at.has_value());
    auto segments = store().get_segments(id);
    ASSERT_TRUE(segments);
    ASSERT_FALSE(segments->empty());
    EXPECT_EQ(done["segmentCount"], segments->size());
    for (const auto& segment : *segments) {
        EXPECT_TRUE(segment.is_final);
        EXPECT_EQ(segment.text, kFixtureWords);
    }
    EXPECT_EQ(ok("get_recording_state")["busySessionIds"], Json::array());
    EXPECT_TRUE(reported(quorla::DiagnosticsEvent::RecordingStarted));
}

// With automatic export on, processing writes the meeting's note into the vault, or reports
// why it could not; the meeting is ready either way.
TEST_F(RecordingCommands, AutomaticObsidianExportWritesTheNoteOrReportsItsError) {
    auto settings = store().get_settings();
    ASSERT_TRUE(settings);
    settings->obsidian_auto_export = true;
    ASSERT_TRUE(store().update_settings(*settings));
    const std::string unexported = record_meeting();
    EXPECT_EQ(wait_for_event("obsidian-auto-export-error", unexported),
              (Json{{"sessionId", unexported}, {"error", "Obsidian vault path is not configured in Settings."}}));
    EXPECT_EQ(meeting(unexported).status, "ready");

    const fs::path vault = m_dir / "vault";
    fs::create_directories(vault);
    settings->obsidian_vault_path = vault.string();
    ASSERT_TRUE(store().update_settings(*settings));
    const std::string exported = record_meeting();
    std::vector<fs::path> notes;
    for (const auto& entry : fs::directory_iterator(vault / "Meetings")) notes.push_back(entry.path());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].filename().string().ends_with(" - " + exported.substr(0, 8) + ".md")) << notes[0];
    std::ifstream in(notes[0]);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("velmo_session_id: \"" + exported + "\""), std::string::npos);
    EXPECT_NE(text.find(kFixtureWords), std::string::npos);
    for (const auto& [event, payload] : harness.shell.events()) {
        if (event == "obsidian-auto-export-error") {
            EXPECT_NE(payload["sessionId"], exported);
        }
    }
}

// A capture that cannot start answers its error, closes the meeting as failed and frees the
// slot: the next start is accepted.
TEST_F(RecordingCommands, CaptureThatCannotStartFreesTheSlot) {
    m_audio.system_audio()->set_start_error("output is gone");

    const std::string error = refused("start_recording", {{"audioSource", "system_audio"}});
    EXPECT_NE(error.find("output is gone"), std::string::npos) << error;
    EXPECT_EQ(ok("get_recording_state")["isRecording"], false);
    auto sessions = store().get_sessions();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 2u);
    const std::string failed_id = sessions->front().id == "m1" ? sessions->back().id : sessions->front().id;
    // The recording thread closes the meeting, then announces it.
    EXPECT_EQ(wait_for_event("transcription-error", failed_id)["error"], error);
    const auto failed = meeting(failed_id);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.last_error, error);
    EXPECT_TRUE(failed.ended_at.has_value());
    EXPECT_TRUE(reported(quorla::DiagnosticsEvent::RecordingStartFailed));

    m_audio.system_audio()->set_start_error(std::nullopt);
    const std::string id = record_meeting({{"audioSource", "system_audio"}});
    EXPECT_EQ(meeting(id).status, "ready");
    EXPECT_EQ(meeting(id).audio_mode, "system_audio");
}

// The cloud controls are written after the meeting row: when they cannot be, the row is closed
// as failed with the answered text instead of being left `recording` until the next launch.
TEST_F(RecordingCommands, FailureAfterTheRowIsWrittenClosesTheRow) {
    fail_writes("meeting_cloud_controls", "INSERT");
    const std::string error = refused("start_recording", {{"title", " \t "}});
    EXPECT_NE(error.find("injected failure"), std::string::npos) << error;
    auto sessions = store().get_sessions();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 2u);
    const auto& row = sessions->front().id == "m1" ? sessions->back() : sessions->front();
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.last_error, error);
    EXPECT_TRUE(row.ended_at.has_value());
    EXPECT_TRUE(std::regex_match(row.title, std::regex(R"(Recording \d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << row.title;
    EXPECT_EQ(ok("get_recording_state")["isRecording"], false);
}

TEST_F(RecordingCommands, RetryRefusals) {
    add_retained_meeting("kept");
    add_retained_meeting("busy");
    add_retained_meeting("summarizing");
    add_retained_meeting("expired");
    raw_sql("UPDATE sessions SET audio_transcribed_at = 1000 WHERE id = 'expired'");
    add_retained_meeting("purged");
    raw_sql("UPDATE sessions SET audio_transcribed_at = 1000, audio_path = NULL WHERE id = 'purged'");
    state().recording->lock()->busy_sessions.insert("busy");
    auto run = state().summary_runs.claim("summarizing");
    ASSERT_TRUE(run);

    struct Case {
        const char* id;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"busy", "This meeting is already recording or processing"},
        {"summarizing", "This meeting is already recording or processing"},
        {"missing", "Meeting no longer exists"},
        {"expired", "The window to re-transcribe this recording has ended."},
        // The purge clears only the path: the window test comes first.
        {"purged", "The window to re-transcribe this recording has ended."},
        {"m1", "This meeting has no retained audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(refused("retry_transcription", {{"sessionId", c.id}}), c.want);
    }
    state().exiting = true;
    EXPECT_EQ(refused("retry_transcription", {{"sessionId", "kept"}}),
              "This meeting is already recording or processing");
    state().exiting = false;
    fs::remove(model_file());
    EXPECT_EQ(refused("retry_transcription", {{"sessionId", "kept"}}),
              "Download the selected speech model in Settings first");
    EXPECT_EQ(meeting("kept").status, "ready") << "no refusal touches the meeting";
    state().recording->lock()->finish_session("busy");
}

// A retry whose file went missing outside the application is accepted; the thread reports the
// failure and the meeting ends failed and no longer busy.
TEST_F(RecordingCommands, RetryOfAMissingFileEndsFailed) {
    add_retained_meeting("lost", false);
    EXPECT_EQ(ok("retry_transcription", {{"sessionId", "lost"}}), nullptr);
    const auto error = wait_for_event("transcription-error", "lost");
    wait_until_idle();
    const auto lost = meeting("lost");
    EXPECT_EQ(lost.status, "failed");
    EXPECT_EQ(lost.last_error, error["error"].get<std::string>());
}

// The retained audio of a recording: listed with its size and expiry, transcribed again (the
// earlier transcript becomes a version), then removed.
TEST_F(RecordingCommands, RetainedAudioIsRetriedListedAndRemoved) {
    const std::string id = record_meeting();
    auto first = store().get_segments(id);
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->empty());

    const auto storage = ok("get_recording_storage");
    ASSERT_EQ(storage.size(), 1u);
    const fs::path wav = state().recordings_dir() / (id + ".wav");
    EXPECT_EQ(storage[0]["session_id"], id);
    EXPECT_EQ(storage[0]["bytes"], fs::file_size(wav));
    EXPECT_EQ(storage[0]["has_transcript"], true);
    EXPECT_EQ(storage[0]["status"], "ready");
    EXPECT_TRUE(storage[0]["expires_at"].is_number_integer());

    EXPECT_EQ(ok("retry_transcription", {{"sessionId", id}}), nullptr);
    wait_for_events("transcription-complete", 2);
    wait_until_idle();
    EXPECT_EQ(meeting(id).status, "ready");
    auto versions = store().transcript_versions(id);
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ((*versions)[0].segment_count, static_cast<std::int64_t>(first->size()));
    auto second = store().get_segments(id);
    ASSERT_TRUE(second);
    ASSERT_FALSE(second->empty());
    EXPECT_NE((*second)[0].id, (*first)[0].id) << "the transcript was replaced";
    EXPECT_EQ((*second)[0].text, kFixtureWords);

    EXPECT_EQ(ok("remove_recording_audio", {{"sessionId", id}}), nullptr);
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(meeting(id).audio_path, std::nullopt);
    EXPECT_EQ(wait_for_event("recording-audio-purged", id, 1s), Json({{"sessionId", id}}));
    EXPECT_EQ(ok("get_recording_storage"), Json::array());
    // Removal also ends the retention clock, so the meeting has no expiry any more.
    EXPECT_EQ(refused("retry_transcription", {{"sessionId", id}}), "This meeting has no retained audio");
}

// Another program takes the write lock while a retried transcription runs: its writes are kept
// and tried again like a recording's end, and it ends ready with the new transcript once the
// lock is released, with no second retry.
TEST_F(RecordingCommands, RetriedTranscriptionUnderAHeldLockEndsReady) {
    const std::string id = record_meeting();
    auto first = store().get_segments(id);
    ASSERT_TRUE(first && !first->empty());
    auto other = data::sqlite::Database::open((state().data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other) << other.error();

    EXPECT_EQ(ok("retry_transcription", {{"sessionId", id}}), nullptr);
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
    const Json notice = wait_for_event("recording-save-status", id);
    EXPECT_EQ(notice.value("saved", true), false);
    ASSERT_TRUE(other->execute("COMMIT"));

    wait_for_events("transcription-complete", 2);
    wait_until_idle();
    const auto retried = meeting(id);
    EXPECT_EQ(retried.status, "ready");
    EXPECT_EQ(retried.last_error, std::nullopt);
    auto second = store().get_segments(id);
    ASSERT_TRUE(second && !second->empty());
    EXPECT_NE((*second)[0].id, (*first)[0].id) << "the transcript was replaced";
    for (const auto& [event, payload] : harness.shell.events())
        EXPECT_NE(event, "transcription-error") << to_compact_json(payload);
}

// A recording stopped while another program holds the write lock: its stored status still says
// "recording", so the recording state lists its end as pending, with the sentence the page
// shows, for a page that missed the events (a page reloaded since), until the end is stored.
TEST_F(RecordingCommands, AStoppedMeetingWhoseEndIsRefusedIsListedUntilItLands) {
    auto id_json = ok("start_recording");
    ASSERT_TRUE(id_json.is_string());
    const std::string id = id_json;
    m_audio.play(1500ms);
    auto other = data::sqlite::Database::open((state().data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
    EXPECT_EQ(ok("stop_recording", {{"expectedSessionId", id}}), id);
    EXPECT_EQ(wait_for_event("recording-save-status", id).value("saved", true), false);

    const Json pending = ok("get_recording_state")["pendingEnds"];
    EXPECT_EQ(pending,
              Json::array({{{"sessionId", id},
                            {"message",
                             "This meeting is not saved yet: another program is using the meeting database. "
                             "Its audio is kept, and the meeting is saved as soon as the database is free."}}}));
    EXPECT_EQ(meeting(id).status, "recording");
    ASSERT_TRUE(other->execute("COMMIT"));

    wait_for_event("transcription-complete", id);
    wait_until_idle();
    EXPECT_EQ(meeting(id).status, "ready");
    EXPECT_EQ(ok("get_recording_state")["pendingEnds"], Json::array());
}

TEST_F(RecordingCommands, RemoveAudioRefusalsAndNoAudio) {
    EXPECT_EQ(ok("get_recording_storage"), Json::array());
    add_retained_meeting("busy");
    state().recording->lock()->busy_sessions.insert("busy");
    EXPECT_EQ(refused("remove_recording_audio", {{"sessionId", "busy"}}),
              "Wait until recording and transcription finish before removing audio.");
    EXPECT_TRUE(fs::exists(state().recordings_dir() / "busy.wav"));
    state().recording->lock()->finish_session("busy");

    EXPECT_EQ(refused("remove_recording_audio", {{"sessionId", "missing"}}), "Meeting no longer exists");
    add_retained_meeting("elsewhere", false);
    raw_sql("UPDATE sessions SET audio_path = '/tmp/elsewhere.wav' WHERE id = 'elsewhere'");
    EXPECT_EQ(refused("remove_recording_audio", {{"sessionId", "elsewhere"}}),
              "Recording is outside the expected audio folder.");

    // A meeting without audio succeeds and is still announced.
    EXPECT_EQ(ok("remove_recording_audio", {{"sessionId", "m1"}}), nullptr);
    EXPECT_EQ(wait_for_event("recording-audio-purged", "m1", 1s), Json({{"sessionId", "m1"}}));
}

// The clean-up task as the application runs it: expired audio goes, except that of a meeting
// the recording state holds busy, and each purge is announced.
TEST_F(RecordingCommands, ExpiredAudioPurgeSkipsBusyMeetings) {
    add_retained_meeting("expired");
    add_retained_meeting("busy");
    add_retained_meeting("fresh");
    raw_sql("UPDATE sessions SET audio_transcribed_at = 1000 WHERE id IN ('expired', 'busy')");
    state().recording->lock()->busy_sessions.insert("busy");
    {
        recording::RetentionTask task(store(), state().recordings_dir(), harness.app, app::busy_sessions_of(state()));
        task.start();
        wait_for_event("recording-audio-purged", "expired");
    }
    EXPECT_FALSE(fs::exists(state().recordings_dir() / "expired.wav"));
    EXPECT_EQ(meeting("expired").audio_path, std::nullopt);
    EXPECT_TRUE(fs::exists(state().recordings_dir() / "busy.wav"));
    EXPECT_TRUE(fs::exists(state().recordings_dir() / "fresh.wav"));
    std::size_t purged = 0;
    for (const auto& [event, payload] : harness.shell.events()) purged += event == "recording-audio-purged";
    EXPECT_EQ(purged, 1u);
    state().recording->lock()->finish_session("busy");
}

// The automatic cloud summary at the end of a recording's processing: it runs only after a
// recording with the key method, automatic mode and automatic summaries on; its failure is
// announced and the meeting is ready either way.
TEST_F(RecordingCommands, AutomaticCloudSummaryAfterARecording) {
    MockProvider mock;
    app::build_credential_stores(state(), std::make_shared<platform::MemorySecretStore>());
    auto settings = store().get_settings();
    ASSERT_TRUE(settings);
    settings->ai.summary_method = ai::SummaryMethod::ApiKey;
    settings->ai.provider = ai::Provider::Custom;
    settings->ai.custom_base_url = mock.base_url();
    settings->ai.custom_model = "mock-model";
    settings->automatic_summaries = true;
    ASSERT_TRUE(store().update_settings(*settings));

    const std::string saved = record_meeting();
    EXPECT_EQ(meeting(saved).status, "ready");
    ASSERT_EQ(mock.requests().size(), 1u);
    const auto cited = MockProvider::first_source_id(mock.requests()[0]);
    ASSERT_TRUE(cited);
    auto summary = store().get_summary(saved);
    ASSERT_TRUE(summary && *summary);
    EXPECT_NE((*summary)->content.find("(#segment-" + *cited + ")"), std::string::npos);
    EXPECT_EQ(wait_for_event("processing-stage", saved)["stage"].is_string(), true);
    bool staged = false;
    for (const auto& [event, payload] : harness.shell.events())
        staged |=
            event == "processing-stage" && payload == Json{{"sessionId", saved}, {"stage", "Generating cloud summary"}};
    EXPECT_TRUE(staged);
    EXPECT_TRUE(reported(quorla::DiagnosticsEvent::SummarySaved));

    // A provider failure: one summary-error, and the meeting is still ready.
    MockScript failing;
    failing.kind = MockScript::Kind::Status;
    failing.status = 500;
    mock.push(failing);
    const std::string failed = record_meeting();
    EXPECT_EQ(meeting(failed).status, "ready");
    std::size_t errors = 0;
    for (const auto& [event, payload] : harness.shell.events())
        errors += event == "summary-error" && payload.value("sessionId", "") == failed;
    EXPECT_EQ(errors, 1u);
    EXPECT_FALSE(store().get_summary(failed).value().has_value());

    // Nothing is sent for a retried transcription, with automatic summaries off (the meeting is
    // then in manual mode), or with the assistant method.
    const auto sent = mock.requests().size();
    EXPECT_EQ(ok("retry_transcription", {{"sessionId", saved}}), nullptr);
    wait_for_events("transcription-complete", 3);
    wait_until_idle();
    settings->automatic_summaries = false;
    ASSERT_TRUE(store().update_settings(*settings));
    const std::string manual = record_meeting();
    EXPECT_EQ(store().meeting_cloud_controls(manual).value().mode, data::CloudMode::Manual);
    settings->automatic_summaries = true;
    settings->ai.summary_method = ai::SummaryMethod::Assistant;
    ASSERT_TRUE(store().update_settings(*settings));
    const std::string assistant = record_meeting();
    EXPECT_EQ(meeting(assistant).status, "ready");
    // A meeting switched to manual mode while it records.
    settings->ai.summary_method = ai::SummaryMethod::ApiKey;
    ASSERT_TRUE(store().update_settings(*settings));
    const Json manual_id = ok("start_recording");
    ASSERT_TRUE(manual_id.is_string());
    auto controls = store().meeting_cloud_controls(manual_id.get<std::string>());
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->mode, data::CloudMode::Automatic);
    controls->mode = data::CloudMode::Manual;
    ASSERT_TRUE(store().save_meeting_cloud_controls(manual_id.get<std::string>(), *controls));
    m_audio.play(1500ms);
    EXPECT_EQ(ok("stop_recording", {{"expectedSessionId", manual_id}}), manual_id);
    wait_for_event("transcription-complete", manual_id.get<std::string>());
    wait_until_idle();
    EXPECT_EQ(mock.requests().size(), sent);
}

}  // namespace
}  // namespace quorla::testing
