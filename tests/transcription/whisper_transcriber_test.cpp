// Loading a speech model and transcribing one buffer, as live captions do.
#include "transcription/whisper.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <regex>

#include "core/log.h"
#include "support/fixture_model.h"
#include "support/scoped_env.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"
#include "transcription/recognizer_doubles.h"
#include "transcription/whisper_recognizer.h"

namespace {

using quorla::testing::RecordingRecognizer;
using quorla::testing::ScriptedRecognizer;
using quorla::testing::TempDir;
using quorla::transcription::RecognizedSegment;
using quorla::transcription::WhisperTranscriber;
using std::chrono::milliseconds;

// An unset variable gives an empty string instead of a null pointer, so callers can build a path
// from it. The first test below turns that empty string into a failure that names the variable to
// set.
std::string fixture_model() {
    const char* path = std::getenv("QUORLA_WHISPER_FIXTURE");
    return path ? path : "";
}

// The static local hashes the fixture on the first call only; later calls in the process return
// the same string. It therefore describes the generated file itself, not the copies that tests
// make and damage.
const std::string& fixture_sha256() {
    static const std::string digest = quorla::testing::sha256_of_file(fixture_model());
    return digest;
}

// A 440 Hz sine at 16 kHz with a peak of 0.3. The sample count is the product cut to a whole
// number: tone(6.0) gives 96,000 samples.
std::vector<float> tone(double seconds) {
    std::vector<float> pcm(static_cast<std::size_t>(seconds * 16'000));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16'000.0));
    return pcm;
}

TEST(WhisperTranscriber, LoadsTheModelWithTheTrimmedLanguage) {
    ASSERT_FALSE(fixture_model().empty()) << "QUORLA_WHISPER_FIXTURE must name the generated model";
    // Empty text, "auto" and text of white space alone leave no language, which means detection.
    // The ideographic space U+3000 counts as white space too, so trimming is not limited to ASCII.
    // A full name such as "german" is accepted and kept as given, not turned into "de".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::nullopt}, {"auto", std::nullopt}, {" \u3000", std::nullopt}, {" de\n", "de"}, {"german", "german"}};
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(given);
        auto transcriber = WhisperTranscriber::with_language(fixture_model(), given, fixture_sha256());
        ASSERT_TRUE(transcriber) << transcriber.error();
        EXPECT_EQ(transcriber->language(), kept);
    }
}

TEST(WhisperTranscriber, ExplainsWhyAModelCannotBeUsed) {
    TempDir dir;
    // Too short and without the ggml magic, while hollow.bin below starts with the magic and then
    // holds 65,536 zero bytes. Together they cover a loader that gives up at once and one that
    // starts to read a header.
    quorla::testing::write_bytes(dir / "broken.bin", "not a model");
    // The ggml magic and nothing of a model after it.
    quorla::testing::write_bytes(dir / "hollow.bin", std::string("lmgg") + std::string(1 << 16, '\0'));
    // The byte 0xFF can't occur in UTF-8. The file does exist, so the expected "Invalid model
    // path" comes from the name and not from a missing file.
    quorla::testing::write_bytes(dir / "\xff.bin", "");
    // The quotes in the name check the escaping: the expected message has each one behind a
    // backslash, inside the quotes that surround the whole path.
    const auto missing = (dir / "ggml-base \"x\".bin").string();
    // Each case pairs a path and a language with the exact error. Language names are
    // case-sensitive, so "AUTO" is refused although "auto" is accepted, and the message shows the
    // trimmed name: "  klingon " is reported as klingon.
    const std::pair<std::pair<std::string, const char*>, std::string> cases[] = {
        {{fixture_model(), "AUTO"}, "Unsupported transcription language: AUTO"},
        {{fixture_model(), "  klingon "}, "Unsupported transcription language: klingon"},
        {{missing, "en"}, "Model file not found: \"" + dir.path().string() + "/ggml-base \\\"x\\\".bin\""},
        {{(dir / "\xff.bin").string(), "en"}, "Invalid model path"},
        {{(dir / "hollow.bin").string(), "en"},
         "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its "
         "audio is saved. Download the model again in Settings, then choose Retry saved audio."},
        {{(dir / "broken.bin").string(), "en"},
         "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its "
         "audio is saved. Download the model again in Settings, then choose Retry saved audio."},
    };
    for (const auto& [given, error] : cases) {
        SCOPED_TRACE(given.first + " / " + given.second);
        // The digest is taken from the very file being loaded, so for broken.bin and hollow.bin a
        // mismatch can't be the cause of the refusal. What these cases test is how an unusable
        // model is reported once its digest agrees.
        auto transcriber =
            WhisperTranscriber::with_language(given.first, given.second, quorla::testing::sha256_of_file(given.first));
        ASSERT_FALSE(transcriber);
        EXPECT_EQ(transcriber.error(), error);
    }
    // What is not a regular file never reaches the loader: nothing blocks on a pipe or reads a
    // device without end.
    for (const auto& special : quorla::testing::kSpecialFiles) {
        SCOPED_TRACE(special.name);
        const auto path = dir / "ggml-tiny.bin";
        ASSERT_TRUE(quorla::testing::make_special_file(path, special.kind));
        auto transcriber = WhisperTranscriber::with_language(path, "en", std::string(64, '0'));
        ASSERT_FALSE(transcriber);
        // A dangling link has no target, so it is reported like a missing file. The other kinds do
        // exist under the name and get the text for an unreadable model.
        EXPECT_EQ(transcriber.error(),
                  special.kind == quorla::testing::SpecialFile::DanglingLink
                      ? "Model file not found: \"" + path.string() + "\""
                      : "The speech model file cannot be read. This meeting cannot be transcribed until the model is "
                        "replaced; its audio is saved. Download the model again in Settings, then choose Retry saved "
                        "audio.");
        // Each kind is made under the same name, so the path has to be free again before the next
        // round.
        std::filesystem::remove_all(path);
    }
}

