// Launch recovery of meetings cut off by a crash or a forced quit, on real recording files and a
// real meeting store.
#include "recording/recover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/time.h"
#include "recording/end_time.h"
#include "recording/meeting_folder.h"
#include "support/wav_bytes.h"

namespace quorla::recording {
namespace {

// The texts the user reads, written out.
constexpr std::string_view kRecoveryInterruptedText = "Recording was interrupted. Saved audio is available to recover.";
constexpr std::string_view kRecoveryFailedText = "Recording was interrupted before usable audio was saved.";

namespace fs = std::filesystem;
using quorla::testing::read_bytes;
using quorla::testing::read_u32le;
using testing::MeetingFolder;
using testing::MeetingRow;

// The expected end follows from the audio length: 40,000 samples at 16,000 a second are 2.5 s, so
// the end carries .500 and keeps the +01:00 offset.
TEST(RecoverInterrupted, RepairsAKilledRecordingAndDatesItsEndFromTheAudio) {
    MeetingFolder folder;
    folder.insert({.id = "m-killed"});
    // 2.5 s of audio behind a header that still says "no audio", and half of one more sample.
    testing::write_crashed_recording(folder.recording_file("m-killed"), testing::tone(40'000), 5);
    // Taken before the repair and still holding the stray bytes, so the samples can be compared
    // afterwards.
    const std::string before = read_bytes(folder.recording_file("m-killed"));

    recover_interrupted(folder.repository(), folder.data_dir());

    const auto session = folder.session("m-killed");
    EXPECT_EQ(session.status, "interrupted");
    EXPECT_EQ(session.last_error, std::string(kRecoveryInterruptedText));
    EXPECT_EQ(session.ended_at, "2026-03-02T10:00:02.500+01:00");
    EXPECT_EQ(session.audio_path, folder.recording_file("m-killed").string());

    const std::string after = read_bytes(folder.recording_file("m-killed"));
    // A 68-byte header plus 40,000 samples of 8 bytes. The 5 stray bytes do not fill a sample, so
    // the repair has to cut them off.
    ASSERT_EQ(after.size(), 68u + 320'000u);
    // The RIFF size at offset 4 leaves out the first 8 bytes of the file, hence 60 and not 68 for
    // the header part.
    EXPECT_EQ(read_u32le(after, 4), 60u + 320'000u);
    EXPECT_EQ(read_u32le(after, 64), 320'000u);
    // The comparison starts behind the header, which the repair rewrites; the samples themselves
    // must stay byte for byte.
    EXPECT_EQ(after.substr(68), before.substr(68, 320'000));
}

// Meetings without usable audio fail; no file that is not the meeting's own is ever touched.
TEST(RecoverInterrupted, FailsMeetingsWithoutUsableAudioAndLeavesOtherFilesAlone) {
    MeetingFolder folder;
    const fs::path elsewhere = folder.data_dir() / "elsewhere";
    fs::create_directories(elsewhere);
    // Files that a repair would cut by their 5 stray bytes.
    testing::write_crashed_recording(folder.recording_file("m-other"), testing::tone(16'000), 5);
    // The file name matches the meeting id, so what rules this file out is its place outside the
    // recordings folder.
    testing::write_crashed_recording(elsewhere / "m-outside.wav", testing::tone(16'000), 5);
    testing::write_crashed_recording(elsewhere / "target.wav", testing::tone(16'000), 5);
    fs::create_symlink(elsewhere / "target.wav", folder.recording_file("m-link"));
    // At 100 bytes it is longer than the 68-byte header of the other recordings, so it is not
    // merely too short to hold one.
    quorla::testing::write_bytes(folder.recording_file("m-not-wav"), std::string(100, 'x'));

    // Each row lacks usable audio in its own way: no file on disk, no audio recorded for the row,
    // another meeting's file, a file outside the folder, a symbolic link, and a file that is not
    // WAV.
    const MeetingRow rows[] = {
        {.id = "m-deleted", .status = "processing"},
        {.id = "m-no-audio", .has_audio = false},
        {.id = "m-borrowing", .audio_path = folder.recording_file("m-other").string()},
        {.id = "m-outside", .audio_path = (elsewhere / "m-outside.wav").string()},
        {.id = "m-link"},
        {.id = "m-not-wav"},
    };
    for (const auto& row : rows) folder.insert(row);
    // The link's target is listed, since a write through the link would land there. No row is
    // inserted for m-other, so m-borrowing is what could lead recovery to that file.
    const fs::path untouched[] = {folder.recording_file("m-other"), elsewhere / "m-outside.wav",
                                  elsewhere / "target.wav", folder.recording_file("m-not-wav")};
    std::vector<std::string> before;
    for (const auto& path : untouched) before.push_back(read_bytes(path));

    recover_interrupted(folder.repository(), folder.data_dir());

    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const auto session = folder.session(row.id);
        EXPECT_EQ(session.status, "failed");
        EXPECT_EQ(session.last_error, std::string(kRecoveryFailedText));
        // With no audio to measure, a failed meeting gets no end time, not even the current time.
        EXPECT_EQ(session.ended_at, std::nullopt);
    }
    for (std::size_t i = 0; i < std::size(untouched); ++i) {
        SCOPED_TRACE(untouched[i].string());
        EXPECT_EQ(read_bytes(untouched[i]), before[i]);
    }
}

TEST(RecoverInterrupted, KeepsAKnownEndAndRecoversFinishedMeetingsWithoutOne) {
    MeetingFolder folder;
    // The audio lasts 1 s, so an end computed from it would replace 10:30 with a time close to the
    // start.
    folder.insert({.id = "m-ended", .status = "processing", .ended_at = "2026-03-02T10:30:00+01:00"});
    folder.insert({.id = "m-ready", .status = "ready", .started_at = "2026-03-02T09:00:00Z"});
    // This start cannot be parsed, so there is nothing to add the audio length to and the end
    // falls back to the current time in UTC.
    folder.insert({.id = "m-bad-start", .started_at = "yesterday"});
    for (const char* id : {"m-ended", "m-ready", "m-bad-start"}) {
        testing::write_recording(folder.recording_file(id), testing::tone(16'000));
    }

    // The bounds keep the clock's full precision: a fallback cut to whole milliseconds could parse
    // as earlier than `before`.
    const auto before = std::chrono::system_clock::now();
    recover_interrupted(folder.repository(), folder.data_dir());
    const auto after = std::chrono::system_clock::now();

    EXPECT_EQ(folder.session("m-ended").ended_at, "2026-03-02T10:30:00+01:00");
    EXPECT_EQ(folder.session("m-ready").ended_at, "2026-03-02T09:00:01+00:00");
    const auto fallback = folder.session("m-bad-start").ended_at;
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->ends_with("+00:00")) << *fallback;
    const auto parsed = parse_rfc3339(*fallback);
    ASSERT_TRUE(parsed);
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, after);
    for (const char* id : {"m-ended", "m-ready", "m-bad-start"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(folder.session(id).status, "interrupted");
    }
}

TEST(EndTimeAfter, AddsTheDurationInTheStartsOwnOffset) {
    using std::chrono::milliseconds;
    // Years away from the starts below, so a result that fell back to `now` cannot be mistaken for
    // a computed one.
    const auto now = *parse_rfc3339("2030-01-01T00:00:00.25Z");
    struct Case {
        const char* start;
        milliseconds duration;
        const char* want;
    };
    // Fractions are written as needed: .750 plus 250 ms carries into the next day and leaves none,
    // while .123456 keeps its six digits. Z comes back as +00:00. The last start has no seconds or
    // offset, so the result is `now` itself, without the 1,000 ms added.
    const Case cases[] = {
        {"2026-03-02T10:00:00+01:00", milliseconds(90'000), "2026-03-02T10:01:30+01:00"},
        {"2026-03-02T23:59:59.750-08:00", milliseconds(250), "2026-03-03T00:00:00-08:00"},
        {"2026-03-02T10:00:00Z", milliseconds(1'500), "2026-03-02T10:00:01.500+00:00"},
        {"2026-03-02T10:00:00.123456+05:30", milliseconds(0), "2026-03-02T10:00:00.123456+05:30"},
        {"2026-03-02 10:00", milliseconds(1'000), "2030-01-01T00:00:00.250+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(end_time_after(c.start, c.duration, now), c.want);
    }
}

}  // namespace
}  // namespace quorla::recording
