// Final processing with the real whisper.cpp on the generated model (it hears " Quorla fixture
// words." in any audio), real recording files and a real meeting store.
#include "recording/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/time.h"
#include "platform/fakes/recording_event_sink.h"
#include "recording/meeting_folder.h"
#include "recording/recording_file.h"
#include "recording/recover.h"
#include "support/placed_model.h"
#include "support/poll.h"
#include "support/wav_bytes.h"
#include "support/sanitizer.h"

namespace quorla::recording {
namespace {

// The texts the user reads, written out.
constexpr std::string_view kMeetingGoneText = "Meeting no longer exists";
constexpr std::string_view kOutsideRecordingsText = "Recording path is outside this app's recordings folder";
constexpr std::string_view kNoRetainedAudioText = "This meeting has no retained audio to transcribe";
constexpr std::string_view kSpeakerModelsMissingText =
    "Your transcript is available. To add speaker labels, install the optional speaker models in Settings.";
constexpr std::string_view kExitingAudioSavedText =
    "Audio saved. Quorla closed before this meeting was transcribed: choose Retry saved audio to transcribe it.";

namespace fs = std::filesystem;
using quorla::testing::read_bytes;
using testing::MeetingFolder;
using testing::MeetingRow;

// At 16,000 frames per second this is three seconds, or 384,000 bytes of audio at 8 bytes per
// frame.
constexpr std::uint32_t kThreeSeconds = 48'000;

// GoogleTest builds a new fixture for each test, so the store, the events and the diagnostics
// start empty. Within one test they are shared by all runs, which is why loops below use distinct
// meeting ids and clear the events between cases.
class ProcessTest : public ::testing::Test {
protected:
    ProcessTest() {
        // With both switches off, a plain run asks for no speaker labels and deletes the audio
        // after the save. Tests that need either one turn it on before calling run.
        m_settings.speaker_labels = false;
        m_settings.retain_audio = false;
    }

    // Builds the context anew for each run, so a test can replace m_summary or m_export between
    // two runs. The empty slot is the callback for pauses between refused store writes, which
    // these tests have no use for.
    ProcessingContext context() {
        return {m_folder.repository(),
                m_folder.data_dir(),
                m_events,
                m_diagnostics,
                m_lock,
                m_exiting,
                m_summary,
                m_export,
                {},
                quorla::testing::load_placed_model};
    }
    // Pass false for after_recording to act as a retry of saved audio rather than the processing
    // that follows a capture.
    Result<std::size_t> run(const std::string& id, bool after_recording = true) {
        return process(context(), id, m_settings, after_recording);
    }
    // A meeting whose capture ended normally, with three seconds of speech-like audio.
    void recorded(MeetingRow row) {
        m_folder.insert(row);
        testing::write_recording(m_folder.recording_file(row.id), testing::tone(kThreeSeconds));
    }
    // The events as "name payload" lines, payloads in the compact JSON form.
    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        // A payload that is a plain string keeps its JSON quotes, so the start of m-1 reads as
        // transcription-started "m-1", while object payloads appear in braces.
        for (const auto& event : m_events.events()) lines.push_back(event.name + " " + to_compact_json(event.payload));
        return lines;
    }
    // Gives the lock straight back after taking it, so probing it does not block a later run in
    // the same test.
    bool lock_is_free() {
        if (!m_lock.try_lock()) return false;
        m_lock.unlock();
        return true;
    }