// Overwrites `length` bytes of `file` at `at` in place.
void damage(const std::filesystem::path& file, std::uint64_t at, std::size_t length) {
    // Opening for both input and output keeps the existing content; output alone would cut the
    // file to nothing first. The length stays the same as long as the range lies within the file.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    // The pattern starts 11, 48, 85 and runs through all 256 byte values before it repeats, so the
    // damage is the same on each run of the test.
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>((i * 37 + 11) % 256));
}

// What whisper.cpp reads is the file that was verified: a damaged file renamed over the model's
// name once the opened file was hashed is not what gets loaded (and the next load refuses it),
// a write into the opened file drops the model before any use, and bytes of another digest
// never reach whisper.cpp at all. whisper.cpp would abort on the damaged header.
TEST(WhisperTranscriber, LoadsOnlyTheBytesItVerified) {
    TempDir dir;
    const auto model = dir / "ggml-tiny.bin";
    const auto damaged = dir / "damaged.bin";
    std::filesystem::copy_file(fixture_model(), model);
    const std::string unreadable =
        "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its "
        "audio is saved. Download the model again in Settings, then choose Retry saved audio.";
    // The hook is global, and an ASSERT that fails leaves the test early. The destructor clears
    // the hook on that path as well; otherwise a later test would call a lambda whose captured
    // paths are gone.
    struct HookReset {
        ~HookReset() { quorla::transcription::test_hooks::before_model_read = {}; }
    } reset;

    // The file is still an unaltered copy of the fixture here, so only the digest argument can
    // cause the refusal.
    auto other_digest = WhisperTranscriber::with_language(model, "en", std::string(64, '0'));
    ASSERT_FALSE(other_digest);
    EXPECT_EQ(other_digest.error(), unreadable);

    std::filesystem::copy_file(fixture_model(), damaged);
    // Bytes 4 to 67 change. The four-byte magic before them stays, so the file still looks like a
    // model at its very start.
    damage(damaged, 4, 64);
    // Renaming replaces the directory entry only. A file already open under the old entry keeps
    // its content, which is why the load below can still succeed.
    quorla::transcription::test_hooks::before_model_read = [&](const std::filesystem::path& path) {
        std::filesystem::rename(damaged, path);
    };
    auto verified = WhisperTranscriber::with_language(model, "en", fixture_sha256());
    ASSERT_TRUE(verified) << verified.error();
    // A successful load alone would not show which bytes were read. Getting the fixture's own
    // sentence out of the model does.
    auto segments =
        verified->transcribe_cancellable(tone(6.0), "m", 0, false, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(segments) << segments.error();
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ(segments->front().text, "Quorla fixture words.");
    // The rename has used up the damaged file, so the hook would throw if it ran again. With the
    // hook cleared, the next load opens the damaged file that now stands under the model's name.
    quorla::transcription::test_hooks::before_model_read = {};
    auto swapped = WhisperTranscriber::with_language(model, "en", fixture_sha256());
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), unreadable);

    // Puts intact content back under the name; without overwrite_existing the copy would fail,
    // because the damaged file is there.
    std::filesystem::copy_file(fixture_model(), model, std::filesystem::copy_options::overwrite_existing);
    // Unlike the rename, this writes into the file itself, so a handle that is already open sees
    // the change. It hits 4,096 bytes in the middle and leaves header and size alone, so only a
    // check of the content can notice it.
    quorla::transcription::test_hooks::before_model_read = [](const std::filesystem::path& path) {
        damage(path, std::filesystem::file_size(path) / 2, 4096);
    };
    auto written = WhisperTranscriber::with_language(model, "en", fixture_sha256());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), unreadable);
}