    MeetingFolder m_folder;
    platform::RecordingEventSink m_events;
    testing::RecordedDiagnostics m_diagnostics;
    std::mutex m_lock;
    // Atomic because the waiting test sets it on its own thread while a worker is inside process.
    std::atomic<bool> m_exiting{false};
    AutomaticSummary m_summary;
    ObsidianExport m_export;
    data::UserSettings m_settings;
};

TEST_F(ProcessTest, SavesTheTranscriptAndDeletesAudioThatIsNotRetained) {
    recorded({.id = "m-1"});

    auto count = run("m-1");

    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 1u);
    // The whole list is compared, so an extra event, such as a speaker label notice while labels
    // are off, fails the test as well as a missing one.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"(transcription-started "m-1")",
                            R"(transcript-updated {"sessionId":"m-1","live":false})",
                        }));
    auto segments = m_folder.repository().get_segments("m-1");
    ASSERT_TRUE(segments) << segments.error();
    ASSERT_EQ(segments->size(), 1u);
    // The model's text begins with a space; the stored segment does not.
    EXPECT_EQ(segments->front().text, "Quorla fixture words.");
    EXPECT_TRUE(segments->front().is_final);
    // With labels off the speaker comes from the row's audio mode, which MeetingRow sets to
    // microphone by default.
    EXPECT_EQ(segments->front().speaker_id, "microphone");

    const auto session = m_folder.session("m-1");
    EXPECT_EQ(session.status, "processing");  // the caller sets the final status
    EXPECT_EQ(session.audio_path, std::nullopt);
    EXPECT_EQ(session.audio_expires_at, std::nullopt);
    EXPECT_FALSE(fs::exists(m_folder.recording_file("m-1")));
    EXPECT_EQ(m_diagnostics.events(), std::vector{DiagnosticsEvent::TranscriptionSaved});
    EXPECT_TRUE(lock_is_free());
}

TEST_F(ProcessTest, KeepsRetainedAudioWithItsExpiry) {
    m_settings.retain_audio = true;
    recorded({.id = "m-kept"});

    auto count = run("m-kept");

    ASSERT_TRUE(count) << count.error();
    const auto session = m_folder.session("m-kept");
    EXPECT_EQ(session.audio_path, m_folder.recording_file("m-kept").string());
    ASSERT_TRUE(session.audio_expires_at);
    // 86,400 seconds is one day. The 60 second tolerance covers the time that passes between the
    // save and this check.
    EXPECT_NEAR(static_cast<double>(*session.audio_expires_at), static_cast<double>(unix_seconds_now() + 86'400), 60.0);
    // 68 header bytes plus 48,000 frames of 8 bytes make 384,068 bytes, so the kept file is
    // neither cut nor extended.
    EXPECT_EQ(fs::file_size(m_folder.recording_file("m-kept")), 68u + kThreeSeconds * 8u);
}

TEST_F(ProcessTest, WithoutSpeakerModelsTheAudioModeNamesTheSpeaker) {
    // Labels are requested but install_speaker_models is not called, so processing has to fall
    // back and say so. The notice does not fail the run: it comes before the transcript update and
    // the count is still returned.
    m_settings.speaker_labels = true;
    // Each mode is paired with the speaker id expected on the segment. A mode that names no known
    // source leaves the speaker unset instead of guessing one.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"microphone", "microphone"}, {"system_audio", "meeting-audio"}, {"unknown", std::nullopt}};
    for (const auto& [mode, speaker] : cases) {
        SCOPED_TRACE(mode);
        // Events pile up across cases, and the comparison below expects those of this run only.
        m_events.clear();
        const std::string id = std::string("m-") + mode;
        recorded({.id = id, .audio_mode = mode});

        auto count = run(id);

        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(events(), (std::vector<std::string>{
                                "transcription-started \"" + id + "\"",
                                "live-status {\"sessionId\":\"" + id + "\",\"message\":\"" +
                                    std::string(kSpeakerModelsMissingText) + "\",\"speakerModelsMissing\":true}",
                                "transcript-updated {\"sessionId\":\"" + id + "\",\"live\":false}",
                            }));
        auto segments = m_folder.repository().get_segments(id);
        ASSERT_TRUE(segments && segments->size() == 1u);
        EXPECT_EQ(segments->front().speaker_id, speaker);
    }
}

TEST_F(ProcessTest, LabelsSpeakersFromTheRecordingAndSurvivesALabellingFailure) {
    m_settings.speaker_labels = true;
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken segmentation model" : "working models");
        // The fixture's own folder cannot serve both passes, since creating a symlink where one
        // already exists throws.
        MeetingFolder folder;  // a data folder of its own for each set of models
        folder.install_speaker_models(broken);
        folder.insert({.id = "m-voices"});
        // The same voice on both channels, so that the mono mix the labelling reads keeps its level.
        const auto speech = testing::voice(kThreeSeconds);
        testing::write_recording(folder.recording_file("m-voices"), speech, speech);
        m_events.clear();
        // Built by hand because context() is tied to the fixture's folder. The lock, events and
        // diagnostics are still the fixture's, while summary and export stay empty.
        ProcessingContext ctx{folder.repository(),
                              folder.data_dir(),
                              m_events,
                              m_diagnostics,
                              m_lock,
                              m_exiting,
                              {},
                              {},
                              {},
                              quorla::testing::load_placed_model};

        auto count = process(ctx, "m-voices", m_settings, true);

        ASSERT_TRUE(count) << count.error();
        std::vector<std::string> want = {
            R"(transcription-started "m-voices")",
            R"(processing-stage {"sessionId":"m-voices","stage":"Identifying speakers locally"})",
        };
        // The failure notice belongs between the labelling stage and the transcript update, so it
        // is pushed before the final entry.
        if (broken) {
            want.push_back(R"(live-status {"sessionId":"m-voices","message":"Speaker labels are unavailable: )"
                           R"(Unexpected speaker segmentation model output. Your transcript is still available."})");
        }
        want.push_back(R"(transcript-updated {"sessionId":"m-voices","live":false})");
        EXPECT_EQ(events(), want);
        auto segments = folder.repository().get_segments("m-voices");
        ASSERT_TRUE(segments && segments->size() == 1u);
        ASSERT_TRUE(segments->front().speaker_id);
        if (broken) {
            // After a labelling failure the speaker falls back to the one the audio mode gives, as
            // when no speaker models are installed.
            EXPECT_EQ(*segments->front().speaker_id, "microphone");
        } else {
            // Only the prefix is checked, so the test does not depend on how the speakers are
            // numbered.
            EXPECT_TRUE(segments->front().speaker_id->starts_with("speaker-")) << *segments->front().speaker_id;
        }
    }
}

// Failures before the transcript is saved: the error text, no transcript, the lock free again,
// and the recording exactly as it was unless the repair itself had work to do.
TEST_F(ProcessTest, FailsWithItsReasonAndLeavesTheRecordingAlone) {
    const fs::path elsewhere = m_folder.data_dir() / "elsewhere";
    fs::create_directories(elsewhere);
    // Files a repair would cut by their 5 stray bytes.
    testing::write_crashed_recording(m_folder.recording_file("m-other"), testing::tone(kThreeSeconds), 5);
    testing::write_crashed_recording(elsewhere / "m-outside.wav", testing::tone(kThreeSeconds), 5);
    testing::write_crashed_recording(elsewhere / "target.wav", testing::tone(kThreeSeconds), 5);
    // The link sits at the very path the meeting expects, but it resolves to a file outside the
    // recordings folder. Comparing the target's bytes shows that nothing was repaired through the
    // link.
    fs::create_symlink(elsewhere / "target.wav", m_folder.recording_file("m-link"));
    // 100 bytes are more than the 68 a header takes, so this file is not merely too short to hold
    // one.
    quorla::testing::write_bytes(m_folder.recording_file("m-not-wav"), std::string(100, 'x'));
    testing::write_recording(m_folder.recording_file("m-silent"), testing::tone(kThreeSeconds, 0.0f));
    // This audio is valid; the case fails because only ggml-base.bin is installed while it asks
    // for the small model.
    testing::write_recording(m_folder.recording_file("m-small"), testing::tone(kThreeSeconds));

    struct Case {
        MeetingRow row;
        fs::path file;  // must be unchanged afterwards
        std::string error;
        data::WhisperModel model = data::WhisperModel::Base;
    };
    // An empty file path skips the byte comparison, for meetings that have no recording to
    // compare. The m-borrowing case shows that lying inside the recordings folder is not enough:
    // the path there belongs to another meeting's recording and is refused with the same text as
    // an outside one.
    const Case cases[] = {
        {{.id = "m-no-audio", .has_audio = false}, {}, std::string(kNoRetainedAudioText)},
        {{.id = "m-borrowing", .audio_path = m_folder.recording_file("m-other").string()},
         m_folder.recording_file("m-other"),
         std::string(kOutsideRecordingsText)},
        {{.id = "m-outside", .audio_path = (elsewhere / "m-outside.wav").string()},
         elsewhere / "m-outside.wav",
         std::string(kOutsideRecordingsText)},
        {{.id = "m-link"}, elsewhere / "target.wav", std::string(kOutsideRecordingsText)},
        {{.id = "m-missing"}, {}, "No such file or directory"},
        {{.id = "m-not-wav"}, m_folder.recording_file("m-not-wav"), "Invalid recording header; original file retained"},
        {{.id = "m-silent"},
         m_folder.recording_file("m-silent"),
         "No audio signal was captured. Check your audio source and try again. The file has been retained."},
        {{.id = "m-small"},
         m_folder.recording_file("m-small"),
         "Model file not found: \"" + (m_folder.data_dir() / "models" / "ggml-small.bin").string() + "\"",
         data::WhisperModel::Small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.id);
        m_folder.insert(c.row);
        // Read before the run, since the crashed files carry 5 stray bytes that a repair would
        // remove.
        const std::string before = c.file.empty() ? "" : read_bytes(c.file);
        // Set in each pass because m_settings outlives the loop body, so one case's model would
        // otherwise carry over to the next.
        m_settings.model = c.model;

        auto count = run(c.row.id);

        ASSERT_FALSE(count);
        EXPECT_EQ(count.error(), c.error);
        // Reports accumulate over the cases, so only the latest one belongs to this run.
        EXPECT_EQ(m_diagnostics.events().back(), DiagnosticsEvent::TranscriptionFailed);
        EXPECT_TRUE(lock_is_free());
        if (!c.file.empty()) {
            EXPECT_EQ(read_bytes(c.file), before);
        }
        auto segments = m_folder.repository().get_segments(c.row.id);
        ASSERT_TRUE(segments);
        EXPECT_TRUE(segments->empty());
        // The stored path must survive the failure so that the audio can be tried again; for
        // m-no-audio both sides are false.
        EXPECT_TRUE(m_folder.session(c.row.id).audio_path.has_value() == c.row.has_audio);
    }

    // No row was inserted for this id, so the run fails on the meeting itself before any audio
    // matters.
    auto gone = run("m-never-existed");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), kMeetingGoneText);
}