TEST(WhisperTranscriber, TranscribesALiveChunkFromItsOffset) {
    auto transcriber = WhisperTranscriber::with_language(fixture_model(), "", fixture_sha256());
    ASSERT_TRUE(transcriber) << transcriber.error();
    // The third argument is where the chunk starts in the meeting, in milliseconds. The fixture
    // model puts its words in the first second of the buffer, so 0 to 1,000 ms becomes 42,000 to
    // 43,000 ms. The false after it comes back as is_final.
    auto segments = transcriber->transcribe_cancellable(tone(6.0), "meeting-7", 42'000, false,
                                                        std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(segments) << segments.error();
    ASSERT_EQ(segments->size(), 1u);
    const auto& s = segments->front();
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(s.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(s.session_id, "meeting-7");
    EXPECT_EQ(s.start_ms, 42'000u);
    EXPECT_EQ(s.end_ms, 43'000u);
    EXPECT_EQ(s.text, "Quorla fixture words.");
    EXPECT_FALSE(s.is_final);
    EXPECT_EQ(s.speaker_id, std::nullopt);
    EXPECT_EQ(s.speaker_name, std::nullopt);
    EXPECT_EQ(s.revision, 0);
}

// The log lines `action` writes, without colour.
std::vector<std::string> logged(const std::function<void()>& action) {
    quorla::log::install();  // once per process; later calls change nothing
    // Holds only within this function. Without colour codes in the output, callers can search for
    // level and text as plain substrings.
    quorla::testing::ScopedEnv plain{"NO_COLOR", "1"};
    ::testing::internal::CaptureStdout();
    action();
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    // Collects lines that end in a newline and drops an unfinished rest: "a\nb\nc" gives "a" and
    // "b".
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// A plain substring search over the whole line, so a message that contains the text counts as
// well. Callers pass the level with its neighbouring spaces to narrow the match.
bool has_level(const std::vector<std::string>& lines, std::string_view level) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(level) != std::string::npos; });
}

// A run cancelled by its flag fails, and whisper.cpp's report of the run it abandoned ("failed
// to encode") is logged as a milestone, not as failed work; outside a cancelled run its errors
// stay errors.
TEST(WhisperTranscriber, CancelledChunkFailsInsteadOfGivingSegmentsAndLogsNoError) {
    auto transcriber = WhisperTranscriber::with_language(fixture_model(), "en", fixture_sha256());
    ASSERT_TRUE(transcriber) << transcriber.error();
    // The flag is raised before the call, so the cancellation doesn't depend on timing.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // The optional lets the lambda store the result while the output is being captured, and the
    // checks look at it afterwards.
    std::optional<quorla::Result<std::vector<quorla::data::TranscriptSegment>>> segments;
    const auto lines =
        logged([&] { segments = transcriber->transcribe_cancellable(tone(6.0), "m", 0, false, cancel); });
    ASSERT_FALSE(*segments);
    EXPECT_TRUE(segments->error().starts_with("Transcription failed: ")) << segments->error();
    EXPECT_FALSE(has_level(lines, " ERROR ")) << ::testing::PrintToString(lines);
    // All three parts must be on one line: the level, whisper.cpp's own message and the cancelled
    // mark. Spread over several lines they would prove nothing about how that message was logged.
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find("  INFO ") != std::string::npos &&
               line.find("whisper_full_with_state: failed to") != std::string::npos &&
               line.ends_with(" cancelled=true");
    })) << ::testing::PrintToString(lines);

    // The flag still raised, but no run of ours under way: whisper.cpp's error is one.
    const auto unknown = logged([] { whisper_lang_id("klingon"); });
    EXPECT_TRUE(has_level(unknown, "ERROR ")) << ::testing::PrintToString(unknown);
}