// A second meeting waits for the first one's transcription; a quit while it waits keeps its
// audio for recovery without touching the meeting or the file.
TEST_F(ProcessTest, WaitsForTheTranscriptionLock) {
    for (const bool quit_while_waiting : {false, true}) {
        SCOPED_TRACE(quit_while_waiting ? "quit while waiting" : "lock released");
        const std::string id = quit_while_waiting ? "m-quit" : "m-waiting";
        m_folder.insert({.id = id});
        // The stray bytes make an early repair visible: if the file were touched before the lock
        // was obtained, the comparison in the quit case would fail.
        testing::write_crashed_recording(m_folder.recording_file(id), testing::tone(kThreeSeconds), 5);
        const std::string before = read_bytes(m_folder.recording_file(id));
        m_events.clear();

        // Taken before the worker starts, so the worker is certain to find the lock held.
        std::unique_lock held(m_lock);
        // A placeholder error: if the worker never assigned a result, the checks below would show
        // this text.
        Result<std::size_t> count = fail("not run");
        std::thread worker([&] { count = run(id); });
        // The waiting event proves the worker has reached the lock. A fatal assertion here would
        // return with the thread still joinable, and destroying it then terminates the process, so
        // the checks before the join are non-fatal.
        EXPECT_TRUE(quorla::testing::poll_until([&] { return !m_events.events().empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(events(), std::vector<std::string>{"processing-stage {\"sessionId\":\"" + id +
                                                     "\",\"stage\":\"Waiting to transcribe\"}"});
        // Must be set before the unlock: the worker may go on as soon as it gets the lock, and it
        // has to see the quit by then.
        m_exiting = quit_while_waiting;
        held.unlock();
        worker.join();

        if (quit_while_waiting) {
            ASSERT_FALSE(count);
            EXPECT_EQ(count.error(), kExitingAudioSavedText);
            // Only the waiting stage was announced, so the transcription never started.
            EXPECT_EQ(events().size(), 1u);
            EXPECT_EQ(read_bytes(m_folder.recording_file(id)), before);
            // Still the status the row was inserted with, which leaves the meeting for recovery to
            // pick up.
            EXPECT_EQ(m_folder.session(id).status, "recording");
        } else {
            ASSERT_TRUE(count) << count.error();
            // The waiting stage, the start and the transcript update.
            ASSERT_EQ(events().size(), 3u);
            EXPECT_EQ(events()[1], "transcription-started \"" + id + "\"");
        }
    }
}

// The summary, the export and the deletion run after the lock is released; their failures are
// reported as events, and a recording already gone counts as deleted.
TEST_F(ProcessTest, RunsTheFollowUpStepsOutsideTheLock) {
    // The summary choice goes into the store, whereas the export switch is set on the m_settings
    // passed to the run.
    data::UserSettings stored;
    stored.ai.summary_method = ai::SummaryMethod::ApiKey;
    stored.automatic_summaries = true;
    ASSERT_TRUE(m_folder.repository().update_settings(stored));
    m_settings.obsidian_auto_export = true;
    std::vector<std::string> calls;
    m_summary = [&](std::string_view id) -> Result<SummaryOutcome> {
        calls.push_back("summary " + std::string(id) + (lock_is_free() ? " unlocked" : " locked"));
        // An outcome that carries a text is a summary that was refused: it becomes a summary-error
        // event and the run still succeeds. Returning fail instead ends the run with an error, as
        // the next test shows.
        return SummaryOutcome{"The provider refused the request"};
    };
    m_export = [&](std::string_view id) -> Status {
        calls.push_back("export " + std::string(id) + (lock_is_free() ? " unlocked" : " locked"));
        // Removes the recording before the deletion step reaches it. The run must still succeed
        // and clear the stored audio path.
        fs::remove(m_folder.recording_file(std::string(id)));
        return fail("Configured Obsidian vault path does not exist.");
    };
    // m-manual gets a recording like the others but no cloud controls below, so it stays out of
    // automatic mode.
    for (const char* id : {"m-auto", "m-retry", "m-manual"}) recorded({.id = id});
    data::MeetingCloudControls automatic;
    automatic.mode = data::CloudMode::Automatic;
    for (const char* id : {"m-auto", "m-retry"}) {
        auto saved = m_folder.repository().save_meeting_cloud_controls(id, automatic);
        ASSERT_TRUE(saved) << saved.error();
    }

    auto count = run("m-auto");

    ASSERT_TRUE(count) << count.error();
    // Pins the order as well as the lock state: the summary comes before the export.
    EXPECT_EQ(calls, (std::vector<std::string>{"summary m-auto unlocked", "export m-auto unlocked"}));
    EXPECT_EQ(
        events(),
        (std::vector<std::string>{
            R"(transcription-started "m-auto")",
            R"(transcript-updated {"sessionId":"m-auto","live":false})",
            R"(processing-stage {"sessionId":"m-auto","stage":"Generating cloud summary"})",
            R"(summary-error {"sessionId":"m-auto","error":"The provider refused the request"})",
            R"(obsidian-auto-export-error {"sessionId":"m-auto","error":"Configured Obsidian vault path does not exist."})",
        }));
    EXPECT_EQ(m_folder.session("m-auto").audio_path, std::nullopt);

    // A retried transcription, a meeting not in automatic mode, and a build without the
    // summary runner never start a summary, nor announce one.
    auto announced = [&] {
        for (const auto& line : events())
            if (line.find("Generating cloud summary") != std::string::npos) return true;
        return false;
    };
    recorded({.id = "m-no-runner"});
    ASSERT_TRUE(m_folder.repository().save_meeting_cloud_controls("m-no-runner", automatic));
    // Each case lacks one condition for a summary: m-retry does not follow a recording, m-manual
    // is not automatic, and m-no-runner has no callback. The export depends on none of these and
    // runs each time.
    for (const auto& [id, after_recording] :
         {std::pair{"m-retry", false}, std::pair{"m-manual", true}, std::pair{"m-no-runner", true}}) {
        SCOPED_TRACE(id);
        calls.clear();
        m_events.clear();
        // Has to be the last case, because the runner is not put back afterwards.
        if (std::string_view(id) == "m-no-runner") m_summary = nullptr;
        auto again = run(id, after_recording);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(calls, std::vector<std::string>{"export " + std::string(id) + " unlocked"});
        EXPECT_FALSE(announced());
    }
    // The diagnostics are not cleared between runs, so there is one report for m-auto and one for
    // each of the three cases in the loop. The failed summary and exports add none.
    EXPECT_EQ(m_diagnostics.events(), std::vector<DiagnosticsEvent>(4, DiagnosticsEvent::TranscriptionSaved));
}

TEST_F(ProcessTest, AFailureAfterTheSaveKeepsTheTranscriptAndTheAudio) {
    data::UserSettings stored;
    stored.ai.summary_method = ai::SummaryMethod::ApiKey;
    stored.automatic_summaries = true;
    ASSERT_TRUE(m_folder.repository().update_settings(stored));
    // A failed Result, unlike an outcome with a text, makes the whole run fail although the
    // transcript is already stored.
    m_summary = [](std::string_view) -> Result<SummaryOutcome> { return fail("Resource temporarily unavailable"); };
    recorded({.id = "m-late"});
    data::MeetingCloudControls automatic;
    automatic.mode = data::CloudMode::Automatic;
    ASSERT_TRUE(m_folder.repository().save_meeting_cloud_controls("m-late", automatic));

    auto count = run("m-late");

    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), "Resource temporarily unavailable");
    auto segments = m_folder.repository().get_segments("m-late");
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->size(), 1u);
    // Audio is not retained in this test, so the file is still there only because the failure came
    // before the deletion step.
    EXPECT_TRUE(fs::exists(m_folder.recording_file("m-late")));
    EXPECT_TRUE(m_folder.session("m-late").audio_path);
    // The failure is the only report: the saved transcript is not reported as a success first.
    EXPECT_EQ(m_diagnostics.events(), std::vector{DiagnosticsEvent::TranscriptionFailed});
}

// An interrupted meeting whose end was never stored, transcribed again: it takes its end from
// the audio, so the next start's recovery leaves the finished meeting alone.
TEST_F(ProcessTest, ARetriedMeetingWithoutAnEndTakesItFromTheAudio) {
    // Keeps the file in place, so the recovery further down meets a finished meeting that still
    // has its recording.
    m_settings.retain_audio = true;
    recorded({.id = "m-no-end", .status = "interrupted", .started_at = "2026-03-02T10:00:00+01:00"});
    // Checks the starting point, since the test would prove nothing if the row already had an end.
    ASSERT_EQ(m_folder.session("m-no-end").ended_at, std::nullopt);

    auto count = run("m-no-end", false);

    ASSERT_TRUE(count) << count.error();
    // 48,000 frames at 16,000 per second add 3 seconds to the start at 10:00:00, and the start's
    // +01:00 offset is kept.
    EXPECT_EQ(m_folder.session("m-no-end").ended_at, "2026-03-02T10:00:03+01:00");
    // Plays the part of the caller, because process leaves the final status to it. Recovery then
    // has to see a meeting that is ready and has an end.
    ASSERT_TRUE(m_folder.repository().set_session_status("m-no-end", "ready", std::nullopt));
    recover_interrupted(m_folder.repository(), m_folder.data_dir());
    const auto session = m_folder.session("m-no-end");
    EXPECT_EQ(session.status, "ready");
    EXPECT_EQ(session.last_error, std::nullopt);
    EXPECT_EQ(session.ended_at, "2026-03-02T10:00:03+01:00");
}

}  // namespace
}  // namespace quorla::recording