TEST(WhisperTranscriber, DecodeKeepsTrimmedTextAndRefusesBrokenText) {
    struct Case {
        const char* name;
        std::vector<RecognizedSegment> recognised;
        std::vector<std::string> texts;
        const char* error;
    };
    auto seg = [](std::string text) { return RecognizedSegment{milliseconds(0), milliseconds(500), std::move(text)}; };
    // In the second case 0xE2 opens a three-byte sequence that breaks off after 0x82, so the error
    // names byte 2, just after "ab". The valid " fine" before it is lost too, since the call fails
    // as a whole. In the first case the segment of white space alone disappears instead of giving
    // an empty text.
    const Case cases[] = {
        {"white space around and between",
         {seg("  Hello there \n"), seg(" \t "), seg("\u3000Bye\u00a0")},
         {"Hello there", "Bye"},
         nullptr},
        {"invalid UTF-8", {seg(" fine"), seg("ab\xE2\x82")}, {}, "Failed to get segment text: invalid UTF-8 at byte 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script =
            std::make_shared<ScriptedRecognizer>([&](std::size_t, std::span<const float>) { return c.recognised; });
        auto transcriber = WhisperTranscriber::with_recognizer(script, "");
        ASSERT_TRUE(transcriber);
        auto segments = transcriber->transcribe_cancellable(tone(1.0), "m", 1'000, true, nullptr);
        if (c.error) {
            ASSERT_FALSE(segments);
            EXPECT_EQ(segments.error(), c.error);
            continue;
        }
        ASSERT_TRUE(segments) << segments.error();
        std::vector<std::string> texts;
        for (const auto& s : *segments) {
            texts.push_back(s.text);
            // The scripted times of 0 to 500 ms are moved by the chunk's offset of 1,000 ms.
            EXPECT_EQ(s.start_ms, 1'000u);
            EXPECT_EQ(s.end_ms, 1'500u);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(WhisperTranscriber, LiveChunkUsesAStateOfItsOwnAndPassesTheCancelFlag) {
    auto recorder = std::make_shared<RecordingRecognizer>(std::make_shared<ScriptedRecognizer>());
    auto transcriber = WhisperTranscriber::with_recognizer(recorder, "en");
    ASSERT_TRUE(transcriber);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(transcriber->transcribe_cancellable(tone(1.0), "m", 0, false, cancel));
    ASSERT_TRUE(transcriber->transcribe_cancellable(tone(1.0), "m", 0, false, nullptr));
    // One state for each call: nothing of the decoding state is carried from one live chunk to the
    // next.
    EXPECT_EQ(recorder->states_made(), 2);
    ASSERT_EQ(recorder->runs().size(), 2u);
    // What counts is that a flag was passed, not its value: the first call's flag is false and its
    // run is still cancellable. A null flag gives a run that can't be cancelled.
    EXPECT_TRUE(recorder->runs()[0].cancellable);
    EXPECT_FALSE(recorder->runs()[1].cancellable);
    EXPECT_EQ(recorder->runs()[0].language, "en");

    auto failing = std::make_shared<ScriptedRecognizer>();
    // Building the transcriber still succeeds, because a state is made only when a chunk is
    // transcribed. The failure therefore surfaces from the transcribing call, with the
    // recogniser's reason after the prefix.
    failing->fail_states("no room");
    auto broken = WhisperTranscriber::with_recognizer(failing, "");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->transcribe_cancellable(tone(1.0), "m", 0, false, nullptr).error(),
              "Failed to create whisper state: no room");
}

}  // namespace
